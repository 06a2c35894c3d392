#pragma once

#include "net/thread_timer.h"
#include "net/transport_events.h"

#include <QHostAddress>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TStatusReport;

// The addresses a host name stands for, in the order the resolver gave them; none
// when it has none. Stands in for the system's resolver where a test needs a name
// that the machine's own does not give (both families for one name).
using THostLookup = std::function<std::vector<QHostAddress>(const std::string& name)>;

// The order in which the addresses of a host are tried (RFC 8305 section 4): IPv6
// first, then the families taken in turns, each family in the resolver's order.
// IPv4 addresses in IPv6 form (::ffff:a.b.c.d) count as IPv4; an address given twice
// is tried once.
std::vector<QHostAddress> ConnectOrder(const std::vector<QHostAddress>& resolved);

// The address a host text gives without a lookup: a dotted IPv4 address, or an IPv6
// address with or without brackets ("::1", "[2001:db8::1]", "fe80::1%eth0").
std::optional<QHostAddress> LiteralAddress(const std::string& host);

// Where the connection puts what it receives: the line reader.
class TReceiver {
public:
    // Bytes from the peer, in the order they came.
    virtual void Receive(const char* bytes, std::size_t count) = 0;
    // Enough waits to be taken. While no send waits, the connection then leaves the
    // socket alone (the peer waits in its send) until ResumeReading.
    virtual bool Saturated() const = 0;

protected:
    ~TReceiver() = default;
};

// A layer that every byte passes through between the connection and its socket while
// it is attached: the TLS channel. It reaches the socket through ReceiveRaw and SendRaw.
class TSocketLayer {
public:
    // As recv and send: the byte count, 0 for the peer's orderly close (on receive), or
    // -1 with errno set (EAGAIN: not now).
    virtual long Receive(char* into, std::size_t capacity) = 0;
    virtual long Send(const char* bytes, std::size_t count) = 0;
    // The socket takes bytes again: what the layer holds for it goes first.
    virtual void SocketWritable() = 0;
    // The layer holds bytes for the socket, so the write notification is needed.
    virtual bool HasOutput() const = 0;
    // The queued send waits for the peer's next bytes rather than for the socket, so
    // the write notification is not wanted for it.
    virtual bool SendAwaitsPeer() const = 0;
    // Forgets a send given up by a cancel; true when part of it is already inside the
    // layer and cannot be taken back, so the connection cannot go on.
    virtual bool AbandonSend() = 0;
    // The connection closes: the layer says goodbye if it can and detaches itself.
    virtual void Close() = 0;

protected:
    ~TSocketLayer() = default;
};

// One client TCP connection on a non-blocking socket: host lookup, connect, close,
// cancel and the connection time-out (connection.cpp), and moving bytes over it, the
// send queue and the receive pump (connection_transfer.cpp). A host of several
// addresses, IPv6 and IPv4, is connected to as RFC 8305 (Happy Eyeballs) describes:
// one attempt after the other in ConnectOrder, the next one started when the last
// has failed or has had no answer for kAttemptDelayMs, the first to connect taken
// and the others closed. Its waits serve the
// thread's event loop until their flags say they are done, so the window stays live
// and socket readiness, the lookup, the timers and the user's clicks are all handled
// inside a wait. Notifications reach it through Qt's socket notifiers and queued
// calls, each handled by DispatchSocketEvent.
//
// Failures are raised as ESockError, EAbortError or Exception ("Not Connected"); a
// socket error shows the Windows Sockets code and text the program's messages are
// written for (socket_error_text.h).
class TConnection : public QObject {
public:
    // Idle: a socket is open (unless the last one could not be replaced) and not
    // connected. Connecting: a connect is under way; it goes on after its wait gave up
    // (time-out, cancel), and may still succeed.
    enum class State { Idle, Connecting, Connected };
    enum class Event { Read, Write, Connect, Close, LookupDone, SendMore, ReadMore };

    // Milliseconds the peer may stay silent while a read waits, by default.
    static constexpr int kDefaultReadTimeoutMs = 30000;
    // Milliseconds a connect attempt has to itself before the next address is tried
    // beside it (RFC 8305's recommended Connection Attempt Delay).
    static constexpr int kAttemptDelayMs = 250;

    // Opens the first socket; raises ESockError "Initializaton of windows sockets
    // failed" when none can be made.
    TConnection(TTransportEvents& events, TStatusReport& status, TReceiver& receiver);
    ~TConnection() override;

    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    // Called when the connection time-out fires, after the wait's flag is set.
    void SetOnTimeOut(std::function<void()> handler) { onTimeOut_ = std::move(handler); }

    const std::string& Host() const { return host_; }
    void SetHost(std::string host) { host_ = std::move(host); }
    std::int32_t Port() const { return port_; }
    void SetPort(std::int32_t port) { port_ = port; }
    // Milliseconds for the host lookup and, separately, for the connection set-up to
    // all of the host's addresses together; 0: no limit.
    std::int32_t TimeOut() const { return timeOut_; }
    void SetTimeOut(std::int32_t milliseconds) { timeOut_ = milliseconds; }
    // Empty: the system's resolver (QHostInfo).
    void SetHostLookup(THostLookup lookup) { hostLookup_ = std::move(lookup); }
    int ReadTimeout() const { return readTimeoutMs_; }
    void SetReadTimeout(int milliseconds) { readTimeoutMs_ = milliseconds; }

    bool Connected() const { return state_ == State::Connected; }
    bool Canceled() const { return canceled_; }
    // The last connection was ended by the peer (kept until the next one is made).
    bool ClosedByPeer() const { return closedByPeer_; }
    std::int32_t LastErrorCode() const { return lastErrorCode_; }

    // --- connection.cpp

    // Resolves the host and connects; returns once connected, raises otherwise.
    void Connect();
    // Closes the socket (connected or not) and opens a fresh one at once.
    void Disconnect();
    void RequestCloseSocket();
    // Makes the current wait, and every later one until the next Connect, give up.
    void Cancel();
    void RequireConnected();
    // Hands control to the event loop until the next event has been handled.
    void WaitStep();
    void PostSocketEvent(Event event);
    // Qt's notifiers are level-triggered: each is armed only while its event can be
    // used, or an idle socket would wake the loop without end.
    void UpdateNotifiers();
    // nullptr: bytes go straight to the socket.
    void SetLayer(TSocketLayer* layer) { layer_ = layer; }
    bool HasSocket() const { return socket_ >= 0; }
    // The last close, when the owner is destroyed: it fires no OnDisconnect, opens no
    // fresh socket and withdraws a lookup still under way.
    void CloseForGood();

    // --- connection_transfer.cpp

    // Queues the bytes and waits until the socket has taken them (TSocketTransport).
    void SendBuffer(const char* bytes, std::size_t length);
    // Ends the queued send with the socket error `code`.
    void FailSend(std::uint16_t code);
    // Takes up reading again after the receiver was saturated.
    void ResumeReading();
    // The socket itself, for the attached layer.
    long ReceiveRaw(char* into, std::size_t capacity);
    long SendRaw(const char* bytes, std::size_t count);

private:
    // --- connection.cpp

    void InitializeSocket();
    // Makes a TCP socket, sets up its notifiers and stores it; false with errno set
    // when the socket layer refuses. The socket waits for a connect; one of an
    // attempt that connects takes its place.
    bool OpenSocket(bool resetOnClose);
    // Fills addresses_ with the host's addresses in the order they are tried; leaves
    // it empty when there are none.
    void ResolveHost();
    void LookupFinished(std::uint64_t generation, const std::vector<QHostAddress>& found);

    // One connect to one address of the host, on a socket of its own.
    struct Attempt;
    // Starts attempts with the next addresses until one is under way; when every
    // address has been tried and failed, the connect has failed.
    void StartNextAttempt();
    void AttemptWritable(Attempt* attempt);
    void AttemptFailed(std::uint16_t code, bool atOnce);
    // The attempt's socket becomes the connection's; every other attempt is closed.
    void TakeAttempt(Attempt* attempt, std::uint16_t resetCode);
    // Closes every attempt still under way.
    void AbandonAttempts();
    // Returns an empty text when the socket layer's last error is `benignCode`;
    // otherwise fires OnSocketError and raises ESockError with the error's text.
    std::string CheckSocketError(std::uint16_t benignCode);
    // Reports a socket error that ends nothing by itself: fires OnSocketError.
    std::string ReportSocketError(std::uint16_t code);
    void TimerOn();
    void TimerOff();
    void TimerTriggered();
    void SocketReadable();
    void SocketWritable();
    void DispatchSocketEvent(Event event, std::uint16_t errorCode);

    // --- connection_transfer.cpp

    void ReadToStream();
    // Receives what the peer sent before its close, then closes our side.
    void HandleClose();
    void WriteFromStream();
    void FailPendingSend(std::uint16_t code);
    // Through the attached layer, if any.
    long ReceivePiece(char* into, std::size_t capacity);
    long SendPiece(const char* bytes, std::size_t count);

    TTransportEvents& events_;
    TStatusReport& status_;
    TReceiver& receiver_;
    TSocketLayer* layer_ = nullptr;
    std::function<void()> onTimeOut_;

    std::string host_;
    std::int32_t port_ = 0;
    std::int32_t timeOut_ = 0;
    int readTimeoutMs_ = kDefaultReadTimeoutMs;

    State state_ = State::Idle;
    bool closedByPeer_ = false;
    bool canceled_ = false;
    // The wait of the current Connect is over: its connect completed (the connection
    // may have ended again in the same round of events).
    bool connectCompleted_ = false;
    // The last socket or lookup notification carried no error.
    bool eventOk_ = true;
    bool timedOut_ = false;
    // Set by CloseForGood.
    bool ending_ = false;
    std::int32_t lastErrorCode_ = 0;
    TThreadTimer timeOutTimer_;

    // The host lookup under way (its id; -1 for none) and its answer. Each lookup has a
    // generation of its own, so an answer to one left behind is never taken.
    THostLookup hostLookup_;
    int lookupId_ = -1;
    std::uint64_t lookupGeneration_ = 0;
    bool lookupDone_ = false;
    std::vector<QHostAddress> lookupAnswer_;

    // The connect under way: the addresses in the order they are tried, the next one
    // to try, and the attempts that wait for their answer.
    std::vector<QHostAddress> addresses_;
    std::size_t nextAddress_ = 0;
    std::vector<std::unique_ptr<Attempt>> attempts_;
    // Starts the next attempt beside the ones under way.
    QTimer attemptDelay_;
    // Connect's wait is running: a failed attempt starts the next one. Once the wait
    // has given up, the attempts under way may still connect, but none is added.
    bool attemptsOpen_ = false;
    // The failure of the attempts that tells most about the host, for the report when
    // all of them fail; atOnce when the socket layer refused the connect itself.
    std::uint16_t attemptFailure_ = 0;
    bool attemptFailedAtOnce_ = false;

    int socket_ = -1;
    // The socket closes with a reset (only the first socket of a connection does).
    bool socketResets_ = false;
    QSocketNotifier readNotifier_;
    QSocketNotifier writeNotifier_;
    // Set by a read notification while canceled, cleared with a fresh socket.
    bool notificationsStopped_ = false;
    // Reading waits while the receiver is saturated.
    bool readHeld_ = false;
    // A reset that came before the connect was seen, reported with the close.
    std::uint16_t pendingCloseError_ = 0;

    // Bytes accepted by SendBuffer and not yet taken by the socket, oldest first.
    std::string sendQueue_;
    bool sendDone_ = true;
    // A send that can never complete; 0 while none.
    std::uint16_t sendErrorCode_ = 0;
    // ReadToStream or WriteFromStream runs: a notification of either kind that comes
    // through a nested event loop meanwhile is dropped.
    bool streamBusy_ = false;
};
