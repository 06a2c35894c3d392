#pragma once

#include "platform/exception.h"

// A log-in mechanism that cannot go on: the user's name or password cannot be sent
// by it, or the server's side of the exchange is malformed or refused the log-in.
// The message is the display text.
class ESaslError : public Exception {
public:
    using Exception::Exception;
};
