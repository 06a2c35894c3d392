#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

// Takes Subject, From or MessageId from one header line as received (line end on)
// when the line is of that field: its name at the first byte, in that letter case.
// A later line replaces an earlier value; folded lines are not joined, and ".." is
// not unstuffed.
void TakeSummaryField(TSummary& summary, std::string_view line);
