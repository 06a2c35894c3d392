#pragma once

#include <stdexcept>
#include <string>

// The general error of the program. Its message is a display text in Shift_JIS
// (CP932) bytes, like every text the core holds; Qt shows it through the codec.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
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
