/*
 * Tests header-field parsing. FieldLineRest matches a field name at the first byte under a
 * letter-case rule and returns what follows. TakeFieldValue reads a field's value from a list of
 * lines, joins continuation lines by a folding rule, and moves the caller's index past every line
 * it used.
 */
#include "platform/header_lines.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// A leading blank defeats the match even when case is ignored, and a name without its colon never
// matches. A line that is only the name gives an empty rest, not nullopt.
TEST(HeaderLines, NameMatchesAtTheFirstByteInTheRulesLetterCase) {
    const HeaderFieldRule exact{"Message-ID:", FieldNameCase::Exact};
    const HeaderFieldRule anyCase{"Message-ID:", FieldNameCase::Ignored};
    EXPECT_EQ(FieldLineRest("Message-ID: <a@b>\r\n", exact), " <a@b>\r\n");
    EXPECT_EQ(FieldLineRest("message-id: <a@b>", exact), std::nullopt);
    EXPECT_EQ(FieldLineRest("MESSAGE-ID:<a@b>", anyCase), "<a@b>");
    EXPECT_EQ(FieldLineRest(" Message-ID: <a@b>", anyCase), std::nullopt);
    EXPECT_EQ(FieldLineRest("Message-ID", anyCase), std::nullopt);
    EXPECT_EQ(FieldLineRest("Message-ID:", exact), "");
}

// The same lines under each folding rule: which continuation lines join, and how.
TEST(HeaderLines, ContinuationLinesJoinByTheRule) {
    const Lines lines = {"X: a", "  b", "\tc", "Y: d", " e"};
    const struct {
        const char* rule;
        FieldFolding folding;
        // This is where i starts; next is where TakeFieldValue must leave it, one past the last
        // line joined.
        std::size_t at;
        std::string value;
        std::size_t next;
    } cases[] = {
        {"no folding: the field line alone", FieldFolding::None, 0, " a", 1},
        {"without the first blank or tab", FieldFolding::WithoutLeadingWhite, 0, " a bc", 3},
        {"whole", FieldFolding::Whole, 0, " a  b\tc", 3},
        {"up to the last line", FieldFolding::Whole, 3, " d e", 5},
    };
    for (const auto& c : cases) {
        std::size_t i = c.at;
        // WithoutLeadingWhite drops one blank or tab from each continuation, so "  b" joins as "
        // b" and "\tc" as "c", giving " a bc". Whole keeps them, and None joins nothing and leaves
        // i at 1.
        const HeaderFieldRule rule{c.at == 0 ? "X:" : "Y:", FieldNameCase::Exact, c.folding};
        EXPECT_EQ(TakeFieldValue(lines, i, rule), c.value) << c.rule;
        EXPECT_EQ(i, c.next) << c.rule;
    }
}

// The empty line is no continuation, so " b" after it never joins. "\r" alone is no continuation
// either.
TEST(HeaderLines, AnEmptyLineEndsTheFolding) {
    const Lines lines = {"X: a", "", " b"};
    std::size_t i = 0;
    EXPECT_EQ(TakeFieldValue(lines, i, {"X:", FieldNameCase::Exact, FieldFolding::Whole}), " a");
    EXPECT_EQ(i, 1u);
    EXPECT_FALSE(IsContinuationLine(""));
    EXPECT_FALSE(IsContinuationLine("\r"));
    EXPECT_TRUE(IsContinuationLine("\t"));
}

} // namespace
