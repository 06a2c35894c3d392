#pragma once

#include <stdexcept>
#include <string>

// What the user is told of a failure beyond the designed first line of its box: the
// cause in Japanese, and the server's own words when it gave any (both Shift_JIS,
// each one line; empty when not known).
struct FailureCause {
    std::string reason;
    std::string serverWords;
};

// The general error of the program. Its message is a display text in Shift_JIS
// (CP932) bytes, like every text the core holds; Qt shows it through the codec.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    Exception(std::string message, FailureCause cause)
        : message_(std::move(message)), cause_(std::move(cause)) {}
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }
    const FailureCause& Cause() const noexcept { return cause_; }
    void SetCause(FailureCause cause) { cause_ = std::move(cause); }

private:
    std::string message_;
    FailureCause cause_;
};

// A text that is not an integer by the rules of ParseInteger.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A value that does not fit the field it is stored in ("範囲チェックエラー").
class ERangeError : public Exception {
public:
    ERangeError();
};
