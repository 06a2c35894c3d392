#pragma once

#include "net/receive_buffer.h"
#include "net/thread_timer.h"
#include "net/tls_session.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QHostInfo;

// One client TCP connection with operations that look blocking (Connect, ReadLn,
// Write, Writeln, Transaction, Disconnect) on a non-blocking socket. A waiting
// operation serves the thread's event loop until its flags say it is done, so the
// window stays live and socket readiness, the host lookup, the time-out timer and
// the user's clicks are all handled inside the wait. Nothing here is thread-safe:
// every call belongs to the thread that made the transport, and whoever owns it
// must keep a handler that runs during a wait from starting a second operation.
//
// Texts are bytes (Shift_JIS in this program). Failures are raised as ESockError,
// EAbortError (for a canceled operation) or Exception ("Not Connected").
class TSocketTransport : public QObject {
    Q_OBJECT

public:
    using TNotifyEvent = std::function<void()>;
    // Handled is false on entry; the handler sets it to ask for a retry.
    using THandlerEvent = std::function<void(bool& handled)>;
    using TOnStatus = std::function<void(const std::string& status)>;
    using TOnSocketError = std::function<void(std::uint16_t code, const std::string& text)>;

    // How long ReadLn waits for a byte, and how much of a line it keeps, by default.
    static constexpr int kDefaultReadTimeoutMs = 60000;
    static constexpr std::size_t kDefaultMaxLineLength = 65536;
    // Whole lines read ahead of ReadLn beyond the kept part of one line; past this
    // the socket is left alone (the peer waits in its send) until ReadLn takes them.
    static constexpr std::size_t kReadAhead = 32768;

    // Raises ESockError "Initializaton of windows sockets failed" when no socket
    // can be made.
    explicit TSocketTransport(QObject* parent = nullptr);
    // Calls AbortOperation of this class only: a derived class that must end its
    // own operation calls its override from its own destructor.
    ~TSocketTransport() override;

    TSocketTransport(const TSocketTransport&) = delete;
    TSocketTransport& operator=(const TSocketTransport&) = delete;

    // Resolves Host and connects to Port; returns once connected, raises otherwise.
    virtual void Connect();
    // Closes the socket (connected or not) and opens a fresh one at once.
    virtual void Disconnect();
    // Makes the current wait, and every later one until the next Connect, give up.
    void Cancel();
    // Returns if connected; else asks OnConnectionRequired once and raises
    // Exception "Not Connected" if there is still no connection.
    void RequireConnected();

    // Sends the text up to its first zero byte and at most 16385 bytes of it.
    void Write(std::string_view text);
    // Write of the text followed by CR LF (within the same 16385 bytes).
    void Writeln(std::string_view text);
    // Queues `length` bytes (0: up to the first zero byte) and waits until the
    // socket has taken them. A length above 65535 raises ERangeError.
    void SendBuffer(const char* bytes, std::size_t length);
    // Waits for the next line and returns it with its line end.
    std::string ReadLn();
    // Writeln the command, ReadLn the reply, record it in LastReply and ReplyCode.
    virtual std::string Transaction(std::string_view command);
    // Delivers the text to OnStatus when level is at most ReportLevel.
    void ShowStatus(std::uint8_t level, const std::string& text);

    const std::string& Host() const { return host_; }
    void SetHost(std::string host) { host_ = std::move(host); }
    // Only the low 16 bits are used.
    std::int32_t Port() const { return port_; }
    void SetPort(std::int32_t port) { port_ = port; }
    // Milliseconds for the host lookup and, separately, the connection set-up;
    // 0 means no limit. A negative value raises ERangeError when a wait starts.
    std::int32_t TimeOut() const { return timeOut_; }
    void SetTimeOut(std::int32_t milliseconds) { timeOut_ = milliseconds; }
    std::int32_t ReportLevel() const { return reportLevel_; }
    void SetReportLevel(std::int32_t level) { reportLevel_ = level; }

    // ReadLn gives up after this long without a byte, and so does a TLS write that
    // waits for the server's part of a new handshake; 0 means never.
    int ReadTimeout() const { return readTimeoutMs_; }
    void SetReadTimeout(int milliseconds) { readTimeoutMs_ = milliseconds; }
    // A line longer than this, line end not counted, is cut to it: ReadLn returns
    // its first bytes and its line end, and the rest is read and dropped as it comes.
    // Size alone never fails a read. At least 1.
    std::size_t MaxLineLength() const { return maxLineLength_; }
    void SetMaxLineLength(std::size_t bytes);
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
    bool TlsActive() const { return tls_ && tls_->Established(); }

    const std::string& LastReply() const { return lastReply_; }
    std::int16_t ReplyCode() const { return replyCode_; }
    bool Connected() const { return connected_; }
    bool Canceled() const { return canceled_; }
    const std::string& LastStatus() const { return lastStatus_; }
    std::int32_t LastErrorCode() const { return lastErrorCode_; }

    // Events fire only when assigned.
    TNotifyEvent OnConnect;
    TNotifyEvent OnDisconnect;
    THandlerEvent OnInvalidHost;
    TNotifyEvent OnHostResolved;
    TOnStatus OnStatus;
    TNotifyEvent OnConnectionFailed;
    THandlerEvent OnConnectionRequired;
    TOnSocketError OnSocketError;
    TNotifyEvent OnReadCanceled;
    // Fires after each received piece while received bytes are counted; nothing in
    // the program switches counting on.
    TNotifyEvent OnPacketRecvd;

protected:
    enum class SocketEvent { Read, Write, Connect, Close, LookupDone, SendMore, ReadMore };

    // Ends what the current operation waits for; called on a time-out and first
    // thing at destruction. Does nothing here.
    virtual void AbortOperation() {}

    void ResolveHost();
    void InitializeSocket();
    void RequestCloseSocket();
    // Returns an empty text when the socket layer's last error is `benignCode`;
    // otherwise fires OnSocketError and raises ESockError with the error's text.
    std::string CheckSocketError(std::uint16_t benignCode);
    void TimerOn();
    void TimerOff();
    void TimerTriggered();

    // Makes the TLS handshake on the connection, in the event loop like every wait;
    // the read time-out and Cancel end it. On any failure the connection is closed
    // before the raise: ETlsError with the reason, EAbortError when canceled.
    void StartTls();

    // The reply half of Transaction: ReadLn, recorded in LastReply and ReplyCode, for
    // a command that was sent ahead (pipelining).
    std::string ReadReply();
    // ReadLn that also gives up ("Socket readln timed out") once the deadline has
    // passed, however busily the line keeps arriving.
    std::string ReadLnBefore(const QDeadlineTimer& deadline);

    void DispatchSocketEvent(SocketEvent event, std::uint16_t errorCode);
    void ReadToStream();
    void WriteFromStream();

    // Bytes received and not yet taken by ReadLn; a derived class may clear it.
    TReceiveBuffer ReceiveBuffer;

private:
    // Hands control to the event loop until the next event has been handled.
    void WaitStep();
    void PostSocketEvent(SocketEvent event);

    // The raw socket I/O. Each returns the byte count, 0 for an orderly close (on
    // receive), or -1 with errno set.
    long ReceivePiece(char* into, std::size_t capacity);
    long SendPiece(const char* bytes, std::size_t count);
    // The same through the TLS session: ciphertext moves between the socket and the
    // session, plaintext between the session and the caller.
    long ReceiveTlsPiece(char* into, std::size_t capacity);
    long SendTlsPiece(const char* bytes, std::size_t count);
    // Sends what the session has ready for the socket: 1 when all went, 0 when the
    // socket takes no more now, -1 with errno set when the socket failed.
    int FlushTlsOutput();
    // Ends the TLS session with the connection: the closing alert goes out if it can.
    void EndTls();
    // A write the session cannot take before the server's next bytes (a new handshake
    // is open) waits for those bytes, not for the socket; false once the server has
    // been quiet for the read time-out.
    bool AwaitServerForTlsWrite();
    void TlsWriteTimedOut();

    // Makes a TCP socket, sets up its notifiers and stores it; false with errno set
    // when the socket layer refuses.
    bool OpenSocket(bool resetOnClose);
    void CloseNotifiers();
    void UpdateNotifiers();
    void SocketReadable();
    void SocketWritable();
    void LookupFinished(const QHostInfo& info);
    // Receives what the peer sent before its close, then closes our side.
    void HandleClose();
    // Takes up reading again after a hold.
    void ReleaseRead();
    void ForgetFailedConnect();
    void FailPendingSend(std::uint16_t code);

    std::string host_;
    std::int32_t port_ = 0;
    std::int32_t timeOut_ = 0;
    std::int32_t reportLevel_ = 0;
    int readTimeoutMs_ = kDefaultReadTimeoutMs;
    std::size_t maxLineLength_ = kDefaultMaxLineLength;

    bool streamBusy_ = false;
    bool canceled_ = false;
    bool finalClose_ = false;
    bool destroying_ = false;
    std::int32_t lastErrorCode_ = 0;
    std::string lastStatus_;
    TThreadTimer timeOutTimer_;
    std::string sendQueue_;
    bool eventOk_ = true;
    bool timedOut_ = false;
    bool lookupDone_ = false;
    int lookupId_ = -1;
    std::uint32_t lookupAddress_ = 0;
    sockaddr_in remoteAddress_{};
    std::string lastReply_;
    std::int16_t replyCode_ = 0;
    bool sendDone_ = true;
    bool connected_ = false;
    bool countingReceived_ = false;

    // Linux side of the socket notifications.
    int socket_ = -1;
    QSocketNotifier readNotifier_;
    QSocketNotifier writeNotifier_;
    bool connectPending_ = false;
    bool connectCompleted_ = false;
    // Set by a read notification while canceled, cleared with a fresh socket.
    bool notificationsStopped_ = false;
    // Reading held while enough is buffered for ReadLn (kReadAhead).
    bool readHeld_ = false;
    bool closedByPeer_ = false;
    // A reset that came before the connect was seen, reported with the close.
    std::uint16_t pendingCloseError_ = 0;
    // A send that can never complete; 0 while none.
    std::uint16_t sendErrorCode_ = 0;
    std::uint64_t bytesReceived_ = 0;
    QTimer readTimer_;
    bool readTimedOut_ = false;

    TTlsMode tlsMode_ = TTlsMode::None;
    std::string caFile_;
    std::unique_ptr<TTlsSession> tls_;
    bool tlsHandshaking_ = false;
    // Why the last handshake failed; kept past the close it causes.
    std::string tlsFailure_;
    // Plaintext bytes already encrypted whose ciphertext the socket has not yet
    // taken in full: reported as sent once it has.
    std::size_t tlsPendingPlain_ = 0;
    // The send queue waits for bytes from the server; the write notifier stays off
    // meanwhile, or a writable socket would wake the loop without end.
    bool tlsWriteAwaitsServer_ = false;
    // Since ciphertext last came from the server.
    QElapsedTimer tlsQuietSince_;
    // Ends a write that waits for the server once the read time-out has passed.
    QTimer tlsWriteTimer_;
};
