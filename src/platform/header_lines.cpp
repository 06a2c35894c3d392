/*
 * Reads mail header fields line by line under a caller's HeaderFieldRule. FieldLineRest tests the
 * prefix. TakeFieldValue, called at a line that passed that test, takes the rest of the line and
 * any continuation lines after it, and leaves the index after them.
 */
#include "platform/header_lines.h"

#include "platform/text_util.h"

std::optional<std::string_view> FieldLineRest(std::string_view line, const HeaderFieldRule& rule) {
    const bool matches = rule.nameCase == FieldNameCase::Exact
                             ? line.starts_with(rule.prefix)
                             : BeginsWithNoCase(line, rule.prefix);
    if (!matches)
        return std::nullopt;
    return line.substr(rule.prefix.size());
}

bool IsContinuationLine(std::string_view line) {
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

std::string TakeFieldValue(const std::vector<std::string>& lines, std::size_t& i,
                           const HeaderFieldRule& rule) {
    std::string value(lines[i], rule.prefix.size());
    ++i;
    if (rule.folding == FieldFolding::None)
        return value;
    // With prefix "To:", the lines "To: a" and " b" give " ab" here, and " a b" under Whole.
    const std::size_t skipped = rule.folding == FieldFolding::WithoutLeadingWhite ? 1 : 0;
    for (; i < lines.size() && IsContinuationLine(lines[i]); ++i)
        value.append(lines[i], skipped);
    return value;
}
