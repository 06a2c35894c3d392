#pragma once

#include <cstddef>
#include <optional>
#include <string>

// Bytes received and not yet taken, oldest first, cut into lines at LF (byte 10).
// Taking a line does not shift the rest; the taken space is reclaimed once it is
// the larger part, so a long run of buffered lines costs linear time.
//
// With a line limit, no line grows beyond it however long the peer makes it: a
// line whose text (its line end not counted) is longer keeps its first `limit`
// bytes and its line end, CR LF or LF as it came; the bytes between are dropped as
// they arrive. So the part of a line still waiting for its end never holds more
// than the limit, and an endless line costs no memory.
class TReceiveBuffer {
public:
    // 0: no limit. Takes effect for bytes appended from now on.
    void SetLineLimit(std::size_t bytes) { limit_ = bytes; }
    std::size_t LineLimit() const { return limit_; }

    void Append(const char* bytes, std::size_t count);
    void Clear();

    std::size_t Size() const { return bytes_.size() - start_; }
    bool Empty() const { return Size() == 0; }

    // Length of the first line including its LF, or nothing while no LF is buffered.
    std::optional<std::size_t> FirstLineLength() const;
    // Takes the first line with its line end (CR included). Needs FirstLineLength().
    std::string TakeLine();
    // Bytes after the last LF that are kept: the part of a line still waiting for
    // its end.
    std::size_t UnterminatedTail() const { return tail_; }
    // The most bytes held at once since the buffer was made.
    std::size_t Peak() const { return peak_; }

    // Everything buffered, for inspection.
    std::string Contents() const { return bytes_.substr(start_); }

private:
    std::string bytes_;
    std::size_t start_ = 0;
    std::size_t tail_ = 0;
    std::size_t limit_ = 0;
    // The unterminated line is over the limit: its bytes are dropped until its LF.
    bool dropping_ = false;
    // The last byte dropped was a CR, which is the line's CR LF if an LF follows.
    bool droppedCr_ = false;
    std::size_t peak_ = 0;
};
