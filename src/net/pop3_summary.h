#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The header lines of one message: an ordinary list of text lines.
using TExStringList = std::vector<std::string>;

// The header summary of one message, as RetrieveSummary leaves it. One summary is
// reused for every message.
struct TSummary {
    std::string Subject;    // rest of the last "Subject:" line, line end removed
    std::string From;       // rest of the last "From:" line, line end removed
    std::int32_t Bytes = 0; // size from the LIST reply
    std::string MessageId;  // up to 256 bytes after "Message-ID: ", line end kept
    TExStringList Header;   // every header line, the empty line and ".", ends removed
};
