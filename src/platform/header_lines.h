#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Fields of a mail header (RFC 5322) read from its lines, line ends removed. Each
// reader of the program has its own rule for a field, kept here as a value, so that
// one reader's rule never bends another's.

// How the name that begins a field line is matched.
enum class FieldNameCase {
    Exact,   // byte for byte
    Ignored, // ASCII letters in either case
};

// What becomes of the continuation lines (lines that begin with a blank or a tab)
// after a field line.
enum class FieldFolding {
    None,                // they are lines of their own; the value is the field line's
    WithoutLeadingWhite, // each joins the value without its first byte, nothing between
    Whole,               // each joins the value as it stands
};

struct HeaderFieldRule {
    std::string_view prefix; // what a line of the field begins with
    FieldNameCase nameCase = FieldNameCase::Exact;
    FieldFolding folding = FieldFolding::None;
};

// The rest of `line` after the rule's prefix, or nothing when the line does not
// begin with it.
std::optional<std::string_view> FieldLineRest(std::string_view line, const HeaderFieldRule& rule);

inline bool IsFieldLine(std::string_view line, const HeaderFieldRule& rule) {
    return FieldLineRest(line, rule).has_value();
}

// Whether the line goes on the line before it.
bool IsContinuationLine(std::string_view line);

// The value of the field whose line is lines[i] (a line of that field): the rest after
// the prefix and the continuation lines after it, joined by the rule. Leaves `i` at
// the first line not taken.
std::string TakeFieldValue(const std::vector<std::string>& lines, std::size_t& i,
                           const HeaderFieldRule& rule);
