#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The longest header line the check run hands over; the rest of a longer line is
// not read.
inline constexpr std::size_t kHandedOverLineBytes = 4096;

// The header lines of one message summary (every header line, the empty separator
// line, "."), as the check run hands them to ExtractHeaderFields: the same lines in
// the same order, each cut to its first 4096 bytes. A line is also cut at a zero
// byte, which ends the text of a line; the lines after it are kept.
std::vector<std::string> HandOverHeaderLines(const std::vector<std::string>& header);

// Takes the raw values of the "From: " and "Subject: " lines (byte-exact,
// case-sensitive prefixes) together with their continuation lines, each without its
// one leading blank or tab and joined with nothing between. A later field line
// replaces an earlier value while the scan goes on; the scan ends when the Subject
// value completes the pair, or at the first other line once both are taken. Writes
// a value only when its field is found. Returns 1 when the scan ended so, -1 when
// the lines ran out first.
int ExtractHeaderFields(const std::vector<std::string>& lines, std::string& sender,
                        std::string& subject);
