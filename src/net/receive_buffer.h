#pragma once

#include <cstddef>
#include <optional>
#include <string>

// Bytes received and not yet taken, oldest first, cut into lines at LF (byte 10).
// Taking a line does not shift the rest; the taken space is reclaimed once it is
// the larger part, so a long run of buffered lines costs linear time.
class TReceiveBuffer {
public:
    void Append(const char* bytes, std::size_t count);
    void Clear();

    std::size_t Size() const { return bytes_.size() - start_; }
    bool Empty() const { return Size() == 0; }

    // Length of the first line including its LF, or nothing while no LF is buffered.
    std::optional<std::size_t> FirstLineLength() const;
    // Takes the first line with its line end (CR included). Needs FirstLineLength().
    std::string TakeLine();
    // Bytes after the last LF: the part of a line still waiting for its end.
    std::size_t UnterminatedTail() const { return tail_; }

    // Everything buffered, for inspection.
    std::string Contents() const { return bytes_.substr(start_); }

private:
    std::string bytes_;
    std::size_t start_ = 0;
    std::size_t tail_ = 0;
};
