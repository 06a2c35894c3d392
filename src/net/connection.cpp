// The connection's life: its socket, the host lookup, connect, close, cancel, the
// connection time-out and the notifications. Moving bytes over it is in
// connection_transfer.cpp.
#include "net/connection.h"

#include "net/sock_error.h"
#include "net/socket_error_text.h"
#include "net/status_report.h"
#include "platform/exception.h"
#include "platform/sjis_codec.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// A socket handle must fit 16 bits; 65535 stands for "none".
constexpr int kMaxSocketHandle = 65534;
// What the resolver answers for a name without an IPv4 address: "Host not found".
constexpr std::uint16_t kHostNotFound = 11001;

} // namespace

TConnection::TConnection(TTransportEvents& events, TStatusReport& status, TReceiver& receiver)
    : events_(events), status_(status), receiver_(receiver), timeOutTimer_(this),
      readNotifier_(QSocketNotifier::Read, this), writeNotifier_(QSocketNotifier::Write, this) {
    timeOutTimer_.SetEnabled(false);
    timeOutTimer_.SetOnTimer([this] { TimerTriggered(); });
    readNotifier_.setEnabled(false);
    writeNotifier_.setEnabled(false);
    connect(&readNotifier_, &QSocketNotifier::activated, this, [this] { SocketReadable(); });
    connect(&writeNotifier_, &QSocketNotifier::activated, this, [this] { SocketWritable(); });
    InitializeSocket();
}

TConnection::~TConnection() {
    // Only when the owner could not finish its own construction: CloseForGood has
    // released the socket otherwise.
    if (socket_ >= 0)
        ::close(socket_);
}

void TConnection::CloseForGood() {
    if (lookupId_ >= 0)
        QHostInfo::abortHostLookup(lookupId_);
    timeOutTimer_.SetEnabled(false);
    ending_ = true;
    try {
        RequestCloseSocket();
    } catch (const ESockError&) {
        // A destructor must not throw, and close() has released the handle anyway.
    }
}

// ---------------------------------------------------------------------------
// The socket

void TConnection::InitializeSocket() {
    status_.Show(8, "Initializing Winsock");
    bool opened = false;
    try {
        // The first socket of a transport closes with a reset; later ones normally.
        opened = OpenSocket(true);
    } catch (const ERangeError&) {
        opened = false;
    }
    if (!opened)
        throw ESockError("Initializaton of windows sockets failed");
}

bool TConnection::OpenSocket(bool resetOnClose) {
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
    state_ = State::Idle;
    pendingCloseError_ = 0;
    readNotifier_.setSocket(handle);
    writeNotifier_.setSocket(handle);
    notificationsStopped_ = false;
    readHeld_ = false;
    return true;
}

std::string TConnection::CheckSocketError(std::uint16_t benignCode) {
    const int error = errno;
    status_.Show(16, "Checking Error In Error Manager");
    const std::uint16_t code = WinsockErrorCode(error);
    lastErrorCode_ = code;
    if (code == benignCode)
        return {};
    throw ESockError(ReportSocketError(code));
}

std::string TConnection::ReportSocketError(std::uint16_t code) {
    status_.Show(8, "Looking Up Error Message");
    std::string text = LookupErrorText(code);
    if (events_.OnSocketError)
        events_.OnSocketError(code, text);
    return text;
}

// ---------------------------------------------------------------------------
// Host lookup and connect

void TConnection::ResolveHost() {
    status_.Show(8, "Resolve Host");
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
    if (events_.OnHostResolved)
        events_.OnHostResolved();
}

void TConnection::LookupFinished(const QHostInfo& info) {
    if (info.lookupId() != lookupId_)
        return;
    std::uint16_t error = kHostNotFound;
    if (info.error() == QHostInfo::NoError) {
        // IPv4 only, as the rest of the connection.
        for (const QHostAddress& address : info.addresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                lookupAddress_ = htonl(address.toIPv4Address());
                error = 0;
                break;
            }
        }
    }
    DispatchSocketEvent(Event::LookupDone, error);
}

void TConnection::Connect() {
    status_.Show(8, "Connecting");
    canceled_ = false;
    if (state_ == State::Connected)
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
        if (attempts == 0 && events_.OnInvalidHost) {
            bool handled = false;
            events_.OnInvalidHost(handled);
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
        state_ = State::Connecting;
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
    if (connectCompleted_ || (!timedOut_ && !canceled_ && eventOk_))
        return;
    if (events_.OnConnectionFailed)
        events_.OnConnectionFailed();
    if (timedOut_)
        throw ESockError("Connection Timed out");
    if (canceled_)
        throw ESockError("Connection Canceled");
    throw ESockError("Connection Failed");
}

// Linux keeps a socket whose connect failed unusable for the next connect (it
// answers ECONNABORTED once). Dissolving the association makes the same socket
// ready for another attempt, as the next Connect expects.
void TConnection::ForgetFailedConnect() {
    sockaddr unspecified{};
    unspecified.sa_family = AF_UNSPEC;
    ::connect(socket_, &unspecified, sizeof unspecified);
}

// ---------------------------------------------------------------------------
// Close, cancel

void TConnection::RequestCloseSocket() {
    status_.Show(4, "Request Close Socket");
    state_ = State::Idle;
    if (socket_ < 0)
        return;
    readNotifier_.setEnabled(false);
    writeNotifier_.setEnabled(false);
    // Bytes still queued belong to the connection that is ending.
    FailPendingSend(WinsockErrorCode(ENOTCONN));
    if (layer_)
        layer_->Close();
    const int handle = socket_;
    socket_ = -1;
    if (::close(handle) != 0) {
        CheckSocketError(WinsockErrorCode(EWOULDBLOCK));
        return;
    }
    if (!ending_ && events_.OnDisconnect)
        events_.OnDisconnect();
    if (!ending_ && !OpenSocket(false))
        CheckSocketError(0);
}

void TConnection::Disconnect() {
    status_.Show(8, "Disconnecting");
    RequestCloseSocket();
}

void TConnection::Cancel() {
    status_.Show(8, "Canceling");
    canceled_ = true;
}

void TConnection::RequireConnected() {
    int attempts = 0;
    while (state_ != State::Connected) {
        if (attempts > 0 || !events_.OnConnectionRequired)
            throw Exception("Not Connected");
        bool handled = false;
        events_.OnConnectionRequired(handled);
        if (!handled)
            throw Exception("Not Connected");
        ++attempts;
    }
}

// ---------------------------------------------------------------------------
// The connection time-out: the host lookup and the connect each get TimeOut()
// milliseconds; 0 means none (the timer does not run at interval 0).

void TConnection::TimerOn() {
    status_.Show(8, "Timer On");
    timedOut_ = false;
    if (timeOut_ < 0)
        throw ERangeError();
    timeOutTimer_.SetInterval(static_cast<std::uint32_t>(timeOut_));
    timeOutTimer_.SetEnabled(true);
}

void TConnection::TimerOff() {
    status_.Show(8, "Timer Off");
    timeOutTimer_.SetEnabled(false);
}

void TConnection::TimerTriggered() {
    status_.Show(8, "Timer Triggered");
    TimerOff();
    timedOut_ = true;
    if (onTimeOut_)
        onTimeOut_();
}

// ---------------------------------------------------------------------------
// Notifications

void TConnection::WaitStep() {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void TConnection::PostSocketEvent(Event event) {
    QMetaObject::invokeMethod(
        this, [this, event] { DispatchSocketEvent(event, 0); }, Qt::QueuedConnection);
}

void TConnection::SocketReadable() {
    DispatchSocketEvent(Event::Read, 0);
}

void TConnection::SocketWritable() {
    if (state_ != State::Connecting) {
        if (layer_)
            layer_->SocketWritable();
        DispatchSocketEvent(Event::Write, 0);
        return;
    }
    state_ = State::Idle;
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
    DispatchSocketEvent(Event::Connect, code);
    if (state_ != State::Connected) {
        ForgetFailedConnect();
        FailPendingSend(code);
    } else if (!sendQueue_.empty())
        DispatchSocketEvent(Event::Write, 0);
    UpdateNotifiers();
}

void TConnection::UpdateNotifiers() {
    if (socket_ < 0)
        return;
    const bool connected = state_ == State::Connected;
    const bool wantRead = connected && !notificationsStopped_ && !readHeld_;
    const bool wantWrite =
        !notificationsStopped_ && (state_ == State::Connecting ||
                                   (connected && !sendQueue_.empty() && !canceled_ &&
                                    sendErrorCode_ == 0 && !(layer_ && layer_->SendAwaitsPeer())) ||
                                   (connected && layer_ && layer_->HasOutput()));
    if (readNotifier_.isEnabled() != wantRead)
        readNotifier_.setEnabled(wantRead);
    if (writeNotifier_.isEnabled() != wantWrite)
        writeNotifier_.setEnabled(wantWrite);
}

void TConnection::DispatchSocketEvent(Event event, std::uint16_t errorCode) {
    try {
        if (event != Event::SendMore && event != Event::ReadMore)
            eventOk_ = errorCode == 0;
        switch (event) {
        case Event::Read:
        case Event::ReadMore:
            ReadToStream();
            break;
        case Event::Write:
        case Event::SendMore:
            WriteFromStream();
            break;
        case Event::Connect:
            if (eventOk_) {
                state_ = State::Connected;
                connectCompleted_ = true;
                closedByPeer_ = false;
                if (events_.OnConnect)
                    events_.OnConnect();
            }
            break;
        case Event::Close:
            HandleClose();
            break;
        case Event::LookupDone:
            lookupDone_ = true;
            break;
        }
    } catch (const std::exception&) {
        // A failure while a notification is handled ends only that handling; the
        // operation that waits learns of it through the flags.
    }
}
