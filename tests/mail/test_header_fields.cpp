/*
 * Checks the header scan that yields a message's sender and subject, and the step that hands
 * header lines to it. The case table pins down the scan's rules. Only the exact-case prefixes
 * "From: " and "Subject: " count. A line starting with a blank or tab continues the field before
 * it, with that first character dropped. An empty line ends a continuation. The result is 1 when
 * the pair is complete and -1 when the lines run out first. The last tests feed
 * HandOverHeaderLines output back into the scan, so both have to agree on how lines are cut.
 */
#include "mail/header_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// rule is printed with each failed expectation, to name the case. result is the expected return of
// ExtractHeaderFields.
struct ExtractionCase {
    const char* rule;
    Lines lines;
    std::string sender;
    std::string subject;
    int result;
};

const ExtractionCase kExtractionCases[] = {
    {"From, Subject and a third line",
     {"From: Taro <taro@example.jp>", "Subject: Hello", "To: hanako@example.jp"},
     "Taro <taro@example.jp>",
     "Hello",
     1},
    {"tab continuation: tab removed, nothing inserted",
     {"Subject: A", "\tB", "From: x"},
     "x",
     "AB",
     -1},
    {"continuation with two blanks keeps the second",
     {"From: a", "  b", "Subject: s"},
     "a b",
     "s",
     1},
    {"several continuation lines",
     {"From: a", " b", "\tc", "Subject: s", " t", "X-Other: 1"},
     "abc",
     "st",
     1},
    {"prefix without its blank is not the field", {"From:x", "Subject:y", ""}, "", "", -1},
    {"prefix in other letter case is not the field",
     {"FROM: a", "from: b", "SUBJECT: c", "subject: d"},
     "",
     "",
     -1},
    {"empty line ends the continuation", {"Subject: s", "", " indented", "From: f"}, "f", "s", -1},
    {"only a From line", {"From: f", "To: t", "", "."}, "f", "", -1},
    {"Subject first, From and its continuation to the last line",
     {"Subject: s", "From: f", " g"},
     "fg",
     "s",
     -1},
    {"Subject first, then From: the next other line ends the scan",
     {"Subject: s", "From: f", "To: t", "Subject: later"},
     "f",
     "s",
     1},
    {"Subject completes the pair at once",
     {"From: f", "Subject: s", "Subject: later"},
     "f",
     "s",
     1},
    {"a later From replaces the earlier while the scan goes on",
     {"From: first", "To: t", "From: second", "Subject: s"},
     "second",
     "s",
     1},
    {"From as the very last line", {"To: t", "From: f"}, "f", "", -1},
    {"Subject as the very last line", {"To: t", "Subject: s"}, "", "s", -1},
    {"values are taken whole, blanks kept", {"From:   a  ", "Subject:  b "}, "  a  ", " b ", 1},
    {"an empty value", {"From: ", "Subject: "}, "", "", 1},
    {"no lines", {}, "", "", -1},
};

// Each case starts from empty strings, so the expected "" also means the field was never found.
TEST(ExtractHeaderFields, FollowsTheScanRules) {
    for (const ExtractionCase& c : kExtractionCases) {
        std::string sender;
        std::string subject;
        EXPECT_EQ(ExtractHeaderFields(c.lines, sender, subject), c.result) << c.rule;
        EXPECT_EQ(sender, c.sender) << c.rule;
        EXPECT_EQ(subject, c.subject) << c.rule;
    }
}

// Values given before the call survive when neither field is present. The caller's earlier text is
// not cleared.
TEST(ExtractHeaderFields, LeavesValuesAloneWhenFieldsAreMissing) {
    std::string sender = "kept sender";
    std::string subject = "kept subject";
    EXPECT_EQ(ExtractHeaderFields({"To: t", "", "."}, sender, subject), -1);
    EXPECT_EQ(sender, "kept sender");
    EXPECT_EQ(subject, "kept subject");
}

// The long line is 9 bytes of "Subject: " plus 4991 bytes, 5000 in all. After the cut to 4096
// bytes, the subject keeps 4096 - 9 = 4087 bytes.
TEST(HandOverHeaderLines, KeepsLinesAndCutsEachToItsFirst4096Bytes) {
    const std::string longLine = "Subject: " + std::string(4991, 'x'); // 5000 bytes
    const Lines header = {"From: f", longLine, "", "."};
    const Lines lines = HandOverHeaderLines(header);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "From: f");
    EXPECT_EQ(lines[1], longLine.substr(0, 4096));
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], ".");

    std::string sender;
    std::string subject;
    // The cut line still parses as the Subject field, and the pair completes on it, so the result
    // is 1.
    EXPECT_EQ(ExtractHeaderFields(lines, sender, subject), 1);
    EXPECT_EQ(subject.size(), 4096u - 9u);
}

// A zero byte ends the text of its line only; the lines after it still arrive.
TEST(HandOverHeaderLines, CutsALineAtAZeroByte) {
    // The length argument keeps the zero byte inside the string. Without it, the literal would end
    // at "From: a" before the call.
    const Lines header = {std::string("From: a\0b", 9), "Subject: s", "."};
    const Lines lines = HandOverHeaderLines(header);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "From: a");
    EXPECT_EQ(lines[1], "Subject: s");
}

} // namespace
