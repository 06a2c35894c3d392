#include "mail/header_fields.h"

#include <string_view>

namespace {

constexpr std::string_view kFromPrefix = "From: ";
constexpr std::string_view kSubjectPrefix = "Subject: ";

bool BeginsWith(const std::string& line, std::string_view prefix) {
    return std::string_view(line).starts_with(prefix);
}

// Takes the value of the field line at `i` and its continuation lines; leaves `i` at
// the first line that was not taken.
void TakeValue(const std::vector<std::string>& lines, std::size_t& i, std::size_t prefixSize,
               std::string& value) {
    value.assign(lines[i], prefixSize, std::string::npos);
    while (i + 1 < lines.size() && !lines[i + 1].empty() &&
           (lines[i + 1][0] == ' ' || lines[i + 1][0] == '\t')) {
        value.append(lines[i + 1], 1, std::string::npos);
        ++i;
    }
    ++i;
}

} // namespace

std::vector<std::string> HandOverHeaderLines(const std::vector<std::string>& header) {
    std::vector<std::string> lines;
    lines.reserve(header.size());
    for (const std::string& line : header) {
        std::size_t length = line.find('\0');
        if (length == std::string::npos)
            length = line.size();
        if (length > kHandedOverLineBytes)
            length = kHandedOverLineBytes;
        lines.emplace_back(line, 0, length);
    }
    return lines;
}

int ExtractHeaderFields(const std::vector<std::string>& lines, std::string& sender,
                        std::string& subject) {
    bool fromFound = false;
    bool subjectFound = false;
    std::size_t i = 0;
    while (i < lines.size()) {
        if (BeginsWith(lines[i], kFromPrefix)) {
            TakeValue(lines, i, kFromPrefix.size(), sender);
            fromFound = true;
        } else if (BeginsWith(lines[i], kSubjectPrefix)) {
            TakeValue(lines, i, kSubjectPrefix.size(), subject);
            subjectFound = true;
            if (fromFound)
                return 1;
        } else if (fromFound && subjectFound) {
            return 1;
        } else {
            ++i;
        }
    }
    return -1;
}
