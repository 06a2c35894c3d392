#include "net/socket_transport.h"

#include "net/sock_error.h"
#include "net/socket_error_text.h"
#include "net/tls_error.h"
#include "platform/exception.h"
#include "platform/sjis_codec.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace {

// Receives and sends go in pieces of this size, so that one notification never
// holds the thread for long.
constexpr std::size_t kPieceSize = 16383;
// Write sends at most this many bytes of its text.
constexpr std::size_t kWriteLimit = 16385;
// A socket handle and a send length must fit 16 bits; 65535 stands for "none".
constexpr int kMaxSocketHandle = 65534;
constexpr std::size_t kMaxSendLength = 65535;

bool IsWouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// Runs its action when the scope ends, however it ends.
template <typename Action> class ScopeExit {
public:
    explicit ScopeExit(Action action) : action_(std::move(action)) {}
    ~ScopeExit() { action_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    Action action_;
};

} // namespace

TSocketTransport::TSocketTransport(QObject* parent)
    : QObject(parent), timeOutTimer_(this), readNotifier_(QSocketNotifier::Read, this),
      writeNotifier_(QSocketNotifier::Write, this), readTimer_(this), tlsWriteTimer_(this) {
    timeOutTimer_.SetEnabled(false);
    timeOutTimer_.SetOnTimer([this] { TimerTriggered(); });
    readNotifier_.setEnabled(false);
    writeNotifier_.setEnabled(false);
    connect(&readNotifier_, &QSocketNotifier::activated, this, [this] { SocketReadable(); });
    connect(&writeNotifier_, &QSocketNotifier::activated, this, [this] { SocketWritable(); });
    readTimer_.setSingleShot(true);
    readTimer_.setTimerType(Qt::PreciseTimer);
    connect(&readTimer_, &QTimer::timeout, this, [this] { readTimedOut_ = true; });
    tlsWriteTimer_.setSingleShot(true);
    tlsWriteTimer_.setTimerType(Qt::PreciseTimer);
    connect(&tlsWriteTimer_, &QTimer::timeout, this, [this] { TlsWriteTimedOut(); });
    ReceiveBuffer.SetLineLimit(maxLineLength_);
    InitializeSocket();
}

TSocketTransport::~TSocketTransport() {
    destroying_ = true;
    AbortOperation();
    Cancel();
    if (lookupId_ >= 0)
        QHostInfo::abortHostLookup(lookupId_);
    timeOutTimer_.SetEnabled(false);
    readTimer_.stop();
    finalClose_ = true;
    try {
        RequestCloseSocket();
    } catch (const ESockError&) {
        // A destructor must not throw, and close() has released the handle anyway.
    }
}

// ---------------------------------------------------------------------------
// Connection life

void TSocketTransport::InitializeSocket() {
    ShowStatus(8, "Initializing Winsock");
    bool opened = false;
    try {
        opened = OpenSocket(true);
    } catch (const ERangeError&) {
        opened = false;
    }
    if (!opened)
        throw ESockError("Initializaton of windows sockets failed");
}

bool TSocketTransport::OpenSocket(bool resetOnClose) {
    const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (handle < 0)
        return false;
    if (handle > kMaxSocketHandle) {
        ::close(handle);
        throw ERangeError();
    }
    if (resetOnClose) {
        const linger reset{1, 0};
        if (::setsockopt(handle, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) != 0) {
            const int error = errno;
            ::close(handle);
            errno = error;
            return false;
        }
    }
    socket_ = handle;
    pendingCloseError_ = 0;
    readNotifier_.setSocket(handle);
    writeNotifier_.setSocket(handle);
    connectPending_ = false;
    notificationsStopped_ = false;
    readHeld_ = false;
    return true;
}

void TSocketTransport::ResolveHost() {
    ShowStatus(8, "Resolve Host");
    const std::string name = host_.substr(0, host_.find('\0'));
    in_addr dotted{};
    if (::inet_pton(AF_INET, name.c_str(), &dotted) == 1) {
        remoteAddress_.sin_addr = dotted;
        return;
    }
    remoteAddress_.sin_addr.s_addr = 0;
    TimerOn();
    lookupDone_ = false;
    lookupAddress_ = 0;
    lookupId_ = QHostInfo::lookupHost(FromSjis(name), this,
                                      [this](const QHostInfo& info) { LookupFinished(info); });
    while (!lookupDone_ && !timedOut_ && !canceled_)
        WaitStep();
    TimerOff();
    // A lookup left behind is withdrawn, so its answer never arrives.
    if (!lookupDone_)
        QHostInfo::abortHostLookup(lookupId_);
    lookupId_ = -1;
    if (timedOut_)
        throw ESockError("Host Lookup Timed Out");
    if (canceled_)
        throw ESockError("Host Lookup Canceled");
    if (!eventOk_)
        throw ESockError("Host Lookup Failed");
    remoteAddress_.sin_addr.s_addr = lookupAddress_;
    if (OnHostResolved)
        OnHostResolved();
}

void TSocketTransport::LookupFinished(const QHostInfo& info) {
    if (info.lookupId() != lookupId_)
        return;
    std::uint16_t error = 11001; // "Host not found"
    if (info.error() == QHostInfo::NoError) {
        for (const QHostAddress& address : info.addresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                lookupAddress_ = htonl(address.toIPv4Address());
                error = 0;
                break;
            }
        }
    }
    DispatchSocketEvent(SocketEvent::LookupDone, error);
}

void TSocketTransport::Connect() {
    ShowStatus(8, "Connecting");
    canceled_ = false;
    if (connected_)
        throw ESockError("Already connected");

    int attempts = 0;
    for (;;) {
        try {
            ResolveHost();
        } catch (const ESockError& error) {
            // A lookup that found nothing shows as the missing address below.
            if (error.Message() == "Host Lookup Timed Out" ||
                error.Message() == "Host Lookup Canceled")
                throw;
        }
        if (remoteAddress_.sin_addr.s_addr != 0)
            break;
        if (attempts == 0 && OnInvalidHost) {
            bool handled = false;
            OnInvalidHost(handled);
            if (handled) {
                ++attempts;
                continue;
            }
        }
        throw ESockError("Null Remote Address");
    }

    remoteAddress_.sin_family = AF_INET;
    remoteAddress_.sin_port = htons(static_cast<std::uint16_t>(port_ & 0xFFFF));
    eventOk_ = true;
    // The socket is missing only when its replacement could not be made at the
    // last close.
    if (socket_ < 0 && !OpenSocket(false))
        CheckSocketError(0);
    if (::connect(socket_, reinterpret_cast<const sockaddr*>(&remoteAddress_),
                  sizeof remoteAddress_) == 0 ||
        errno == EINPROGRESS || errno == EINTR) {
        connectPending_ = true;
    } else if (errno == ECONNREFUSED) {
        // Linux may refuse a loopback connect at once; it is the same failure as
        // a refusal that arrives later.
        eventOk_ = false;
        ForgetFailedConnect();
    } else {
        // EINPROGRESS, the one harmless answer, was taken above.
        CheckSocketError(WinsockErrorCode(EINPROGRESS));
    }
    UpdateNotifiers();

    // One round of events can bring the connection, the server's greeting and its
    // close together; the connect has succeeded even though it is over already.
    connectCompleted_ = false;
    TimerOn();
    while (!connectCompleted_ && !timedOut_ && !canceled_ && eventOk_)
        WaitStep();
    TimerOff();
    if (connectCompleted_ || (!timedOut_ && !canceled_ && eventOk_)) {
        if (tlsMode_ == TTlsMode::Implicit)
            StartTls();
        return;
    }
    if (OnConnectionFailed)
        OnConnectionFailed();
    if (timedOut_)
        throw ESockError("Connection Timed out");
    if (canceled_)
        throw ESockError("Connection Canceled");
    throw ESockError("Connection Failed");
}

// Linux keeps a socket whose connect failed unusable for the next connect (it
// answers ECONNABORTED once). Dissolving the association makes the same socket
// ready for another attempt, as the next Connect expects.
void TSocketTransport::ForgetFailedConnect() {
    sockaddr unspecified{};
    unspecified.sa_family = AF_UNSPEC;
    ::connect(socket_, &unspecified, sizeof unspecified);
}

void TSocketTransport::RequestCloseSocket() {
    ShowStatus(4, "Request Close Socket");
    connected_ = false;
    if (socket_ < 0)
        return;
    CloseNotifiers();
    // Bytes still queued belong to the connection that is ending.
    FailPendingSend(WinsockErrorCode(ENOTCONN));
    EndTls();
    const int handle = socket_;
    socket_ = -1;
    connectPending_ = false;
    if (::close(handle) != 0) {
        CheckSocketError(WinsockErrorCode(EWOULDBLOCK));
        return;
    }
    if (!destroying_ && OnDisconnect)
        OnDisconnect();
    if (!finalClose_ && !OpenSocket(false))
        CheckSocketError(0);
}

void TSocketTransport::Disconnect() {
    ShowStatus(8, "Disconnecting");
    RequestCloseSocket();
}

void TSocketTransport::Cancel() {
    ShowStatus(8, "Canceling");
    canceled_ = true;
}

void TSocketTransport::RequireConnected() {
    int attempts = 0;
    while (!connected_) {
        if (attempts > 0 || !OnConnectionRequired)
            throw Exception("Not Connected");
        bool handled = false;
        OnConnectionRequired(handled);
        if (!handled)
            throw Exception("Not Connected");
        ++attempts;
    }
}

std::string TSocketTransport::CheckSocketError(std::uint16_t benignCode) {
    const int error = errno;
    ShowStatus(16, "Checking Error In Error Manager");
    const std::uint16_t code = WinsockErrorCode(error);
    lastErrorCode_ = code;
    if (code == benignCode)
        return {};
    ShowStatus(8, "Looking Up Error Message");
    const std::string text = LookupErrorText(code);
    if (OnSocketError)
        OnSocketError(code, text);
    throw ESockError(text);
}

// ---------------------------------------------------------------------------
// Time-out

void TSocketTransport::TimerOn() {
    ShowStatus(8, "Timer On");
    timedOut_ = false;
    if (timeOut_ < 0)
        throw ERangeError();
    timeOutTimer_.SetInterval(static_cast<std::uint32_t>(timeOut_));
    timeOutTimer_.SetEnabled(true);
}

void TSocketTransport::TimerOff() {
    ShowStatus(8, "Timer Off");
    timeOutTimer_.SetEnabled(false);
}

void TSocketTransport::TimerTriggered() {
    ShowStatus(8, "Timer Triggered");
    TimerOff();
    timedOut_ = true;
    AbortOperation();
}

void TSocketTransport::ShowStatus(std::uint8_t level, const std::string& text) {
    if (level > reportLevel_)
        return;
    lastStatus_ = text;
    if (!destroying_ && OnStatus)
        OnStatus(lastStatus_);
}

// ---------------------------------------------------------------------------
// Notifications

void TSocketTransport::WaitStep() {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void TSocketTransport::PostSocketEvent(SocketEvent event) {
    QMetaObject::invokeMethod(
        this, [this, event] { DispatchSocketEvent(event, 0); }, Qt::QueuedConnection);
}

void TSocketTransport::SocketReadable() {
    DispatchSocketEvent(SocketEvent::Read, 0);
}

void TSocketTransport::SocketWritable() {
    if (!connectPending_) {
        if (tls_)
            FlushTlsOutput();
        DispatchSocketEvent(SocketEvent::Write, 0);
        return;
    }
    connectPending_ = false;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    // A reset can only end a connection that was made: the server accepted and
    // reset before this notification. What it sent is still to be read, and the
    // reset is reported when the close is seen.
    if (error == ECONNRESET || error == EPIPE) {
        pendingCloseError_ = WinsockErrorCode(error);
        error = 0;
    }
    const std::uint16_t code = WinsockErrorCode(error);
    DispatchSocketEvent(SocketEvent::Connect, code);
    if (!connected_) {
        ForgetFailedConnect();
        FailPendingSend(code);
    } else if (!sendQueue_.empty())
        DispatchSocketEvent(SocketEvent::Write, 0);
    UpdateNotifiers();
}

void TSocketTransport::CloseNotifiers() {
    readNotifier_.setEnabled(false);
    writeNotifier_.setEnabled(false);
}

// Qt's notifiers are level-triggered: each is armed only while its event can be
// used, or an idle socket would wake the loop without end.
void TSocketTransport::UpdateNotifiers() {
    if (socket_ < 0)
        return;
    const bool wantRead = connected_ && !notificationsStopped_ && !readHeld_;
    const bool wantWrite =
        !notificationsStopped_ && (connectPending_ ||
                                   (connected_ && !sendQueue_.empty() && !canceled_ &&
                                    sendErrorCode_ == 0 && !tlsWriteAwaitsServer_) ||
                                   (connected_ && tls_ && !tls_->Outgoing().empty()));
    if (readNotifier_.isEnabled() != wantRead)
        readNotifier_.setEnabled(wantRead);
    if (writeNotifier_.isEnabled() != wantWrite)
        writeNotifier_.setEnabled(wantWrite);
}

void TSocketTransport::DispatchSocketEvent(SocketEvent event, std::uint16_t errorCode) {
    try {
        if (event != SocketEvent::SendMore && event != SocketEvent::ReadMore)
            eventOk_ = errorCode == 0;
        switch (event) {
        case SocketEvent::Read:
        case SocketEvent::ReadMore:
            ReadToStream();
            break;
        case SocketEvent::Write:
        case SocketEvent::SendMore:
            WriteFromStream();
            break;
        case SocketEvent::Connect:
            if (eventOk_) {
                connected_ = true;
                connectCompleted_ = true;
                closedByPeer_ = false;
                if (OnConnect)
                    OnConnect();
            }
            break;
        case SocketEvent::Close:
            HandleClose();
            break;
        case SocketEvent::LookupDone:
            lookupDone_ = true;
            break;
        }
    } catch (const std::exception&) {
        // A failure while a notification is handled ends only that handling; the
        // operation that waits learns of it through the flags.
    }
}

void TSocketTransport::HandleClose() {
    char piece[kPieceSize];
    while (!canceled_ && socket_ >= 0) {
        const long received = ReceivePiece(piece, sizeof piece);
        if (received <= 0)
            break;
        ReceiveBuffer.Append(piece, static_cast<std::size_t>(received));
        bytesReceived_ += static_cast<std::uint64_t>(received);
    }
    connected_ = false;
    closedByPeer_ = true;
    RequestCloseSocket();
}

void TSocketTransport::FailPendingSend(std::uint16_t code) {
    if (sendQueue_.empty())
        return;
    sendQueue_.clear();
    sendErrorCode_ = code != 0 ? code : WinsockErrorCode(ENOTCONN);
}

long TSocketTransport::ReceivePiece(char* into, std::size_t capacity) {
    if (tls_)
        return ReceiveTlsPiece(into, capacity);
    return ::recv(socket_, into, capacity, 0);
}

long TSocketTransport::SendPiece(const char* bytes, std::size_t count) {
    if (tls_)
        return SendTlsPiece(bytes, count);
    return ::send(socket_, bytes, count, MSG_NOSIGNAL);
}

// ---------------------------------------------------------------------------
// Receiving

void TSocketTransport::ReadToStream() {
    if (canceled_) {
        notificationsStopped_ = true;
        UpdateNotifiers();
        if (OnReadCanceled)
            OnReadCanceled();
    }
    if (streamBusy_)
        return;
    streamBusy_ = true;
    bool closed = false;
    std::uint16_t closeCode = 0;
    {
        ScopeExit notBusy([this] { streamBusy_ = false; });
        ShowStatus(8, "ReadToStream");
        if (!connected_ || socket_ < 0)
            return;
        // Enough waits for ReadLn; a send that waits must not find the peer stuck in
        // its own send to us, so only then is the socket left alone.
        if (ReceiveBuffer.Size() >= maxLineLength_ + 2 + kReadAhead && sendDone_) {
            readHeld_ = true;
            UpdateNotifiers();
            return;
        }
        char piece[kPieceSize];
        const long received = ReceivePiece(piece, sizeof piece);
        if (received > 0) {
            ReceiveBuffer.Append(piece, static_cast<std::size_t>(received));
            bytesReceived_ += static_cast<std::uint64_t>(received);
            if (countingReceived_ && OnPacketRecvd)
                OnPacketRecvd();
            if (static_cast<std::size_t>(received) == kPieceSize)
                PostSocketEvent(SocketEvent::ReadMore);
        } else if (received == 0 || !IsWouldBlock(errno)) {
            // An orderly close, or a receive error that ends the connection (a
            // reset, for one); Linux has no separate close notification.
            closed = true;
            closeCode =
                received == 0 ? std::exchange(pendingCloseError_, 0) : WinsockErrorCode(errno);
            if (closeCode != 0) {
                lastErrorCode_ = closeCode;
                ShowStatus(8, "Looking Up Error Message");
                const std::string text = LookupErrorText(closeCode);
                if (OnSocketError)
                    OnSocketError(closeCode, text);
            }
        }
    }
    if (closed)
        DispatchSocketEvent(SocketEvent::Close, closeCode);
}

void TSocketTransport::SetMaxLineLength(std::size_t bytes) {
    maxLineLength_ = std::max<std::size_t>(bytes, 1);
    ReceiveBuffer.SetLineLimit(maxLineLength_);
}

std::string TSocketTransport::ReadLn() {
    return ReadLnBefore(QDeadlineTimer(QDeadlineTimer::Forever));
}

void TSocketTransport::ReleaseRead() {
    if (!readHeld_)
        return;
    readHeld_ = false;
    UpdateNotifiers();
    // Bytes already inside a TLS session wake no notifier.
    PostSocketEvent(SocketEvent::ReadMore);
}

std::string TSocketTransport::ReadLnBefore(const QDeadlineTimer& deadline) {
    ShowStatus(8, "ReadLn");
    // Reading is taken up again once half the read-ahead is left, not at every line.
    if (ReceiveBuffer.Size() < kReadAhead / 2)
        ReleaseRead();
    // The read time-out runs from the last byte that arrived; its timer is armed
    // only once the read has to wait, and moved on only when it fires. It also
    // fires at the deadline, which no arriving byte moves.
    const bool timed = readTimeoutMs_ > 0;
    bool timerArmed = false;
    QElapsedTimer sinceLastByte;
    ScopeExit stopTimer([this, &timerArmed] {
        if (timerArmed)
            readTimer_.stop();
    });
    // Milliseconds until the timer must next look: the quiet limit or the deadline.
    auto nextLook = [&]() -> qint64 {
        qint64 wait = timed ? readTimeoutMs_ - sinceLastByte.elapsed() : -1;
        if (!deadline.isForever()) {
            const qint64 left = deadline.remainingTime();
            wait = wait < 0 ? left : std::min(wait, left);
        }
        return std::clamp<qint64>(wait, 0, std::numeric_limits<int>::max());
    };
    std::uint64_t seen = bytesReceived_;
    for (;;) {
        if (ReceiveBuffer.FirstLineLength() || canceled_)
            break;
        if (!connected_)
            throw ESockError(closedByPeer_ ? "Connection closed by server" : "Not Connected");
        if (deadline.hasExpired())
            throw ESockError("Socket readln timed out");
        ReleaseRead();
        if ((timed || !deadline.isForever()) && !timerArmed) {
            readTimedOut_ = false;
            sinceLastByte.start();
            readTimer_.start(static_cast<int>(nextLook()));
            timerArmed = true;
        }
        WaitStep();
        if (bytesReceived_ != seen) {
            seen = bytesReceived_;
            sinceLastByte.restart();
        }
        if (readTimedOut_) {
            readTimedOut_ = false;
            if ((timed && sinceLastByte.elapsed() >= readTimeoutMs_) || deadline.hasExpired())
                throw ESockError("Socket readln timed out");
            readTimer_.start(static_cast<int>(nextLook()));
        }
    }
    if (canceled_)
        throw EAbortError("Socket readln aborted");
    return ReceiveBuffer.TakeLine();
}

// ---------------------------------------------------------------------------
// Sending

void TSocketTransport::Write(std::string_view text) {
    ShowStatus(8, "Write");
    // The staging copy ends with a zero, so the text goes out up to its first zero.
    const std::string staging(text.substr(0, std::min(text.size(), kWriteLimit)));
    SendBuffer(staging.c_str(), 0);
}

void TSocketTransport::Writeln(std::string_view text) {
    ShowStatus(8, "Writeln");
    std::string line(text);
    line += "\r\n";
    Write(line);
}

void TSocketTransport::SendBuffer(const char* bytes, std::size_t length) {
    if (length > kMaxSendLength)
        throw ERangeError();
    ShowStatus(4, "Sending Buffer");
    if (canceled_)
        return;
    if (length == 0) {
        length = std::strlen(bytes);
        if (length > kMaxSendLength)
            throw ERangeError();
    }
    // Nothing to send: no write will ever report it done.
    if (length == 0)
        return;
    sendQueue_.append(bytes, length);
    sendDone_ = false;
    sendErrorCode_ = 0;
    // The first piece goes out at once when the socket can take it: a round
    // through the event loop only to start a send would double a command's cost.
    // What it cannot take waits for the write notification.
    if (!streamBusy_)
        WriteFromStream();
    else
        PostSocketEvent(SocketEvent::SendMore);
    if (!sendDone_)
        ReleaseRead();
    while (!sendDone_ && !canceled_ && sendErrorCode_ == 0)
        WaitStep();
    if (canceled_) {
        canceled_ = false;
        // Encrypted bytes cannot be taken back, and TLS allows no gap in what it
        // sends: a connection that holds part of a canceled command ends here.
        if (std::exchange(tlsPendingPlain_, 0) > 0)
            RequestCloseSocket();
        // The canceled bytes must not go out later, ahead of the next command.
        sendQueue_.clear();
        UpdateNotifiers();
        throw EAbortError("Socket send aborted");
    }
    if (sendErrorCode_ != 0) {
        const std::uint16_t code = sendErrorCode_;
        sendErrorCode_ = 0;
        ShowStatus(8, "Looking Up Error Message");
        const std::string text = LookupErrorText(code);
        if (OnSocketError)
            OnSocketError(code, text);
        throw ESockError(text);
    }
}

void TSocketTransport::WriteFromStream() {
    if (streamBusy_)
        return;
    streamBusy_ = true;
    ScopeExit notBusy([this] {
        streamBusy_ = false;
        UpdateNotifiers();
    });
    ShowStatus(8, "WriteFromStream");
    if (sendQueue_.empty() || canceled_ || sendErrorCode_ != 0)
        return;
    if (socket_ < 0 || (!connected_ && !connectPending_)) {
        FailPendingSend(WinsockErrorCode(ENOTCONN));
        return;
    }
    const std::size_t count = std::min(sendQueue_.size(), kPieceSize);
    const long sent = SendPiece(sendQueue_.data(), count);
    if (sent < 0) {
        const int error = errno;
        lastErrorCode_ = WinsockErrorCode(error);
        // Would-block keeps the queue for the next write notification.
        if (!IsWouldBlock(error))
            FailPendingSend(static_cast<std::uint16_t>(lastErrorCode_));
        return;
    }
    if (static_cast<std::size_t>(sent) == sendQueue_.size()) {
        sendQueue_.clear();
        sendDone_ = true;
    } else {
        sendQueue_.erase(0, static_cast<std::size_t>(sent));
        PostSocketEvent(SocketEvent::SendMore);
    }
}

std::string TSocketTransport::Transaction(std::string_view command) {
    ShowStatus(8, "Transaction");
    replyCode_ = 0;
    Writeln(command);
    return ReadReply();
}

std::string TSocketTransport::ReadReply() {
    replyCode_ = 0;
    lastReply_ = ReadLn();
    if (!lastReply_.empty()) {
        ShowStatus(1, lastReply_);
        std::uint64_t value = 0;
        std::size_t digits = 0;
        while (digits < lastReply_.size() && digits < 10 && lastReply_[digits] >= '0' &&
               lastReply_[digits] <= '9') {
            value = value * 10 + static_cast<std::uint64_t>(lastReply_[digits] - '0');
            ++digits;
        }
        if (digits > 0) {
            // Digits beyond 32 bits make no number at all.
            if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
                value = 0;
            if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int16_t>::max()))
                throw ERangeError();
            replyCode_ = static_cast<std::int16_t>(value);
        }
    }
    return lastReply_;
}

// ---------------------------------------------------------------------------
// TLS

void TSocketTransport::StartTls() {
    tlsFailure_.clear();
    tlsPendingPlain_ = 0;
    tlsWriteAwaitsServer_ = false;
    tlsQuietSince_.start();
    // Whatever goes wrong, the connection ends: nothing may follow in clear text.
    auto fail = [this](auto&& error) {
        tlsHandshaking_ = false;
        try {
            RequestCloseSocket();
        } catch (const ESockError&) {
            // The handle is released all the same; the handshake's failure is the news.
        }
        throw error;
    };
    if (!connected_ && ReceiveBuffer.Empty())
        fail(ESockError(closedByPeer_ ? "Connection closed by server" : "Not Connected"));
    try {
        tls_ = std::make_unique<TTlsSession>(host_, caFile_);
    } catch (const ETlsError& error) {
        fail(error);
    }
    tlsHandshaking_ = true;
    // A TLS server never speaks first, so bytes that came before our hello are the
    // server's answer in whatever protocol it speaks (the protocol on top has
    // discarded what it had read in clear text).
    const std::string early = ReceiveBuffer.Contents();
    ReceiveBuffer.Clear();
    tls_->PutIncoming(early.data(), early.size());
    if (tls_->Handshake() == TTlsSession::Progress::Failed)
        tlsFailure_ = tls_->FailureText();
    FlushTlsOutput();
    UpdateNotifiers();

    const bool timed = readTimeoutMs_ > 0;
    readTimedOut_ = false;
    if (timed)
        readTimer_.start(readTimeoutMs_);
    ScopeExit stopTimer([this, timed] {
        if (timed)
            readTimer_.stop();
    });
    while (tlsHandshaking_ && tlsFailure_.empty() && connected_ && !canceled_ && !readTimedOut_)
        WaitStep();

    if (!tlsFailure_.empty())
        fail(ETlsError(tlsFailure_));
    if (!tlsHandshaking_ && connected_ && !canceled_)
        return;
    if (canceled_)
        fail(EAbortError("TLS handshake aborted"));
    if (!connected_)
        fail(ETlsError("The server closed the connection during the TLS handshake (it may not "
                       "speak TLS on this port)"));
    fail(ETlsError("The TLS handshake timed out (the server may not speak TLS on this port)"));
}

int TSocketTransport::FlushTlsOutput() {
    std::string& out = tls_->Outgoing();
    while (!out.empty() && socket_ >= 0) {
        const long sent = ::send(socket_, out.data(), out.size(), MSG_NOSIGNAL);
        if (sent < 0)
            return IsWouldBlock(errno) ? 0 : -1;
        out.erase(0, static_cast<std::size_t>(sent));
    }
    return out.empty() ? 1 : 0;
}

void TSocketTransport::EndTls() {
    if (!tls_)
        return;
    tls_->Shutdown();
    FlushTlsOutput();
    tls_.reset();
    tlsHandshaking_ = false;
    tlsPendingPlain_ = 0;
    tlsWriteAwaitsServer_ = false;
    tlsWriteTimer_.stop();
}

bool TSocketTransport::AwaitServerForTlsWrite() {
    if (readTimeoutMs_ > 0) {
        // Counted from the server's last bytes: the open handshake began with them,
        // and the server owes its answer since.
        const qint64 quiet = tlsQuietSince_.elapsed();
        if (quiet >= readTimeoutMs_) {
            tlsWriteAwaitsServer_ = false;
            tlsWriteTimer_.stop();
            return false;
        }
        tlsWriteTimer_.start(readTimeoutMs_ - static_cast<int>(quiet));
    }
    tlsWriteAwaitsServer_ = true;
    return true;
}

void TSocketTransport::TlsWriteTimedOut() {
    // Once bytes have come the write is tried again, and that try decides.
    if (!tlsWriteAwaitsServer_ || !tls_)
        return;
    const qint64 quiet = tlsQuietSince_.elapsed();
    if (quiet < readTimeoutMs_) {
        tlsWriteTimer_.start(readTimeoutMs_ - static_cast<int>(quiet));
        return;
    }
    // The server asked for a new handshake and left it unfinished: what waits to be
    // sent can never go.
    tlsWriteAwaitsServer_ = false;
    lastErrorCode_ = WinsockErrorCode(ETIMEDOUT);
    FailPendingSend(static_cast<std::uint16_t>(lastErrorCode_));
    UpdateNotifiers();
}

long TSocketTransport::ReceiveTlsPiece(char* into, std::size_t capacity) {
    if (!tlsFailure_.empty()) {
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
        if (tlsHandshaking_) {
            const TTlsSession::Progress progress = tls_->Handshake();
            if (progress == TTlsSession::Progress::Failed) {
                tlsFailure_ = tls_->FailureText();
                FlushTlsOutput(); // the alert that tells the server why
                errno = ECONNABORTED;
                return -1;
            }
            if (progress == TTlsSession::Progress::Done)
                tlsHandshaking_ = false;
        }
        if (!tlsHandshaking_) {
            TTlsSession::ReadEnd end = TTlsSession::ReadEnd::NeedMore;
            while (got < capacity) {
                const std::size_t piece = tls_->Read(into + got, capacity - got, end);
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
        FlushTlsOutput();
        char raw[kPieceSize];
        const long received = ::recv(socket_, raw, sizeof raw, 0);
        if (received > 0) {
            tls_->PutIncoming(raw, static_cast<std::size_t>(received));
            tlsQuietSince_.restart();
            progressed = true;
            continue;
        }
        if (received == 0)
            peerClosed = true;
        else
            socketError = errno;
        break;
    }
    FlushTlsOutput();
    // A write that waited for the server may go on once the handshake is over, or
    // once the record that held it up has been read. It and what the socket did not
    // take yet need the write notifier.
    if (got > 0 || (progressed && !tls_->HandshakeOpen()))
        tlsWriteAwaitsServer_ = false;
    UpdateNotifiers();
    // The end of the stream, or its failure, is seen again at the next call.
    if (got > 0)
        return static_cast<long>(got);
    if (peerClosed)
        return 0;
    errno = socketError;
    return -1;
}

long TSocketTransport::SendTlsPiece(const char* bytes, std::size_t count) {
    if (!tlsFailure_.empty()) {
        errno = ECONNABORTED;
        return -1;
    }
    if (tlsHandshaking_) {
        errno = AwaitServerForTlsWrite() ? EAGAIN : ETIMEDOUT;
        return -1;
    }
    const int flushed = FlushTlsOutput();
    if (flushed <= 0) {
        if (flushed == 0)
            errno = EAGAIN;
        return -1;
    }
    if (tlsPendingPlain_ > 0)
        return static_cast<long>(std::exchange(tlsPendingPlain_, 0));
    switch (tls_->Write(bytes, count)) {
    case TTlsSession::Progress::Failed:
        errno = ECONNABORTED;
        return -1;
    case TTlsSession::Progress::NeedMore:
        // The server asked for a new handshake (TLS 1.2) and the session must hear
        // its answer first. The bytes stay queued; the read that brings that answer
        // lets the write try again. Records the session holds already are read first.
        FlushTlsOutput();
        if (!AwaitServerForTlsWrite()) {
            errno = ETIMEDOUT;
            return -1;
        }
        PostSocketEvent(SocketEvent::ReadMore);
        errno = EAGAIN;
        return -1;
    case TTlsSession::Progress::Done:
        break;
    }
    tlsWriteAwaitsServer_ = false;
    tlsWriteTimer_.stop();
    const int sent = FlushTlsOutput();
    if (sent < 0)
        return -1;
    if (sent == 1)
        return static_cast<long>(count);
    tlsPendingPlain_ = count;
    errno = EAGAIN;
    return -1;
}
