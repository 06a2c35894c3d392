/*
 * Prepares one message's header lines and takes the From and Subject values out of them.
 * HandOverHeaderLines cuts each line at a zero byte or the length cap, and ExtractHeaderFields
 * scans those lines with two fixed field rules, handing each field line to TakeFieldValue.
 */
#include "mail/header_fields.h"

#include "platform/header_lines.h"

namespace {

// Byte-exact, case-sensitive prefixes with their blank; each continuation line joins
// without its one leading blank or tab.
constexpr HeaderFieldRule kFrom{"From: ", FieldNameCase::Exact, FieldFolding::WithoutLeadingWhite};
constexpr HeaderFieldRule kSubject{"Subject: ", FieldNameCase::Exact,
                                   FieldFolding::WithoutLeadingWhite};

} // namespace

std::vector<std::string> HandOverHeaderLines(const std::vector<std::string>& header) {
    std::vector<std::string> lines;
    lines.reserve(header.size());
    for (const std::string& line : header) {
        // A zero byte ends the line's text: "ab\0cd" is kept as "ab".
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
        // i is advanced only in the last branch, so the two field branches rely on TakeFieldValue
        // moving i past the lines it reads.
        if (IsFieldLine(lines[i], kFrom)) {
            sender = TakeFieldValue(lines, i, kFrom);
            fromFound = true;
        } else if (IsFieldLine(lines[i], kSubject)) {
            subject = TakeFieldValue(lines, i, kSubject);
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
