#pragma once

#include "net/connection.h"
#include "net/tls_session.h"

#include <QElapsedTimer>
#include <QTimer>

#include <cstddef>
#include <memory>
#include <string>

class TReceiveBuffer;

// The pump between the connection's socket and a TLS session (tls_session.h): while
// the session runs it is attached to the connection as its socket layer, so every
// byte sent or received passes through it, ciphertext on the socket's side and
// plaintext on the connection's. It makes the handshake, in the event loop like every
// wait, and goes along with a new handshake a TLS 1.2 server asks for (renegotiation):
// a write the session cannot take before the server's answer waits for the server's
// bytes, within the read time-out.
class TTlsChannel final : public TSocketLayer {
public:
    // None: no session. Failed: the handshake failed; the session stays only until
    // the connection closes, answering every read and write with ECONNABORTED.
    enum class Phase { None, Handshaking, Established, Failed };

    explicit TTlsChannel(TConnection& connection);
    ~TTlsChannel();

    TTlsChannel(const TTlsChannel&) = delete;
    TTlsChannel& operator=(const TTlsChannel&) = delete;

    // Makes the handshake with `host` (checked against its certificate), trusting the
    // system's certificates and those of `caFile`. Bytes already in `received` are the
    // server's first answer and go to the session. Ends at the connection's read
    // time-out or Cancel. On any failure the connection is closed before the raise:
    // ETlsError with the reason, EAbortError when canceled, ESockError when there is
    // no connection.
    void Start(const std::string& host, const std::string& caFile, TReceiveBuffer& received);

    // The connection runs through an established TLS session.
    bool Active() const { return session_ && session_->Established(); }

    // TSocketLayer
    long Receive(char* into, std::size_t capacity) override;
    long Send(const char* bytes, std::size_t count) override;
    void SocketWritable() override { Flush(); }
    bool HasOutput() const override { return session_ && !session_->Outgoing().empty(); }
    bool SendAwaitsPeer() const override { return writeAwaitsServer_; }
    bool AbandonSend() override;
    void Close() override { End(); }

private:
    // Sends what the session has ready for the socket: 1 when all went, 0 when the
    // socket takes no more now, -1 with errno set when the socket failed.
    int Flush();
    // Ends the session with the connection: the closing alert goes out if it can.
    void End();
    // A write the session cannot take before the server's next bytes (a new handshake
    // is open) waits for those bytes, not for the socket; false once the server has
    // been quiet for the read time-out.
    bool AwaitServerForWrite();
    void WriteTimedOut();

    TConnection& connection_;
    std::unique_ptr<TTlsSession> session_;
    Phase phase_ = Phase::None;
    // Why the last handshake failed; kept past the close it causes.
    std::string failure_;
    FailureCause failureCause_;
    QTimer handshakeTimer_;
    bool handshakeTimedOut_ = false;
    // Plaintext bytes already encrypted whose ciphertext the socket has not yet
    // taken in full: reported as sent once it has.
    std::size_t pendingPlain_ = 0;
    // The send queue waits for bytes from the server, in either phase of the session;
    // the write notifier stays off meanwhile, or a writable socket would wake the loop
    // without end.
    bool writeAwaitsServer_ = false;
    // Since ciphertext last came from the server.
    QElapsedTimer quietSince_;
    // Ends a write that waits for the server once the read time-out has passed.
    QTimer writeTimer_;
};
