#pragma once

#include "net/sock_error.h"

// A connection whose protection could not be set up: the handshake failed, the
// server's certificate was refused, or the server offers no TLS. The message says
// what went wrong in terms the user can act on. Nothing has been sent in clear text
// after the failure, and the connection has been closed (or is closed by whoever
// catches this from the log-in).
class ETlsError : public ESockError {
public:
    using ESockError::ESockError;
};
