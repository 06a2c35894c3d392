/*
 * Runs tables of text and expected result through four integer rules. TryParseInteger takes
 * decimal or prefixed hex with a sign and a 32-bit range, and its Or and raising forms follow the
 * same table. TryParsePlainNumber takes digits only and saturates. TryParseLeadingInteger reads
 * the digits at the start and ignores what follows. Further tests cover line ends, linear white,
 * letter case, trimming and a three-wide number caption. Each row carries its rule's name, so a
 * failure names its row.
 */
#include "platform/exception.h"
#include "platform/integer_text.h"
#include "platform/sjis_codec.h"
#include "platform/text_util.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// value is nullopt where the text must be refused.
struct IntegerCase {
    const char* rule;
    const char* text;
    std::optional<std::int32_t> value;
};

// Hex may fill all 32 bits as unsigned, so "$FFFFFFFF" gives -1, but decimal must fit the signed
// range. A sign goes only before decimal digits, and only blanks, not tabs, are skipped, and only
// before the number.
const IntegerCase kIntegerCases[] = {
    {"plain decimal", "1520", 1520},
    {"leading blanks skipped", "   42", 42},
    {"plus sign", "+7", 7},
    {"minus sign", "-30", -30},
    {"minus zero", "-0", 0},
    {"dollar hex", "$1F", 31},
    {"x hex", "xff", 255},
    {"X hex", "X10", 16},
    {"0x hex", "0x7fffffff", 2147483647},
    {"0X hex", "0X10", 16},
    {"hex may use all 32 bits", "$FFFFFFFF", -1},
    {"hex beyond 32 bits", "$100000000", std::nullopt},
    {"largest decimal", "2147483647", 2147483647},
    {"smallest decimal", "-2147483648", INT32_MIN},
    {"decimal overflow", "2147483648", std::nullopt},
    {"decimal underflow", "-2147483649", std::nullopt},
    {"huge decimal", "99999999999999999999999", std::nullopt},
    {"trailing blank", "500 ", std::nullopt},
    {"trailing line end", "2\r\n", std::nullopt},
    {"empty", "", std::nullopt},
    {"blanks only", "   ", std::nullopt},
    {"sign alone", "-", std::nullopt},
    {"prefix alone", "0x", std::nullopt},
    {"dollar alone", "$", std::nullopt},
    {"sign before hex", "-$10", std::nullopt},
    {"blank after sign", "- 5", std::nullopt},
    {"letters", "12ab", std::nullopt},
    {"tab is no blank", "\t5", std::nullopt},
    {"leading zeros", "007", 7},
};

TEST(IntegerText, TableOfRules) {
    for (const auto& c : kIntegerCases) {
        EXPECT_EQ(TryParseInteger(c.text), c.value) << c.rule << ": \"" << c.text << "\"";
        // For each refused text the default, -99, comes back.
        EXPECT_EQ(ParseIntegerOr(c.text, -99), c.value.value_or(-99)) << c.rule;
    }
}

// The message quotes the text exactly, trailing blank included. FAIL runs only when nothing was
// thrown.
TEST(IntegerText, RaisingFormNamesTheText) {
    try {
        ParseInteger("500 ");
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), Sjis("'500 ' は整数ではありません"));
    }
}

// "2147483648" gives INT32_MAX here, where TryParseInteger refuses the same text.
TEST(IntegerText, PlainNumbersAreDigitsOnlyAndSaturate) {
    const IntegerCase cases[] = {
        {"digits", "1520", 1520},
        {"zero", "0", 0},
        {"leading zeros", "007", 7},
        {"largest", "2147483647", INT32_MAX},
        {"beyond 32 bits saturates", "2147483648", INT32_MAX},
        {"far beyond saturates", "99999999999999999999999", INT32_MAX},
        {"hexadecimal is no plain number", "$FFFFFFFF", std::nullopt},
        {"0x neither", "0x10", std::nullopt},
        {"minus", "-1", std::nullopt},
        {"plus", "+1", std::nullopt},
        {"leading blank", " 1", std::nullopt},
        {"trailing line end", "1\r\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TryParsePlainNumber(c.text), c.value) << c.rule << ": \"" << c.text << "\"";
        if (!c.value) {
            try {
                ParsePlainNumber(c.text);
                ADD_FAILURE() << c.rule << ": no exception";
            } catch (const EConvertError& e) {
                // Each refused text is quoted in the same fixed message that ParseInteger uses.
                EXPECT_EQ(e.Message(), "'" + std::string(c.text) + Sjis("' は整数ではありません"));
            }
        }
    }
}

// "0x10" gives 0 because reading stops at the 'x'. Tabs count as blanks here, unlike in
// TryParseInteger, and a number beyond 32 bits is refused whatever follows it.
TEST(IntegerText, SettingsIntegersAreTheDigitsAtTheStart) {
    const IntegerCase cases[] = {
        {"plain decimal", "42", 42},
        {"blanks and tabs before", " \t 7", 7},
        {"what follows the digits is not read", "12px", 12},
        {"a blank after the digits", "500 ", 500},
        {"hexadecimal is read as its leading zero", "0x10", 0},
        {"plus sign", "+5", 5},
        {"minus sign", "-30", -30},
        {"smallest", "-2147483648", INT32_MIN},
        {"largest", "2147483647", INT32_MAX},
        {"beyond 32 bits, whatever follows", "2147483648x", std::nullopt},
        {"sign alone", "-", std::nullopt},
        {"blank after the sign", "- 5", std::nullopt},
        {"no digits", "abc", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TryParseLeadingInteger(c.text), c.value) << c.rule << ": \"" << c.text << "\"";
}

// Only the last LF and the CR directly before it go: "a\r\r\n" keeps one CR, "a\n\n" keeps one LF,
// and a lone CR at the end stays.
TEST(TextUtil, LineEndIsOneLfWithTheCrBeforeIt) {
    const struct {
        const char* line;
        const char* text;
    } cases[] = {
        {"a\r\n", "a"},     {"a\n", "a"}, {"a\r", "a\r"}, {"a\n\n", "a\n"},
        {"a\r\r\n", "a\r"}, {"\r\n", ""}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WithoutLineEnd(c.line), c.text) << '"' << c.line << '"';
}

// Vertical tab and other control bytes are no linear white. Empty text counts as all white.
TEST(TextUtil, LinearWhiteIsBlankTabCrAndLfOnly) {
    EXPECT_EQ(TrimLinearWhite(" \t\r\na b\n\t"), "a b");
    EXPECT_EQ(TrimLinearWhite("\x01"
                              "a\v"),
              "\x01"
              "a\v");
    EXPECT_EQ(TrimLinearWhite(" \t "), "");
    EXPECT_TRUE(IsLinearWhite(std::string_view(" \t\r\n")));
    EXPECT_TRUE(IsLinearWhite(std::string_view("")));
    EXPECT_FALSE(IsLinearWhite(std::string_view(" \x1b ")));
}

TEST(TextUtil, LetterCaseFoldsForAsciiLettersOnly) {
    EXPECT_TRUE(EqualsNoCase("PipeLining", "PIPELINING"));
    EXPECT_FALSE(EqualsNoCase("PIPELINING ", "PIPELINING"));
    // 0xC0 and 0xE0 differ by the ASCII case bit but are no ASCII letters.
    EXPECT_FALSE(EqualsNoCase("\xC0", "\xE0"));
    EXPECT_FALSE(EqualsNoCase("@", "`"));
    // The whole prefix must be there, colon included.
    EXPECT_TRUE(BeginsWithNoCase("message-ID: <a@b>", "Message-ID:"));
    EXPECT_FALSE(BeginsWithNoCase("Message-ID", "Message-ID:"));
}

TEST(TextUtil, TrimRemovesControlBytesAndBlanksOnly) {
    // Every byte up to 32 goes from both ends, control bytes as well as blanks. The blank inside
    // "a b" stays.
    EXPECT_EQ(Trim(" \t\r\n a b \x01\x1f "), "a b");
    EXPECT_EQ(Trim("   "), "");
    EXPECT_EQ(Trim(""), "");
    // 0x81 0x40 is the ideographic blank in Shift_JIS: its bytes are above 32, so it stays.
    EXPECT_EQ(Trim("\x81\x40x\x81\x40"), "\x81\x40x\x81\x40");
}

// Numbers wider than three columns are not cut: 1000 stays four wide.
TEST(TextUtil, NumberCaptionIsThreeWide) {
    EXPECT_EQ(FormatNumber3(7), "  7");
    EXPECT_EQ(FormatNumber3(42), " 42");
    EXPECT_EQ(FormatNumber3(123), "123");
    EXPECT_EQ(FormatNumber3(1000), "1000");
}

} // namespace
