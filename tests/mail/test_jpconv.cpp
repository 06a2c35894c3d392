#include "mail/jpconv.h"

#include "hex_text.h"
#include "platform/sjis_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

const std::string kGeta = "\x81\xAC";

// Sets the options the program runs with, so each test starts from them.
class JpConv : public ::testing::Test {
protected:
    void SetUp() override { SetConverterOption("sm"); }
    void TearDown() override { SetConverterOption("sm"); }
};

struct Case {
    const char* rule;
    std::string header;   // raw header text as extracted
    std::string expected; // CP932 bytes
};

// ISO-2022-JP pieces (their base64 in the words below):
//   日本語 GyRCRnxLXDhsGyhC   日本 GyRCRnxLXBsoQg==   語 GyRCOGwbKEI=
//   山田太郎 GyRCOzNFREJATzobKEI=   ①Ⅱ㈱ GyRCLSEtNi1qGyhC
//   ESC$B F| (the first half of 日本) GyRCRnw=   K\ ESC(B S1wbKEI=
//   ESC$B F|K GyRCRnxL   \ ESC(B XBsoQg==
const Case kCases[] = {
    // RFC 2047 encoded words, B and Q, in any case.
    {"B word in ISO-2022-JP", "=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=", Sjis("日本語")},
    {"encoding letter and label in small letters",
     "=?iso-2022-jp?b?GyRCRnxLXDhsGyhC?=", Sjis("日本語")},
    {"Q word: underscore is a blank, hex in either case",
     "=?UTF-8?q?=E3=81=82_=e3=81=84?=", Sjis("あ い")},
    {"Q word keeps a stray equals sign", "=?UTF-8?Q?1=3D1_=ZZ?=", "1=1 =ZZ"},
    {"empty encoded text",
     "a =?UTF-8?B?"
     "?= b",
     "a  b"},
    // Labels in their common spellings.
    {"Shift_JIS label", "=?Shift_JIS?B?ie+LYw==?=", Sjis("会議")},
    {"shift-jis label", "=?shift-jis?B?ie+LYw==?=", Sjis("会議")},
    {"x-sjis label", "=?x-sjis?B?ie+LYw==?=", Sjis("会議")},
    {"SJIS label", "=?SJIS?B?ie+LYw==?=", Sjis("会議")},
    {"CP932 label", "=?CP932?B?h0A=?=", "\x87\x40"},
    {"Windows-31J label keeps 0x5C as a trail byte",
     "=?Windows-31J?B?lVyOpg==?=", "\x95\x5C\x8E\xA6"},
    {"EUC-JP label", "=?EUC-JP?B?xvzL3A==?=", Sjis("日本")},
    {"x-euc-jp label", "=?x-euc-jp?B?xvzL3A==?=", Sjis("日本")},
    {"UTF-8 label", "=?UTF-8?B?44GC?=", Sjis("あ")},
    {"utf8 label", "=?utf8?B?44GC?=", Sjis("あ")},
    {"ISO-8859-1 characters that CP932 holds", "=?ISO-8859-1?Q?=D7=F7?=", Sjis("×÷")},
    {"ISO-8859-1 character CP932 lacks", "=?ISO-8859-1?Q?Caf=E9?=", "Caf" + kGeta},
    {"KOI8-R, any code set iconv knows", "=?KOI8-R?B?8NLJ18XU?=", Sjis("Привет")},
    {"GB2312", "=?GB2312?B?1tDOxA==?=", Sjis("中文")},
    {"UTF-16BE", "=?UTF-16BE?B?MMYwuTDI?=", Sjis("テスト")},
    {"RFC 2231 language suffix", "=?ISO-2022-JP*ja?B?GyRCRnxLXDhsGyhC?=", Sjis("日本語")},
    {"language suffix on a UTF-8 label", "=?utf-8*en-us?q?Hi?=", "Hi"},
    // Blanks between adjacent words dropped, between a word and text kept.
    {"blank between adjacent words dropped",
     "=?ISO-2022-JP?B?GyRCRnxLXBsoQg==?= =?ISO-2022-JP?B?GyRCOGwbKEI=?=", Sjis("日本語")},
    {"tabs, blanks and a line break between words dropped",
     "=?ISO-2022-JP?B?GyRCRnxLXBsoQg==?= \t\r\n =?ISO-2022-JP?B?GyRCOGwbKEI=?=", Sjis("日本語")},
    {"blanks between words of different code sets dropped",
     "=?UTF-8?B?44GC?=  =?EUC-JP?B?xvzL3A==?=", Sjis("あ日本")},
    {"blanks between a word and text kept",
     "=?ISO-2022-JP?B?GyRCRnxLXBsoQg==?= and  =?ISO-2022-JP?B?GyRCOGwbKEI=?= !",
     Sjis("日本 and  語 !")},
    // Characters split across adjacent words.
    {"UTF-8 character split across words (base64 of each word padded)",
     "=?UTF-8?B?44E=?= =?UTF-8?B?gg==?=", Sjis("あ")},
    {"UTF-8 character split across Q words", "=?UTF-8?Q?=E3?= =?UTF-8?Q?=81=82?=", Sjis("あ")},
    {"ISO-2022-JP shift state carried into the next word",
     "=?ISO-2022-JP?B?GyRCRnw=?= =?ISO-2022-JP?B?S1wbKEI=?=", Sjis("日本")},
    {"ISO-2022-JP double-byte character split across words",
     "=?ISO-2022-JP?B?GyRCRnxL?= =?iso-2022-jp?B?XBsoQg==?=", Sjis("日本")},
    // Microsoft's characters in mail labelled ISO-2022-JP.
    {"NEC specials (row 13)", "=?ISO-2022-JP?B?GyRCLSEtNi1qGyhC?=", "\x87\x40\x87\x55\x87\x8A"},
    {"NEC row 13 duplicate of a row 2 symbol comes out as CP932's own code",
     "=?ISO-2022-JP?B?GyRCLXobKEI=?=", "\x81\xE6"},
    {"NEC-selected IBM extension comes out as CP932's IBM code",
     "=?ISO-2022-JP?B?GyRCfGIbKEI=?=", "\xFB\xFC"},
    {"half-width katakana after ESC ( I", "=?ISO-2022-JP?B?GyhJMTIzGyhC?=", "\xB1\xB2\xB3"},
    {"half-width katakana between SO and SI", "=?ISO-2022-JP?B?DjEyMw8=?=", "\xB1\xB2\xB3"},
    {"ISO-2022-JP label on Shift_JIS bytes", "=?ISO-2022-JP?B?ie+LYw==?=", Sjis("会議")},
    {"UTF-8 label on EUC-JP bytes", "=?UTF-8?B?xvzL3A==?=", Sjis("日本")},
    // Raw Japanese without any label.
    {"raw ISO-2022-JP", "Re: \x1B$BF|K\\8l\x1B(B test", Sjis("Re: 日本語 test")},
    {"raw ISO-2022-JP with half-width katakana", "\x1B(I123\x1B(B", "\xB1\xB2\xB3"},
    {"raw UTF-8", "Re: \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", Sjis("Re: 日本語")},
    {"raw CP932", "Re: \x89\xEF\x8B\x63", Sjis("Re: 会議")},
    {"raw CP932 half-width katakana", "\xC3\xBD\xC4", Sjis("ﾃｽﾄ")},
    {"raw EUC-JP kanji", "Re: \xC6\xFC\xCB\xDC", Sjis("Re: 日本")},
    {"raw EUC-JP hiragana", "\xA4\xA2\xA4\xA4\xA4\xA6", Sjis("あいう")},
    // Folded words glued by the extraction, words glued to text.
    {"folded words glued together",
     "=?ISO-2022-JP?B?GyRCRnxLXBsoQg==?==?ISO-2022-JP?B?GyRCOGwbKEI=?=", Sjis("日本語")},
    {"folded words glued, character split",
     "=?ISO-2022-JP?B?GyRCRnxL?==?ISO-2022-JP?B?XBsoQg==?=", Sjis("日本")},
    {"word glued to text before it", "Re:=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=", Sjis("Re:日本語")},
    {"word glued to text after it", "=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=(2)", Sjis("日本語(2)")},
    {"word inside a quoted display name",
     "\"=?ISO-2022-JP?B?GyRCOzNFREJATzobKEI=?=\" <taro@example.jp>",
     Sjis("\"山田太郎\" <taro@example.jp>")},
    // What is not a complete encoded word stays as it is.
    {"lone =?", "1+1=? yes =?", "1+1=? yes =?"},
    {"word without its end", "=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC",
     "=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC"},
    {"unknown encoding letter", "=?UTF-8?X?abc?=", "=?UTF-8?X?abc?="},
    {"blank inside the encoded text", "=?UTF-8?Q?a b?=", "=?UTF-8?Q?a b?="},
    {"empty label", "=??Q?a?=", "=??Q?a?="},
    {"a broken word before a good one", "=?x =?UTF-8?B?44GC?=", "=?x " + Sjis("あ")},
    // Characters CP932 cannot hold, invalid bytes, unknown code sets.
    {"emoji becomes the geta mark",
     "=?UTF-8?B?44GC8J+YgOOBhA==?=", Sjis("あ") + kGeta + Sjis("い")},
    {"invalid UTF-8 byte marked, the rest kept", "=?UTF-8?Q?=E3=81=82=FF=E3=81=84?= end",
     Sjis("あ") + kGeta + Sjis("い end")},
    {"unknown code set: word stays as written", "=?X-NO-SUCH-CODE?B?44GC?= rest",
     "=?X-NO-SUCH-CODE?B?44GC?= rest"},
    {"label with iconv's own suffix is not a code set",
     "=?UTF-8//IGNORE?B?44GC?=", "=?UTF-8//IGNORE?B?44GC?="},
    {"invalid base64: word stays as written",
     "=?UTF-8?B?44G*?= =?UTF-8?B?44GC?=", "=?UTF-8?B?44G*?= " + Sjis("あ")},
    {"raw bytes valid in no code", "ab \xFF\xFE cd", "ab " + kGeta + kGeta + " cd"},
    {"raw ISO-2022-JP with a lone byte at the end", "\x1B$BF|K", Sjis("日") + kGeta},
    {"unknown escape", "a\x1B$BF|\x1B$Z\x1B(Bb", Sjis("a日") + kGeta + "b"},
    {"JIS X 0212 character", "\x1B$(D\x30\x21\x1B(B!", kGeta + "!"},
    {"zero character from a UTF-16 word is dropped", "=?UTF-16BE?B?AAAAQQ==?=", "A"},
    // Plain ASCII passes byte for byte.
    {"plain ASCII", "Re: [ml:0123] Hello,\tworld! <a@b.example> \"x\" ~\\_=3D",
     "Re: [ml:0123] Hello,\tworld! <a@b.example> \"x\" ~\\_=3D"},
    {"empty text", "", ""},
};

TEST_F(JpConv, ConvertsHeaderTextToCp932) {
    for (const Case& c : kCases) {
        char destination[512];
        std::memset(destination, 'X', sizeof destination);
        ConvertToShiftJis(destination, sizeof destination, c.header.c_str());
        EXPECT_EQ(HexText(destination), HexText(c.expected)) << c.rule;
        EXPECT_EQ(HexText(ConvertToShiftJis(c.header)), HexText(c.expected)) << c.rule;
    }
}

// Without "m" the words are the sender's text; unlabelled codes are still read.
TEST_F(JpConv, WithoutMimeOptionWordsStayAsWritten) {
    SetConverterOption("s");
    EXPECT_EQ(ConvertToShiftJis("Re: =?UTF-8?B?44GC?="), "Re: =?UTF-8?B?44GC?=");
    EXPECT_EQ(HexText(ConvertToShiftJis("=?UTF-8?B?44GC?= \xE3\x81\x82")),
              HexText("=?UTF-8?B?44GC?= " + Sjis("あ")));
    SetConverterOption("m");
    EXPECT_EQ(HexText(ConvertToShiftJis("=?UTF-8?B?44GC?=")), HexText(Sjis("あ")));
}

std::string Repeat(std::string_view piece, int count) {
    std::string text;
    for (int k = 0; k < count; ++k)
        text += piece;
    return text;
}

// The program's areas hold 511 bytes and the zero; a double-byte character that
// does not fit whole is left out.
TEST_F(JpConv, BoundsOutputWithoutSplittingACharacter) {
    const std::string word = "=?UTF-8?B?" + Repeat("44GC", 300) + "?=";
    const struct {
        const char* rule;
        std::string header;
        std::string expected;
    } cases[] = {
        {"even start: 255 characters", word, Repeat(Sjis("あ"), 255)},
        {"one ASCII byte first: exactly 511 bytes", "a" + word, "a" + Repeat(Sjis("あ"), 255)},
        {"two ASCII bytes first: 510 bytes, the next character would be split", "ab" + word,
         "ab" + Repeat(Sjis("あ"), 254)},
        {"half-width katakana are one byte each",
         "=?Shift_JIS?B?" + Repeat("sbGx", 200) + "?=", Repeat("\xB1", 511)},
        {"plain ASCII", Repeat("x", 600), Repeat("x", 511)},
    };
    for (const auto& c : cases) {
        char destination[520];
        std::memset(destination, 'X', sizeof destination);
        ConvertToShiftJis(destination, 512, c.header.c_str());
        EXPECT_EQ(HexText(destination), HexText(c.expected)) << c.rule;
        EXPECT_EQ(std::string(destination + 512, 8), "XXXXXXXX") << c.rule;
        EXPECT_EQ(HexText(ConvertToShiftJis(c.header)), HexText(c.expected)) << c.rule;
    }
}

TEST_F(JpConv, TinyAreasStayInBounds) {
    char destination[4] = {'X', 'X', 'X', 'X'};
    ConvertToShiftJis(destination, 0, "abc");
    EXPECT_EQ(destination[0], 'X');
    ConvertToShiftJis(destination, 1, "=?UTF-8?B?44GC?=");
    EXPECT_EQ(destination[0], '\0');
    EXPECT_EQ(destination[1], 'X');
    ConvertToShiftJis(destination, 2, "=?UTF-8?B?44GC?=");
    EXPECT_EQ(destination[0], '\0');
    ConvertToShiftJis(destination, 3, "=?UTF-8?B?44GC?=");
    EXPECT_EQ(HexText(destination), HexText(Sjis("あ")));
    ConvertToShiftJis(destination, 3, nullptr);
    EXPECT_EQ(destination[0], '\0');
}

} // namespace
