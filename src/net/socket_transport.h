#pragma once

#include "net/connection.h"
#include "net/line_reader.h"
#include "net/receive_buffer.h"
#include "net/status_report.h"
#include "net/tls_channel.h"
#include "net/tls_session.h"
#include "net/transport_events.h"

#include <QDeadlineTimer>
#include <QObject>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// One client TCP connection with operations that look blocking (Connect, ReadLn,
// SendBuffer, Transaction, Disconnect) on a non-blocking socket. A waiting
// operation serves the thread's event loop until its flags say it is done, so the
// window stays live and socket readiness, the host lookup, the time-out timer and
// the user's clicks are all handled inside the wait. Nothing here is thread-safe:
// every call belongs to the thread that made the transport, and whoever owns it
// must keep a handler that runs during a wait from starting a second operation.
//
// The work is done by three layers the transport owns and wires together: the
// connection (connection.h: lookup, connect, sending, the waits, close), the TLS
// channel (tls_channel.h) and the line reader (line_reader.h). Its status texts go
// through a TStatusReport (status_report.h), its events are TTransportEvents.
//
// Texts are bytes (Shift_JIS in this program). Failures are raised as ESockError,
// EAbortError (for a canceled operation) or Exception ("Not Connected").
class TSocketTransport : public QObject, public TTransportEvents {
    Q_OBJECT

public:
    // How long ReadLn waits for a byte, and how much of a line it keeps, by default.
    static constexpr int kDefaultReadTimeoutMs = TConnection::kDefaultReadTimeoutMs;
    static constexpr std::size_t kDefaultMaxLineLength = TLineReader::kDefaultMaxLineLength;
    static constexpr std::size_t kReadAhead = TLineReader::kReadAhead;

    // Raises ESockError "Initializaton of windows sockets failed" when no socket
    // can be made.
    explicit TSocketTransport(QObject* parent = nullptr);
    // Calls AbortOperation of this class only: a derived class that must end its
    // own operation calls its override from its own destructor.
    ~TSocketTransport() override;

    TSocketTransport(const TSocketTransport&) = delete;
    TSocketTransport& operator=(const TSocketTransport&) = delete;

    // Resolves Host and connects to Port, then makes the TLS handshake when TlsMode is
    // Implicit; returns once connected, raises otherwise.
    virtual void Connect();
    // Closes the socket (connected or not) and opens a fresh one at once.
    virtual void Disconnect();
    // Makes the current wait, and every later one until the next Connect, give up.
    void Cancel() { connection_.Cancel(); }
    // Returns if connected; else asks OnConnectionRequired once and raises
    // Exception "Not Connected" if there is still no connection.
    void RequireConnected() { connection_.RequireConnected(); }

    // Queues `length` bytes (0: up to the first zero byte) and waits until the
    // socket has taken them. A length above 65535 raises ERangeError.
    void SendBuffer(const char* bytes, std::size_t length) {
        connection_.SendBuffer(bytes, length);
    }
    // Waits for the next line and returns it with its line end.
    std::string ReadLn() { return ReadLnBefore(QDeadlineTimer(QDeadlineTimer::Forever)); }
    // Sends the command and CR LF, reads the reply line and records it in LastReply
    // and ReplyCode.
    virtual std::string Transaction(std::string_view command);
    // Delivers the text to OnStatus when level is at most ReportLevel.
    void ShowStatus(std::uint8_t level, const std::string& text) { status_.Show(level, text); }

    const std::string& Host() const { return connection_.Host(); }
    void SetHost(std::string host) { connection_.SetHost(std::move(host)); }
    // Only the low 16 bits are used.
    std::int32_t Port() const { return connection_.Port(); }
    void SetPort(std::int32_t port) { connection_.SetPort(port); }
    // Milliseconds for the host lookup and, separately, the connection set-up to all
    // of the host's addresses together; 0 means no limit. A negative value raises
    // ERangeError when a wait starts.
    std::int32_t TimeOut() const { return connection_.TimeOut(); }
    void SetTimeOut(std::int32_t milliseconds) { connection_.SetTimeOut(milliseconds); }
    // Looks host names up in place of the system's resolver (empty: the system's).
    void SetHostLookup(THostLookup lookup) { connection_.SetHostLookup(std::move(lookup)); }
    std::int32_t ReportLevel() const { return status_.Level(); }
    void SetReportLevel(std::int32_t level) { status_.SetLevel(level); }

    // ReadLn gives up after this long without a byte, and so do the TLS handshake and
    // a TLS write that waits for the server's part of a new handshake; 0 means never.
    int ReadTimeout() const { return connection_.ReadTimeout(); }
    void SetReadTimeout(int milliseconds) { connection_.SetReadTimeout(milliseconds); }
    // A line longer than this, line end not counted, is cut to it: ReadLn returns
    // its first bytes and its line end, and the rest is read and dropped as it comes.
    // Size alone never fails a read. At least 1.
    std::size_t MaxLineLength() const { return lines_.MaxLineLength(); }
    void SetMaxLineLength(std::size_t bytes) { lines_.SetMaxLineLength(bytes); }
    // The most received bytes that have waited at once to be taken by ReadLn: less
    // than MaxLineLength() and its line end, kReadAhead and one receive piece
    // (16383 bytes) together.
    std::size_t PeakBuffered() const { return ReceiveBuffer.Peak(); }

    // How the connection is protected. With Implicit, Connect also makes the TLS
    // handshake; with StartTls, the protocol on top asks for it (StartTls()).
    TTlsMode TlsMode() const { return tlsMode_; }
    void SetTlsMode(TTlsMode mode) { tlsMode_ = mode; }
    // A PEM file of certificates trusted besides the system's (Shift_JIS path);
    // empty for none.
    const std::string& CaFile() const { return caFile_; }
    void SetCaFile(std::string path) { caFile_ = std::move(path); }
    // The connection runs through an established TLS session.
    bool TlsActive() const { return tls_.Active(); }

    const std::string& LastReply() const { return lastReply_; }
    std::int16_t ReplyCode() const { return replyCode_; }
    bool Connected() const { return connection_.Connected(); }
    bool Canceled() const { return connection_.Canceled(); }
    const std::string& LastStatus() const { return status_.Last(); }
    std::int32_t LastErrorCode() const { return connection_.LastErrorCode(); }

protected:
    // Ends what the current operation waits for; called on a time-out and first
    // thing at destruction. Does nothing here.
    virtual void AbortOperation() {}

    // Makes the TLS handshake on the connection, in the event loop like every wait;
    // the read time-out and Cancel end it. On any failure the connection is closed
    // before the raise: ETlsError with the reason, EAbortError when canceled.
    void StartTls();

    // The reply half of Transaction: ReadLn, recorded in LastReply and ReplyCode, for
    // a command that was sent ahead (pipelining).
    std::string ReadReply();
    // ReadLn that also gives up ("Socket readln timed out") once the deadline has
    // passed, however busily the line keeps arriving.
    std::string ReadLnBefore(const QDeadlineTimer& deadline) {
        return lines_.ReadLnBefore(deadline);
    }

    // Bytes received and not yet taken by ReadLn; a derived class may clear it.
    TReceiveBuffer ReceiveBuffer;

private:
    // Declared in the order they are built: each layer is given the ones before it,
    // and the line reader the connection, which receives into it.
    TStatusReport status_;
    TLineReader lines_;
    TConnection connection_;
    TTlsChannel tls_;

    TTlsMode tlsMode_ = TTlsMode::None;
    std::string caFile_;
    std::string lastReply_;
    std::int16_t replyCode_ = 0;
};
