#include "platform/sjis_codec.h"

#include <gtest/gtest.h>

namespace {

TEST(SjisCodec, RoundTripKeepsMicrosoftExtensionsAndHalfWidthKana) {
    // ① (NEC row 13), ㈱, half-width katakana and the backslash, which CP932 keeps as 0x5C.
    const QString text = QString::fromUtf8("①㈱ﾒｰﾙ\\表");
    const auto sjis = ToSjis(text);
    ASSERT_TRUE(sjis.has_value());
    EXPECT_EQ(*sjis, std::string("\x87\x40\x87\x8A\xD2\xB0\xD9\x5C\x95\x5C"));
    EXPECT_EQ(FromSjis(*sjis), text);
}

TEST(SjisCodec, RefusesWhatShiftJisCannotHold) {
    EXPECT_FALSE(ToSjis(QString::fromUtf8("mail 😀")).has_value());
    EXPECT_FALSE(ToSjis(QString::fromUtf8("한국")).has_value());
}

TEST(SjisCodec, AcceptsTheUsualStandInsForCp932Characters) {
    // WAVE DASH as typed by many input methods is CP932's FULLWIDTH TILDE 0x8160.
    EXPECT_EQ(ToSjis(QString::fromUtf8("〜")), std::string("\x81\x60"));
}

TEST(SjisCodec, InvalidBytesShowAsReplacementAndTheRestSurvives) {
    EXPECT_EQ(FromSjis(std::string("a\x80z")), QString::fromUtf8("a\uFFFDz"));
    EXPECT_EQ(FromSjis(std::string("ok\x82")), QString::fromUtf8("ok\uFFFD"));
}

} // namespace
