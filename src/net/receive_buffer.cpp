/*
 * Collects received bytes and hands complete lines out from the front, enforcing the line limit
 * while the bytes arrive. start_ marks the first byte not yet taken. tail_ counts the kept bytes
 * of the line still open, and dropping_ and droppedCr_ carry an over-limit line from one Append to
 * the next.
 */
#include "net/receive_buffer.h"

#include <algorithm>
#include <cstring>

void TReceiveBuffer::Append(const char* bytes, std::size_t count) {
    if (count == 0)
        return;
    // The taken prefix is erased only once it is at least half the string, so each byte is moved a
    // bounded number of times. For example, with 100 bytes and start_ at 60, the first 60 are
    // erased.
    if (start_ > 0 && start_ >= bytes_.size() / 2) {
        bytes_.erase(0, start_);
        start_ = 0;
    }
    const char* p = bytes;
    const char* const end = bytes + count;
    // Each pass handles one segment, which ends at the next LF or at the end of the input.
    while (p < end) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', end - p));
        const char* const stop = lf ? lf : end;
        const std::size_t length = static_cast<std::size_t>(stop - p);
        if (dropping_) {
            if (length > 0)
                droppedCr_ = stop[-1] == '\r';
            if (!lf)
                break;
            bytes_.append(droppedCr_ ? "\r\n" : "\n");
            dropping_ = false;
            droppedCr_ = false;
            tail_ = 0;
            p = lf + 1;
            continue;
        }
        // With limit 10 and tail_ 6, a 4-byte segment fits whole; a 5-byte segment goes to the
        // overflow path.
        if (limit_ == 0 || tail_ + length <= limit_) {
            if (lf) {
                bytes_.append(p, length + 1);
                tail_ = 0;
                p = lf + 1;
            } else {
                bytes_.append(p, length);
                tail_ += length;
                p = end;
            }
            continue;
        }
        // Beyond the limit: what is dropped is not empty, so its last byte tells
        // whether a CR stood before the LF.
        const std::size_t room = tail_ < limit_ ? limit_ - tail_ : 0;
        // In that 5-byte case room is 4, so the line keeps exactly 10 bytes and the rest is
        // dropped.
        bytes_.append(p, room);
        tail_ += room;
        droppedCr_ = stop[-1] == '\r';
        if (lf) {
            bytes_.append(droppedCr_ ? "\r\n" : "\n");
            droppedCr_ = false;
            tail_ = 0;
            p = lf + 1;
        } else {
            dropping_ = true;
            p = end;
        }
    }
    // The peak is measured after appending and before any line is taken.
    peak_ = std::max(peak_, Size());
}

void TReceiveBuffer::Clear() {
    bytes_.clear();
    start_ = 0;
    tail_ = 0;
    dropping_ = false;
    droppedCr_ = false;
}

std::optional<std::size_t> TReceiveBuffer::FirstLineLength() const {
    // Everything buffered is the unfinished line: no need to look for an LF.
    if (tail_ == Size())
        return std::nullopt;
    const char* begin = bytes_.data() + start_;
    const void* lf = std::memchr(begin, '\n', Size());
    if (!lf)
        return std::nullopt;
    return static_cast<std::size_t>(static_cast<const char*>(lf) - begin) + 1;
}

std::string TReceiveBuffer::TakeLine() {
    // With no complete line, the length is 0: an empty string comes back and nothing is taken.
    const std::size_t length = FirstLineLength().value_or(0);
    std::string line = bytes_.substr(start_, length);
    start_ += length;
    // Once everything is taken, the string is reset, so the next Append starts at offset 0 without
    // an erase.
    if (start_ == bytes_.size()) {
        bytes_.clear();
        start_ = 0;
    }
    return line;
}
