#include "net/receive_buffer.h"

#include <cstring>

void TReceiveBuffer::Append(const char* bytes, std::size_t count) {
    if (count == 0)
        return;
    if (start_ > 0 && start_ >= bytes_.size() / 2) {
        bytes_.erase(0, start_);
        start_ = 0;
    }
    bytes_.append(bytes, count);
    const void* lastLf = memrchr(bytes, '\n', count);
    if (lastLf)
        tail_ = count - (static_cast<const char*>(lastLf) - bytes) - 1;
    else
        tail_ += count;
}

void TReceiveBuffer::Clear() {
    bytes_.clear();
    start_ = 0;
    tail_ = 0;
}

std::optional<std::size_t> TReceiveBuffer::FirstLineLength() const {
    const char* begin = bytes_.data() + start_;
    const void* lf = std::memchr(begin, '\n', Size());
    if (!lf)
        return std::nullopt;
    return static_cast<std::size_t>(static_cast<const char*>(lf) - begin) + 1;
}

std::string TReceiveBuffer::TakeLine() {
    const std::size_t length = FirstLineLength().value_or(0);
    std::string line = bytes_.substr(start_, length);
    start_ += length;
    if (start_ == bytes_.size()) {
        bytes_.clear();
        start_ = 0;
    }
    return line;
}
