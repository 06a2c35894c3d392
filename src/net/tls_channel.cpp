#include "net/tls_channel.h"

#include "net/failure_cause.h"
#include "net/receive_buffer.h"
#include "net/scope_exit.h"
#include "net/sock_error.h"
#include "net/socket_error_text.h"
#include "net/tls_error.h"
#include "platform/sjis_codec.h"

#include <cerrno>
#include <utility>

namespace {

// Ciphertext is received in pieces of the connection's size.
constexpr std::size_t kRawPieceSize = 16383;

} // namespace

TTlsChannel::TTlsChannel(TConnection& connection) : connection_(connection) {
    handshakeTimer_.setSingleShot(true);
    handshakeTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&handshakeTimer_, &QTimer::timeout, &handshakeTimer_,
                     [this] { handshakeTimedOut_ = true; });
    writeTimer_.setSingleShot(true);
    writeTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&writeTimer_, &QTimer::timeout, &writeTimer_, [this] { WriteTimedOut(); });
}

TTlsChannel::~TTlsChannel() {
    if (session_)
        connection_.SetLayer(nullptr);
}

void TTlsChannel::Start(const std::string& host, const std::string& caFile,
                        TReceiveBuffer& received) {
    failure_.clear();
    failureCause_ = {};
    pendingPlain_ = 0;
    writeAwaitsServer_ = false;
    quietSince_.start();
    // Whatever goes wrong, the connection ends: nothing may follow in clear text.
    auto fail = [this](auto&& error) {
        try {
            connection_.RequestCloseSocket();
        } catch (const ESockError&) {
            // The handle is released all the same; the handshake's failure is the news.
        }
        // Also when the socket was gone already, so no session outlives the failure.
        End();
        throw error;
    };
    if (!connection_.Connected() && received.Empty()) {
        if (connection_.ClosedByPeer())
            fail(ESockError("Connection closed by server",
                            TransportCause(TransportFailure::ClosedByServer)));
        fail(ESockError("Not Connected", TransportCause(TransportFailure::NotConnected)));
    }
    try {
        session_ = std::make_unique<TTlsSession>(host, caFile);
    } catch (const ETlsError& error) {
        fail(error);
    }
    connection_.SetLayer(this);
    phase_ = Phase::Handshaking;
    // A TLS server never speaks first, so bytes that came before our hello are the
    // server's answer in whatever protocol it speaks (the protocol on top has
    // discarded what it had read in clear text).
    const std::string early = received.Contents();
    received.Clear();
    session_->PutIncoming(early.data(), early.size());
    if (session_->Handshake() == TTlsSession::Progress::Failed) {
        failure_ = session_->FailureText();
        failureCause_ = session_->Cause();
        phase_ = Phase::Failed;
    }
    Flush();
    connection_.UpdateNotifiers();

    const int timeout = connection_.ReadTimeout();
    handshakeTimedOut_ = false;
    if (timeout > 0)
        handshakeTimer_.start(timeout);
    ScopeExit stopTimer([this] { handshakeTimer_.stop(); });
    while (phase_ == Phase::Handshaking && connection_.Connected() && !connection_.Canceled() &&
           !handshakeTimedOut_)
        connection_.WaitStep();

    // A failure closes the connection within the same round of events, so the
    // session is gone by now; its reason is not.
    if (!failure_.empty())
        fail(ETlsError(failure_, failureCause_));
    if (phase_ == Phase::Established && connection_.Connected() && !connection_.Canceled())
        return;
    if (connection_.Canceled())
        fail(EAbortError("TLS handshake aborted"));
    if (!connection_.Connected())
        fail(ETlsError("The server closed the connection during the TLS handshake (it may not "
                       "speak TLS on this port)",
                       {Sjis("TLSの接続手順の途中でｻｰﾊﾞが接続を切断しました (このﾎﾟｰﾄでは"
                             "TLSを使っていないのかもしれません)。"),
                        {}}));
    fail(ETlsError("The TLS handshake timed out (the server may not speak TLS on this port)",
                   {Sjis("TLSの接続手順が時間内に終わりませんでした (このﾎﾟｰﾄでは"
                         "TLSを使っていないのかもしれません)。"),
                    {}}));
}

int TTlsChannel::Flush() {
    std::string& out = session_->Outgoing();
    while (!out.empty() && connection_.HasSocket()) {
        const long sent = connection_.SendRaw(out.data(), out.size());
        if (sent < 0)
            return IsWouldBlock(errno) ? 0 : -1;
        out.erase(0, static_cast<std::size_t>(sent));
    }
    return out.empty() ? 1 : 0;
}

void TTlsChannel::End() {
    if (!session_)
        return;
    session_->Shutdown();
    Flush();
    session_.reset();
    phase_ = Phase::None;
    pendingPlain_ = 0;
    writeAwaitsServer_ = false;
    writeTimer_.stop();
    connection_.SetLayer(nullptr);
}

bool TTlsChannel::AbandonSend() {
    return std::exchange(pendingPlain_, 0) > 0;
}

bool TTlsChannel::AwaitServerForWrite() {
    const int timeout = connection_.ReadTimeout();
    if (timeout > 0) {
        // Counted from the server's last bytes: the open handshake began with them,
        // and the server owes its answer since.
        const qint64 quiet = quietSince_.elapsed();
        if (quiet >= timeout) {
            writeAwaitsServer_ = false;
            writeTimer_.stop();
            return false;
        }
        writeTimer_.start(timeout - static_cast<int>(quiet));
    }
    writeAwaitsServer_ = true;
    return true;
}

void TTlsChannel::WriteTimedOut() {
    // Once bytes have come the write is tried again, and that try decides.
    if (!writeAwaitsServer_ || !session_)
        return;
    const int timeout = connection_.ReadTimeout();
    const qint64 quiet = quietSince_.elapsed();
    if (quiet < timeout) {
        writeTimer_.start(timeout - static_cast<int>(quiet));
        return;
    }
    // The server asked for a new handshake and left it unfinished: what waits to be
    // sent can never go.
    writeAwaitsServer_ = false;
    connection_.FailSend(WinsockErrorCode(ETIMEDOUT));
    connection_.UpdateNotifiers();
}

long TTlsChannel::Receive(char* into, std::size_t capacity) {
    if (phase_ == Phase::Failed) {
        errno = ECONNABORTED;
        return -1;
    }
    std::size_t got = 0;
    bool progressed = false;
    bool peerClosed = false;
    int socketError = EAGAIN;
    // Decrypt until the caller's piece is full or the socket has no more for now:
    // a record left undecrypted in the session would wake no notifier.
    for (;;) {
        if (phase_ == Phase::Handshaking) {
            const TTlsSession::Progress progress = session_->Handshake();
            if (progress == TTlsSession::Progress::Failed) {
                failure_ = session_->FailureText();
                failureCause_ = session_->Cause();
                phase_ = Phase::Failed;
                Flush(); // the alert that tells the server why
                errno = ECONNABORTED;
                return -1;
            }
            if (progress == TTlsSession::Progress::Done)
                phase_ = Phase::Established;
        }
        if (phase_ == Phase::Established) {
            TTlsSession::ReadEnd end = TTlsSession::ReadEnd::NeedMore;
            while (got < capacity) {
                const std::size_t piece = session_->Read(into + got, capacity - got, end);
                if (piece == 0)
                    break;
                got += piece;
            }
            if (got == capacity)
                break;
            if (end == TTlsSession::ReadEnd::Closed) {
                peerClosed = true;
                break;
            }
            if (end == TTlsSession::ReadEnd::Failed) {
                socketError = ECONNABORTED;
                break;
            }
        }
        Flush();
        char raw[kRawPieceSize];
        const long received = connection_.ReceiveRaw(raw, sizeof raw);
        if (received > 0) {
            session_->PutIncoming(raw, static_cast<std::size_t>(received));
            quietSince_.restart();
            progressed = true;
            continue;
        }
        if (received == 0)
            peerClosed = true;
        else
            socketError = errno;
        break;
    }
    Flush();
    // A write that waited for the server may go on once the handshake is over, or
    // once the record that held it up has been read. It and what the socket did not
    // take yet need the write notifier.
    if (got > 0 || (progressed && !session_->HandshakeOpen()))
        writeAwaitsServer_ = false;
    connection_.UpdateNotifiers();
    // The end of the stream, or its failure, is seen again at the next call.
    if (got > 0)
        return static_cast<long>(got);
    if (peerClosed)
        return 0;
    errno = socketError;
    return -1;
}

long TTlsChannel::Send(const char* bytes, std::size_t count) {
    if (phase_ == Phase::Failed) {
        errno = ECONNABORTED;
        return -1;
    }
    if (phase_ == Phase::Handshaking) {
        errno = AwaitServerForWrite() ? EAGAIN : ETIMEDOUT;
        return -1;
    }
    const int flushed = Flush();
    if (flushed <= 0) {
        if (flushed == 0)
            errno = EAGAIN;
        return -1;
    }
    if (pendingPlain_ > 0)
        return static_cast<long>(std::exchange(pendingPlain_, 0));
    switch (session_->Write(bytes, count)) {
    case TTlsSession::Progress::Failed:
        errno = ECONNABORTED;
        return -1;
    case TTlsSession::Progress::NeedMore:
        // The server asked for a new handshake (TLS 1.2, RFC 5246) and the session
        // must hear its answer first. The bytes stay queued; the read that brings that
        // answer lets the write try again. Records the session holds already are read
        // first.
        Flush();
        if (!AwaitServerForWrite()) {
            errno = ETIMEDOUT;
            return -1;
        }
        connection_.PostSocketEvent(TConnection::Event::ReadMore);
        errno = EAGAIN;
        return -1;
    case TTlsSession::Progress::Done:
        break;
    }
    writeAwaitsServer_ = false;
    writeTimer_.stop();
    const int sent = Flush();
    if (sent < 0)
        return -1;
    if (sent == 1)
        return static_cast<long>(count);
    pendingPlain_ = count;
    errno = EAGAIN;
    return -1;
}
