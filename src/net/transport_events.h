#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The events of the socket transport, kept apart so that its layers can fire them
// without knowing the transport. Each fires only when assigned; the program assigns
// OnReadCanceled alone (the POP3 client), the others are there for tests and tools.
struct TTransportEvents {
    using TNotifyEvent = std::function<void()>;
    // Handled is false on entry; the handler sets it to ask for a retry.
    using THandlerEvent = std::function<void(bool& handled)>;
    using TOnStatus = std::function<void(const std::string& status)>;
    using TOnSocketError = std::function<void(std::uint16_t code, const std::string& text)>;

    // The connection has been made.
    TNotifyEvent OnConnect;
    // The socket has been closed (not while the transport is being destroyed).
    TNotifyEvent OnDisconnect;
    // The host gave no address; the handler may correct the host and set Handled to
    // have it looked up once more.
    THandlerEvent OnInvalidHost;
    // A host name (not a dotted address) has been looked up.
    TNotifyEvent OnHostResolved;
    // A status text passed the report level (status_report.h).
    TOnStatus OnStatus;
    // A connection wait ended without a connection.
    TNotifyEvent OnConnectionFailed;
    // Asked once by RequireConnected when there is no connection.
    THandlerEvent OnConnectionRequired;
    // A socket error was met, with its code and display text.
    TOnSocketError OnSocketError;
    // A read notification came while canceled.
    TNotifyEvent OnReadCanceled;
};
