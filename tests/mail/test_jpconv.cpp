/*
 * Pins down how header text becomes CP932 bytes through two forms of ConvertToShiftJis. One fills
 * a caller's area; the other returns a string, with an optional size. The fixture resets the
 * converter options before and after each test. The large case table covers encoded words, labels,
 * characters split across adjacent words, raw unlabelled codes and replacement with the geta mark.
 * Later tests bound the output to a 512-byte area without splitting a double-byte character, and
 * check that a cut result is the start of the whole conversion. They also use ConversionCostSoFar
 * to count code-set descriptors opened and bytes decoded, which caps the work on huge headers.
 */
#include "mail/jpconv.h"

#include "hex_text.h"
#include "mail/code_conversion.h"
#include "platform/sjis_codec.h"
#include "platform/text_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>

namespace {

// The CP932 mark the converter writes for a byte it cannot read or a character CP932 lacks. The
// cases use it for invalid UTF-8, emoji, é and JIS X 0212.
const std::string kGeta = "\x81\xAC";

// With count 0 or less, this returns an empty string.
std::string Repeat(std::string_view piece, int count) {
    std::string text;
    for (int k = 0; k < count; ++k)
        text += piece;
    return text;
}

// A Q word that writes every byte as an escape.
std::string QWord(std::string_view charset, std::string_view bytes) {
    // Every byte becomes "=XX" in upper-case hex, even ASCII, so no byte relies on passing through
    // unescaped. For example, the bytes E3 81 82 give "=E3=81=82".
    std::string word = "=?" + std::string(charset) + "?Q?";
    for (const char c : bytes) {
        char escape[4];
        // An array of four holds "=", the two digits and the zero. The unsigned cast keeps bytes
        // above 0x7F from printing as negative values.
        std::snprintf(escape, sizeof escape, "=%02X", static_cast<unsigned char>(c));
        word += escape;
    }
    return word + "?=";
}

// Sets the options the program runs with, so each test starts from them.
class JpConv : public ::testing::Test {
protected:
    // Tests that change the options, such as WithoutMimeOptionWordsStayAsWritten, rely on TearDown
    // so that later tests start from "sm".
    void SetUp() override { SetConverterOption("sm"); }
    void TearDown() override { SetConverterOption("sm"); }
};

// expected is compared byte for byte, so it is written through Sjis or as CP932 escapes.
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
    {"CP932 double-byte character split between B words",
     "=?Shift_JIS?B?iQ==?= =?Shift_JIS?B?74tj?=", Sjis("会議")},
    {"ISO-2022-JP escape in one word, its text in the next",
     "=?ISO-2022-JP?B?GyRC?= =?ISO-2022-JP?B?RnxLXBsoQg==?=", Sjis("日本")},
    {"Q escape cut after its equals sign", "=?UTF-8?Q?=E3=81=?= =?UTF-8?Q?82?=", Sjis("あ")},
    {"Q escape cut after its first digit", "=?UTF-8?Q?=E3=8?= =?UTF-8?Q?1=82?=", Sjis("あ")},
    {"Q escape cut at the end of the run stays as written", "=?UTF-8?Q?ab=4?= cd", "ab=4 cd"},
    {"base64 group split after one digit", "=?UTF-8?B?4?= =?UTF-8?B?4GC?=", Sjis("あ")},
    {"base64 group split after two digits", "=?UTF-8?B?44?= =?UTF-8?B?GC?=", Sjis("あ")},
    {"base64 group split after three digits", "=?UTF-8?B?44G?= =?UTF-8?B?C?=", Sjis("あ")},
    {"base64 groups split over three words, two of them glued",
     "=?UTF-8?B?4?==?UTF-8?B?4G?= =?UTF-8?B?C44GE?=", Sjis("あい")},
    {"lone digit left at the end of a split group dropped",
     "=?UTF-8?B?44G?= =?UTF-8?B?Cx?=", Sjis("あ")},
    {"lone digit at the end of a word of its own: word stays as written", "=?UTF-8?B?44GCx?= a",
     "=?UTF-8?B?44GCx?= a"},
    {"B word then Q word of one code set: their bytes joined",
     "=?UTF-8?B?44E=?= =?UTF-8?Q?=82?=", Sjis("あ")},
    {"Q word then B word of one code set: their bytes joined",
     "=?UTF-8?Q?=E3?= =?UTF-8?B?gYI=?=", Sjis("あ")},
    {"open base64 group ends where a Q word follows",
     "=?UTF-8?B?44G?= =?UTF-8?Q?=82?=", Sjis("あ")},
    {"words of different code sets not joined",
     "=?ISO-2022-JP?B?GyRCRnw=?= =?Shift_JIS?Q?K\\?=", Sjis("日") + "K\\"},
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

// Both forms must give the same bytes for every case. The area is first filled with 'X', so a
// missing terminating zero or bytes written past the result do not match by chance.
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
    // Option "s" alone leaves encoded words as written, but the raw UTF-8 after the word is still
    // converted.
    SetConverterOption("s");
    EXPECT_EQ(ConvertToShiftJis("Re: =?UTF-8?B?44GC?="), "Re: =?UTF-8?B?44GC?=");
    EXPECT_EQ(HexText(ConvertToShiftJis("=?UTF-8?B?44GC?= \xE3\x81\x82")),
              HexText("=?UTF-8?B?44GC?= " + Sjis("あ")));
    // Option "m" alone is enough to decode the word.
    SetConverterOption("m");
    EXPECT_EQ(HexText(ConvertToShiftJis("=?UTF-8?B?44GC?=")), HexText(Sjis("あ")));
}

// The program's areas hold 511 bytes and the zero; a double-byte character that
// does not fit whole is left out.
TEST_F(JpConv, BoundsOutputWithoutSplittingACharacter) {
    // The word holds 300 groups of "44GC", each of which is あ, as in the table's UTF-8 label case.
    // That gives 600 CP932 bytes, far over the 511-byte area. Traces: 255 × 2 = 510 bytes, and a
    // 256th character would need 512. With "a" first, 1 + 510 = 511 exactly. With "ab" first, 2 +
    // 508 = 510, and one more character would make 512.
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
        // The array has 520 bytes but the size given is 512, so the 8 spare 'X' bytes at 512
        // expose any write past the stated size.
        ConvertToShiftJis(destination, 512, c.header.c_str());
        EXPECT_EQ(HexText(destination), HexText(c.expected)) << c.rule;
        EXPECT_EQ(std::string(destination + 512, 8), "XXXXXXXX") << c.rule;
        EXPECT_EQ(HexText(ConvertToShiftJis(c.header)), HexText(c.expected)) << c.rule;
    }
}

// Text cut by the area is the beginning of what the whole text converts to: the
// converter stops reading where the rest can no longer change what is shown, and
// must not stop earlier. Most texts here have something past the area that would
// change the reading of its beginning, or nearly so.
TEST_F(JpConv, AreaHoldsTheBeginningOfTheWholeConversion) {
    // These are the EUC-JP bytes of 日本, the same as in the table's raw EUC-JP case.
    const std::string eucNihon = "\xC6\xFC\xCB\xDC";
    const struct {
        const char* rule;
        std::string header;
    } cases[] = {
        {"plain beginning, ISO-2022-JP escape past the area", Repeat("a", 600) + "\x1B$BF|\x1B(B"},
        {"shift out at the start of ISO-2022-JP text", "\x0E" + Repeat("1", 600) + "\x1B(B"},
        {"shift in at the start of ISO-2022-JP text", "\x0F" + Repeat("1", 600) + "\x1B(B"},
        {"blanks after a word, then text", "=?UTF-8?B?44GC?=" + Repeat(" ", 600) + "x"},
        {"blanks between words", "=?UTF-8?B?44GC?=" + Repeat(" ", 600) + "=?EUC-JP?B?xvzL3A==?="},
        {"undecodable words after a word", "=?UTF-8?B?44GC?= " + Repeat("=?X-NONE?Q?ab?= ", 60)},
        {"raw UTF-8 with an invalid byte past the area", Repeat("\xE6\x97\xA5", 300) + "\xFF"},
        {"UTF-8 word with an invalid byte past the area",
         QWord("UTF-8", Repeat("\xE3\x81\x82", 400) + "\xFF")},
        {"EUC-JP labelled Greek: the label's reading fills the area, a byte past it fails",
         QWord("windows-1253", Repeat(eucNihon, 100) + "\xD2\xA1")},
        {"short: a byte valid in no code after a word", "=?UTF-8?B?44GC?= \x80 x"},
        {"long run of split groups", "=?UTF-8?B?4?= " + Repeat("=?UTF-8?B?4GC4?= ", 300)},
    };
    for (const auto& c : cases) {
        // The maximum size lets the string form convert the whole header with no area limit,
        // giving the reference result.
        const std::string whole =
            ConvertToShiftJis(c.header, std::numeric_limits<std::size_t>::max());
        // An empty reference would make both comparisons pass with empty output, so this stops the
        // case.
        ASSERT_GT(whole.size(), 0u) << c.rule;
        char destination[512];
        ConvertToShiftJis(destination, sizeof destination, c.header.c_str());
        // CutSjis gives the reference cut to the 511 bytes the area can hold.
        EXPECT_EQ(HexText(destination), HexText(CutSjis(whole, 511))) << c.rule;
        EXPECT_EQ(HexText(ConvertToShiftJis(c.header)), HexText(CutSjis(whole, 511))) << c.rule;
    }
    // The Greek reading of the EUC-JP bytes would fill the area; the text is EUC-JP.
    EXPECT_EQ(HexText(ConvertToShiftJis(cases[8].header)),
              HexText(Repeat(Sjis("日本"), 100) + Sjis("辧")));
    // All 600 blanks between the two words are dropped, so the whole header yields only three
    // characters.
    EXPECT_EQ(HexText(ConvertToShiftJis(cases[4].header)), HexText(Sjis("あ日本")));
}

// Code sets iconv knows that read the ASCII letters as ASCII.
const char* const kAsciiCodeSets[] = {
    "ISO-8859-1",   "ISO-8859-2",   "ISO-8859-3",   "ISO-8859-4",   "ISO-8859-5",
    "ISO-8859-6",   "ISO-8859-7",   "ISO-8859-8",   "ISO-8859-9",   "ISO-8859-10",
    "ISO-8859-11",  "ISO-8859-13",  "ISO-8859-14",  "ISO-8859-15",  "ISO-8859-16",
    "WINDOWS-1250", "WINDOWS-1251", "WINDOWS-1252", "WINDOWS-1253", "WINDOWS-1254",
    "WINDOWS-1255", "WINDOWS-1256", "WINDOWS-1257", "WINDOWS-1258", "KOI8-R",
    "KOI8-U",       "KOI8-T",       "IBM437",       "IBM850",       "IBM852",
    "IBM855",       "IBM857",       "IBM860",       "IBM861",       "IBM862",
    "IBM863",       "IBM865",       "IBM866",       "IBM869",       "MACINTOSH",
    "CP737",        "CP775",        "TIS-620",      "VISCII",       "GEORGIAN-PS",
    "ARMSCII-8",    "PT154",        "RK1048",       "MAC-UK",       "MAC-CENTRALEUROPE",
    "MACCYRILLIC",  "HP-ROMAN8",    "CP1125",       "BIG5",         "GBK",
    "EUC-KR",       "UHC",          "BIG5-HKSCS",   "EUC-TW",       "CP949",
};

// The counters grow over the whole process, so the cost of one conversion is the difference
// between readings taken before and after it.
ConversionCost CostOf(const std::string& header, std::string& converted) {
    const ConversionCost before = ConversionCostSoFar();
    converted = ConvertToShiftJis(header);
    const ConversionCost after = ConversionCostSoFar();
    return {after.descriptorsOpened - before.descriptorsOpened,
            after.bytesDecoded - before.bytesDecoded};
}

// A subject of 4 MB whose words name 40 code sets in turn: each code set is opened
// once and kept, and nothing past the area is decoded.
TEST_F(JpConv, ManyCodeSetsInAHugeHeaderCostLittle) {
    // If the iconv in use lacked one of these code sets, the counts below would mean something
    // else, so the test stops here instead.
    for (const char* name : kAsciiCodeSets)
        ASSERT_TRUE(IsConvertibleCharset(name)) << name;
    std::string header;
    std::string shown;
    // Only the first 40 code sets are used, in turn, with letters cycling a to z. The blanks
    // between adjacent words are dropped, so the shown text is just the first 511 letters.
    for (std::size_t k = 0; header.size() < 4 * 1024 * 1024; ++k) {
        const char letter = static_cast<char>('a' + k % 26);
        header += std::string("=?") + kAsciiCodeSets[k % 40] + "?Q?" + letter + "?= ";
        if (shown.size() < 511)
            shown += letter;
    }
    std::string converted;
    ConversionCost cost = CostOf(header, converted);
    EXPECT_EQ(converted, shown);
    // The first call may open fewer than 40, because descriptors kept from earlier tests in the
    // process are not counted again.
    EXPECT_LE(cost.descriptorsOpened, 40u);
    // Each Q word decodes one byte, so 511 decoded bytes is exactly what fills the area.
    EXPECT_LE(cost.bytesDecoded, 511u);
    // The same code sets again: all of them still open.
    cost = CostOf(header, converted);
    EXPECT_EQ(converted, shown);
    // Zero here shows that the descriptors opened by the first call are kept between calls.
    EXPECT_EQ(cost.descriptorsOpened, 0u);
}

// Words that show nothing never fill the area, so the whole header is read: each
// code set is still opened once at most, and no more than 48 per header.
TEST_F(JpConv, EmptyWordsOfManyCodeSetsOpenEachOnce) {
    std::string header;
    for (std::size_t k = 0; header.size() < 1024 * 1024; ++k)
        header += std::string("=?") + kAsciiCodeSets[k % 40] + "?B?" + "?= ";
    std::string converted;
    EXPECT_LE(CostOf(header, converted).descriptorsOpened, 40u);
    EXPECT_EQ(converted, " ");

    header.clear();
    std::string beyond;
    for (std::size_t k = 0; k < std::size(kAsciiCodeSets); ++k) {
        const std::string word = std::string("=?") + kAsciiCodeSets[k] + "?Q?" + "?=";
        header += word + " ";
        // From the 49th code set in a header on, words stay as written and count as text, so the
        // blanks on both sides of them are kept. For example, between the last word of one
        // repetition and the 49th word of the next, the 48 words in between show nothing, which
        // leaves two blanks.
        if (k >= 48)
            beyond += " " + word;
    }
    beyond += " ";
    // The text spans 60 code sets repeated 1000 times, yet the opening count stays within the 48
    // allowed per header.
    EXPECT_LE(CostOf(Repeat(header, 1000), converted).descriptorsOpened, 48u);
    EXPECT_EQ(converted, CutSjis(Repeat(beyond, 1000), 511));
}

// Each call traces one area size. Size 0 writes nothing. Size 1 holds only the zero. Size 2 cannot
// hold あ's two bytes plus the zero, so it gets just the zero. Size 3 holds あ and the zero. A null
// header gives an empty string.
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
