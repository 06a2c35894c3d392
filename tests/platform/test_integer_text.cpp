#include "platform/exception.h"
#include "platform/integer_text.h"
#include "platform/sjis_codec.h"
#include "platform/text_util.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct IntegerCase {
    const char* rule;
    const char* text;
    std::optional<std::int32_t> value;
};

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
        EXPECT_EQ(ParseIntegerOr(c.text, -99), c.value.value_or(-99)) << c.rule;
    }
}

TEST(IntegerText, RaisingFormNamesTheText) {
    try {
        ParseInteger("500 ");
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), Sjis("'500 ' は整数ではありません"));
    }
}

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
                EXPECT_EQ(e.Message(), "'" + std::string(c.text) + Sjis("' は整数ではありません"));
            }
        }
    }
}

TEST(TextUtil, TrimRemovesControlBytesAndBlanksOnly) {
    EXPECT_EQ(Trim(" \t\r\n a b \x01\x1f "), "a b");
    EXPECT_EQ(Trim("   "), "");
    EXPECT_EQ(Trim(""), "");
    // 0x81 0x40 is the ideographic blank in Shift_JIS: its bytes are above 32, so it stays.
    EXPECT_EQ(Trim("\x81\x40x\x81\x40"), "\x81\x40x\x81\x40");
}

TEST(TextUtil, NumberCaptionIsThreeWide) {
    EXPECT_EQ(FormatNumber3(7), "  7");
    EXPECT_EQ(FormatNumber3(42), " 42");
    EXPECT_EQ(FormatNumber3(123), "123");
    EXPECT_EQ(FormatNumber3(1000), "1000");
}

} // namespace
