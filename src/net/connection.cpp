// The connection's life: its socket, the host lookup, connect, close, cancel, the
// connection time-out and the notifications. Moving bytes over it is in
// connection_transfer.cpp.
#include "net/connection.h"

#include "net/failure_cause.h"
#include "net/sock_error.h"
#include "net/socket_error_text.h"
#include "net/status_report.h"
#include "platform/exception.h"
#include "platform/sjis_codec.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostInfo>

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace {

// A socket handle must fit 16 bits; 65535 stands for "none".
constexpr int kMaxSocketHandle = 65534;
// What the resolver answers for a name without an address: "Host not found".
constexpr std::uint16_t kHostNotFound = 11001;

// Names under "invalid." never have an address, and no resolver is to be asked for
// one (RFC 6761 section 6.4): the answer is given here, and nothing leaves the machine.
bool IsInvalidName(std::string name) {
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.ends_with('.'))
        name.pop_back();
    return name == "invalid" || name.ends_with(".invalid");
}

bool IsIpv4Mapped(const QHostAddress& address) {
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    for (int i = 0; i < 10; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return bytes[10] == 0xFF && bytes[11] == 0xFF;
}

// How much an attempt's failure says about the host, for the one failure reported
// when every address failed: a refusal shows the host was reached; a family this
// machine has no network or no support for says least.
int FailureWeight(std::uint16_t code) {
    switch (code) {
    case 10061: // refused
        return 5;
    case 10060: // no answer
        return 3;
    case 10064: // host down
    case 10065: // no route to the host
        return 2;
    case 10050: // network down
    case 10051: // network unreachable
        return 1;
    case 10047: // address family not supported
        return 0;
    default:
        return 4;
    }
}

socklen_t SocketAddress(const QHostAddress& address, std::uint16_t port, sockaddr_storage& out) {
    out = {};
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto* in = reinterpret_cast<sockaddr_in*>(&out);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        return sizeof *in;
    }
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    std::memcpy(&in6->sin6_addr, bytes.c, sizeof in6->sin6_addr);
    // A link-local address names the interface it is reached through.
    const QString scope = address.scopeId();
    if (!scope.isEmpty()) {
        bool numeric = false;
        unsigned index = scope.toUInt(&numeric);
        if (!numeric)
            index = ::if_nametoindex(scope.toLocal8Bit().constData());
        in6->sin6_scope_id = index;
    }
    return sizeof *in6;
}

} // namespace

std::vector<QHostAddress> ConnectOrder(const std::vector<QHostAddress>& resolved) {
    std::vector<QHostAddress> six;
    std::vector<QHostAddress> four;
    for (QHostAddress address : resolved) {
        if (IsIpv4Mapped(address)) {
            const Q_IPV6ADDR bytes = address.toIPv6Address();
            address = QHostAddress((quint32(bytes[12]) << 24) | (quint32(bytes[13]) << 16) |
                                   (quint32(bytes[14]) << 8) | quint32(bytes[15]));
        }
        std::vector<QHostAddress>* family = nullptr;
        if (address.protocol() == QAbstractSocket::IPv6Protocol)
            family = &six;
        else if (address.protocol() == QAbstractSocket::IPv4Protocol)
            family = &four;
        if (family && std::find(family->begin(), family->end(), address) == family->end())
            family->push_back(address);
    }
    std::vector<QHostAddress> order;
    order.reserve(six.size() + four.size());
    std::size_t i = 0;
    std::size_t j = 0;
    bool sixNext = true;
    while (i < six.size() || j < four.size()) {
        if ((sixNext && i < six.size()) || j >= four.size())
            order.push_back(six[i++]);
        else
            order.push_back(four[j++]);
        sixNext = !sixNext;
    }
    return order;
}

std::optional<QHostAddress> LiteralAddress(const std::string& host) {
    std::string text = host;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    in_addr dotted{};
    if (::inet_pton(AF_INET, text.c_str(), &dotted) == 1)
        return QHostAddress(ntohl(dotted.s_addr));
    // Only an IPv6 address has a colon; a name never does.
    if (text.find(':') == std::string::npos ||
        std::any_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; }))
        return std::nullopt;
    QHostAddress address;
    if (address.setAddress(QString::fromLatin1(text)) &&
        address.protocol() == QAbstractSocket::IPv6Protocol)
        return address;
    return std::nullopt;
}

// One connect to one address, on a socket of its own that becomes the connection's
// when it connects first. Its notifier goes with a deferred delete: an attempt may end
// inside the notifier's own signal.
struct TConnection::Attempt {
    int socket = -1;
    QSocketNotifier* writable = nullptr;

    Attempt() = default;
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;
    ~Attempt() {
        if (writable) {
            writable->setEnabled(false);
            writable->deleteLater();
        }
        if (socket >= 0)
            ::close(socket);
    }
};

TConnection::TConnection(TTransportEvents& events, TStatusReport& status, TReceiver& receiver)
    : events_(events), status_(status), receiver_(receiver), timeOutTimer_(this),
      readNotifier_(QSocketNotifier::Read, this), writeNotifier_(QSocketNotifier::Write, this) {
    timeOutTimer_.SetEnabled(false);
    timeOutTimer_.SetOnTimer([this] { TimerTriggered(); });
    readNotifier_.setEnabled(false);
    writeNotifier_.setEnabled(false);
    connect(&readNotifier_, &QSocketNotifier::activated, this, [this] { SocketReadable(); });
    connect(&writeNotifier_, &QSocketNotifier::activated, this, [this] { SocketWritable(); });
    attemptDelay_.setSingleShot(true);
    attemptDelay_.setTimerType(Qt::PreciseTimer);
    connect(&attemptDelay_, &QTimer::timeout, this, [this] { StartNextAttempt(); });
    InitializeSocket();
}

TConnection::~TConnection() {
    attempts_.clear();
    // Only when the owner could not finish its own construction: CloseForGood has
    // released the socket otherwise.
    if (socket_ >= 0)
        ::close(socket_);
}

void TConnection::CloseForGood() {
    if (lookupId_ >= 0)
        QHostInfo::abortHostLookup(lookupId_);
    ++lookupGeneration_;
    timeOutTimer_.SetEnabled(false);
    ending_ = true;
    AbandonAttempts();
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
    // Of either family: it only waits, and gives way to the socket of the attempt
    // that connects.
    int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (handle < 0)
        handle = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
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
    socketResets_ = resetOnClose;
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
    throw ESockError(ReportSocketError(code), SocketErrorCause(code));
}

std::string TConnection::ReportSocketError(std::uint16_t code) {
    status_.Show(8, "Looking Up Error Message");
    std::string text = LookupErrorText(code);
    if (events_.OnSocketError)
        events_.OnSocketError(code, text);
    return text;
}

// ---------------------------------------------------------------------------
// Host lookup

void TConnection::ResolveHost() {
    status_.Show(8, "Resolve Host");
    addresses_.clear();
    const std::string name = host_.substr(0, host_.find('\0'));
    if (std::optional<QHostAddress> literal = LiteralAddress(name)) {
        addresses_.push_back(*literal);
        return;
    }
    if (name.empty() || IsInvalidName(name))
        throw ESockError("Host Lookup Failed");
    TimerOn();
    lookupDone_ = false;
    lookupAnswer_.clear();
    const std::uint64_t generation = ++lookupGeneration_;
    if (hostLookup_) {
        std::vector<QHostAddress> found = hostLookup_(name);
        QMetaObject::invokeMethod(
            this, [this, generation, found] { LookupFinished(generation, found); },
            Qt::QueuedConnection);
    } else {
        lookupId_ =
            QHostInfo::lookupHost(FromSjis(name), this, [this, generation](const QHostInfo& info) {
                std::vector<QHostAddress> found;
                if (info.error() == QHostInfo::NoError) {
                    const QList<QHostAddress> addresses = info.addresses();
                    found.assign(addresses.begin(), addresses.end());
                }
                LookupFinished(generation, found);
            });
    }
    while (!lookupDone_ && !timedOut_ && !canceled_)
        WaitStep();
    TimerOff();
    // A lookup left behind is withdrawn, and an answer it may still give is not taken.
    if (!lookupDone_) {
        if (lookupId_ >= 0)
            QHostInfo::abortHostLookup(lookupId_);
        ++lookupGeneration_;
    }
    lookupId_ = -1;
    if (timedOut_)
        throw ESockError("Host Lookup Timed Out",
                         TransportCause(TransportFailure::HostLookupTimedOut));
    if (canceled_)
        throw ESockError("Host Lookup Canceled");
    if (!eventOk_)
        throw ESockError("Host Lookup Failed");
    addresses_ = ConnectOrder(lookupAnswer_);
    if (events_.OnHostResolved)
        events_.OnHostResolved();
}

void TConnection::LookupFinished(std::uint64_t generation, const std::vector<QHostAddress>& found) {
    if (generation != lookupGeneration_ || lookupDone_)
        return;
    lookupAnswer_ = found;
    DispatchSocketEvent(Event::LookupDone, found.empty() ? kHostNotFound : 0);
}

// ---------------------------------------------------------------------------
// Connect

void TConnection::Connect() {
    status_.Show(8, "Connecting");
    canceled_ = false;
    if (state_ == State::Connected)
        throw ESockError("Already connected");
    // Attempts of an earlier connect whose wait gave up end here.
    AbandonAttempts();

    int tries = 0;
    for (;;) {
        try {
            ResolveHost();
        } catch (const ESockError& error) {
            // A lookup that found nothing shows as the missing address below.
            if (error.Message() == "Host Lookup Timed Out" ||
                error.Message() == "Host Lookup Canceled")
                throw;
        }
        if (!addresses_.empty())
            break;
        if (tries == 0 && events_.OnInvalidHost) {
            bool handled = false;
            events_.OnInvalidHost(handled);
            if (handled) {
                ++tries;
                continue;
            }
        }
        throw ESockError("Null Remote Address", TransportCause(TransportFailure::HostNotFound));
    }

    eventOk_ = true;
    // The waiting socket is missing only when its replacement could not be made at
    // the last close.
    if (socket_ < 0 && !OpenSocket(false))
        CheckSocketError(0);
    connectCompleted_ = false;
    attemptFailure_ = 0;
    attemptFailedAtOnce_ = false;
    nextAddress_ = 0;
    // One time-out for every address together, not one for each.
    TimerOn();
    state_ = State::Connecting;
    attemptsOpen_ = true;
    StartNextAttempt();
    // One round of events can bring the connection, the server's greeting and its
    // close together; the connect has succeeded even though it is over already.
    while (!connectCompleted_ && !timedOut_ && !canceled_ && eventOk_)
        WaitStep();
    attemptsOpen_ = false;
    attemptDelay_.stop();
    TimerOff();
    if (connectCompleted_ || (!timedOut_ && !canceled_ && eventOk_))
        return;
    if (!timedOut_ && !canceled_ && attemptFailedAtOnce_) {
        // The socket layer refused the connect itself: no route, no such network.
        lastErrorCode_ = attemptFailure_;
        throw ESockError(ReportSocketError(attemptFailure_), SocketErrorCause(attemptFailure_));
    }
    if (events_.OnConnectionFailed)
        events_.OnConnectionFailed();
    if (timedOut_)
        throw ESockError("Connection Timed out", TransportCause(TransportFailure::NoAnswer));
    if (canceled_)
        throw ESockError("Connection Canceled");
    throw ESockError("Connection Failed", SocketErrorCause(attemptFailure_));
}

void TConnection::StartNextAttempt() {
    attemptDelay_.stop();
    const std::uint16_t port = static_cast<std::uint16_t>(port_ & 0xFFFF);
    while (attemptsOpen_ && nextAddress_ < addresses_.size()) {
        sockaddr_storage target{};
        const socklen_t length = SocketAddress(addresses_[nextAddress_++], port, target);
        const int handle =
            ::socket(target.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (handle < 0) {
            AttemptFailed(WinsockErrorCode(errno), true);
            continue;
        }
        if (handle > kMaxSocketHandle) {
            ::close(handle);
            AttemptFailed(WinsockErrorCode(EMFILE), true);
            continue;
        }
        if (::connect(handle, reinterpret_cast<const sockaddr*>(&target), length) != 0 &&
            errno != EINPROGRESS && errno != EINTR) {
            const int error = errno;
            ::close(handle);
            // Linux may refuse a loopback connect at once; it is the same failure as a
            // refusal that arrives later.
            AttemptFailed(WinsockErrorCode(error), error != ECONNREFUSED);
            continue;
        }
        auto attempt = std::make_unique<Attempt>();
        attempt->socket = handle;
        attempt->writable = new QSocketNotifier(handle, QSocketNotifier::Write, this);
        Attempt* started = attempt.get();
        connect(attempt->writable, &QSocketNotifier::activated, this,
                [this, started] { AttemptWritable(started); });
        attempts_.push_back(std::move(attempt));
        if (nextAddress_ < addresses_.size())
            attemptDelay_.start(kAttemptDelayMs);
        return;
    }
    if (attempts_.empty() && state_ == State::Connecting) {
        // Every address has been tried, and every attempt has failed.
        state_ = State::Idle;
        lastErrorCode_ = attemptFailure_;
        FailPendingSend(attemptFailure_);
        DispatchSocketEvent(Event::Connect, attemptFailure_);
    }
}

void TConnection::AttemptWritable(Attempt* attempt) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(attempt->socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    // A reset can only end a connection that was made: the server accepted and
    // reset before this notification. What it sent is still to be read, and the
    // reset is reported when the close is seen.
    if (error == 0 || error == ECONNRESET || error == EPIPE) {
        TakeAttempt(attempt, error == 0 ? 0 : WinsockErrorCode(error));
        return;
    }
    std::erase_if(attempts_, [attempt](const auto& a) { return a.get() == attempt; });
    AttemptFailed(WinsockErrorCode(error), false);
    // The next address at once: waiting out the delay would gain nothing.
    StartNextAttempt();
}

void TConnection::AttemptFailed(std::uint16_t code, bool atOnce) {
    if (attemptFailure_ == 0 || FailureWeight(code) > FailureWeight(attemptFailure_)) {
        attemptFailure_ = code;
        attemptFailedAtOnce_ = atOnce;
    }
}

void TConnection::TakeAttempt(Attempt* attempt, std::uint16_t resetCode) {
    const int handle = std::exchange(attempt->socket, -1);
    AbandonAttempts();
    readNotifier_.setEnabled(false);
    writeNotifier_.setEnabled(false);
    if (socket_ >= 0)
        ::close(socket_);
    // The first connection of a transport closes with a reset, as its first socket
    // would have.
    if (socketResets_) {
        const linger reset{1, 0};
        ::setsockopt(handle, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    socket_ = handle;
    readNotifier_.setSocket(handle);
    writeNotifier_.setSocket(handle);
    notificationsStopped_ = false;
    readHeld_ = false;
    pendingCloseError_ = resetCode;
    state_ = State::Idle;
    DispatchSocketEvent(Event::Connect, 0);
    if (state_ == State::Connected && !sendQueue_.empty())
        DispatchSocketEvent(Event::Write, 0);
    UpdateNotifiers();
}

void TConnection::AbandonAttempts() {
    attemptDelay_.stop();
    attempts_.clear();
    if (state_ == State::Connecting)
        state_ = State::Idle;
}

// ---------------------------------------------------------------------------
// Close, cancel

void TConnection::RequestCloseSocket() {
    status_.Show(4, "Request Close Socket");
    // A connect still under way belongs to the connection that is ending.
    AbandonAttempts();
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
            throw Exception("Not Connected", TransportCause(TransportFailure::NotConnected));
        bool handled = false;
        events_.OnConnectionRequired(handled);
        if (!handled)
            throw Exception("Not Connected", TransportCause(TransportFailure::NotConnected));
        ++attempts;
    }
}

// ---------------------------------------------------------------------------
// The connection time-out: the host lookup and the connect (to all addresses
// together) each get TimeOut() milliseconds; 0 means none (the timer does not run at
// interval 0).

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
    if (layer_)
        layer_->SocketWritable();
    DispatchSocketEvent(Event::Write, 0);
}

void TConnection::UpdateNotifiers() {
    if (socket_ < 0)
        return;
    const bool connected = state_ == State::Connected;
    const bool wantRead = connected && !notificationsStopped_ && !readHeld_;
    const bool wantWrite = connected && !notificationsStopped_ &&
                           ((!sendQueue_.empty() && !canceled_ && sendErrorCode_ == 0 &&
                             !(layer_ && layer_->SendAwaitsPeer())) ||
                            (layer_ && layer_->HasOutput()));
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
