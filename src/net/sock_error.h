#pragma once

#include "platform/exception.h"

// A failure of the socket transport; the message is the display text.
class ESockError : public Exception {
public:
    using Exception::Exception;
};

// An operation given up because the transport was canceled.
class EAbortError : public ESockError {
public:
    using ESockError::ESockError;
};
