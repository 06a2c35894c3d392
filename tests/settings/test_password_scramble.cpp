/*
 * Checks that EncodePassword turns each byte into two symbols from the 19-symbol alphabet, first
 * the byte divided by 19 and then the remainder, and that DecodePassword reverses this.
 * DecodePassword returns 0 on success and -1 on a bad symbol or an odd length, and leaves in its
 * output the bytes decoded before the failure.
 */
#include "settings/password_scramble.h"

#include <gtest/gtest.h>

namespace {

TEST(PasswordScramble, KnownVectors) {
    // 'a' = 97 = 5*19 + 2 -> "b" "x"; 'A' = 65 = 3*19 + 8 -> "w" "v"; 255 = 13*19 + 8.
    EXPECT_EQ(EncodePassword("a"), "bx");
    EXPECT_EQ(EncodePassword("aA"), "bxwv");
    // 0xFF gives "&v" (13 and 8), and the zero byte gives "nn" (0 and 0).
    EXPECT_EQ(EncodePassword(std::string("\xFF\x00", 2)), "&vnn");
    EXPECT_EQ(EncodePassword(""), "");
}

TEST(PasswordScramble, DoubleByteShiftJisRoundTripsThroughTheAlphabetOnly) {
    const std::string plain = "pw\x82\xA0\x95\x5C\xDF"; // "pwあ表ﾟ"
    const std::string scrambled = EncodePassword(plain);
    EXPECT_EQ(scrambled.size(), 2 * plain.size());
    // These 19 characters are the whole alphabet, in index order: 'n' is 0 and 'd' is 18.
    EXPECT_EQ(scrambled.find_first_not_of("ngxwrbpjvm71%&*!>8d"), std::string::npos);
    std::string decoded;
    EXPECT_EQ(DecodePassword(scrambled, decoded), 0);
    EXPECT_EQ(decoded, plain);
}

TEST(PasswordScramble, DecodeFailures) {
    struct {
        const char* rule;
        const char* scrambled;
        int result;
        const char* decoded;
    } cases[] = {
        {"odd length fails at its last pair", "bxwvb", -1, "aA"},
        {"bad first symbol gives nothing", "Zxbx", -1, ""},
        {"bad symbol in a later pair keeps what came before", "bxbZ", -1, "a"},
        {"a pair no encoding makes keeps the low 8 bits", "dd", 0, "\x68"}, // 18*19+18 = 360
        {"empty", "", 0, ""},
    };
    for (const auto& c : cases) {
        // "stale" shows that the output is replaced, not appended to.
        std::string out = "stale";
        EXPECT_EQ(DecodePassword(c.scrambled, out), c.result) << c.rule;
        EXPECT_EQ(out, c.decoded) << c.rule;
    }
}

} // namespace
