// The preview's decoding of hostile input, code sets and header words.
#include "preview_fixture.h"

namespace {

using namespace preview_test;

// Each level first opens the boundary declared by the level before it. It then adds a text part,
// then a part declaring the next boundary. No closing delimiter is ever written, so the message
// ends inside the deepest multipart. With 2 levels: b0 holds "level 0" and a multipart on b1, b1
// holds "level 1" and a multipart on b2, and b2 is declared but never opened.
std::string DeeplyNested(int levels) {
    std::string message = "Subject: deep\nContent-Type: multipart/mixed; boundary=b0\n\n";
    for (int i = 0; i < levels; ++i) {
        const std::string b = "b" + std::to_string(i);
        message += "--" + b + "\nContent-Type: text/plain\n\nlevel " + std::to_string(i) + "\n";
        message += "--" + b + "\nContent-Type: multipart/mixed; boundary=b" +
                   std::to_string(i + 1) + "\n\n";
    }
    return message;
}

// Builds parts application/octet-stream parts on the single boundary p, each with a four-character
// base64 body, closed by --p--. With 10000 parts, the case expects the attachment list to stop at
// exactly kPreviewAttachments and the text to end with the cut line.
std::string ManyParts(int parts) {
    std::string message = "Subject: many\nContent-Type: multipart/mixed; boundary=p\n\n";
    for (int i = 0; i < parts; ++i)
        message += "--p\nContent-Type: application/octet-stream\n\nAA==\n";
    return message + "--p--\n";
}

// Builds levels headers, each declaring a message/rfc822 body whose content is the next header,
// down to a plain message with the subject "inner". The case expects the outermost subject "level"
// and exactly one attachment listed.
std::string NestedMessages(int levels) {
    std::string message;
    for (int i = 0; i < levels; ++i)
        message += "Subject: level\nContent-Type: message/rfc822\n\n";
    return message + "Subject: inner\n\ntext\n";
}

// The subject is 4096 bytes in 0x80–0xFF, stepping by 37 modulo 128. The body is labelled UTF-8
// and holds 65536 bytes of (i * 131) % 256. Because 131 is odd, every run of 256 bytes holds each
// byte value exactly once, including zero. Because 37 and 128 share no factor, the subject
// likewise cycles through all 128 high bytes.
std::string EightBitGarbage() {
    std::string bytes = "Subject: ";
    for (int i = 0; i < 4096; ++i)
        bytes += static_cast<char>(0x80 + (i * 37) % 128);
    bytes += "\nContent-Type: text/plain; charset=utf-8\n\n";
    for (int i = 0; i < 65536; ++i)
        bytes += static_cast<char>((i * 131) % 256);
    return bytes;
}

// Unlike MessageCase, this checks only parts of the result: the subject when one is given, a
// prefix of the text, whether the cut line ends the text, and the exact attachment count. That is
// enough for inputs whose full output is not specified.
struct HostileCase {
    const char* rule;
    std::string message;
    bool cut;
    std::optional<std::string> subject; // exactly this, when given
    std::string textStart;              // the text begins so
    bool endsCut;                       // the text ends with the cut line
    std::size_t attachments;            // this many listed
};

// Worked example for the early-ending base64 case. Its 21 UTF-8 bytes encode to 28 characters, of
// which 10 are kept. The first 8 give 6 bytes, two whole characters, and the last 2 give one byte
// of a third, which the expected "こん" leaves out. The 10 MB header case expects the subject cut to
// exactly kPreviewFieldBytes and also expects the cut line at the end of the short text. The
// zero-byte case passes an explicit length so the string keeps the embedded zeros; building from
// the bare literal would stop at the first one.
const HostileCase kHostileCases[] = {
    {"empty input", "", false, "", "", false, 0},
    {"no header at all: the bytes are the text", "just some text\nsecond line\n", false, "",
     "just some text\nsecond line", false, 0},
    {"a header without the empty line or a body", "Subject: only", false, "only", "", false, 0},
    {"broken boundary: the declared one never comes, the body is shown as it is",
     "Subject: broken\nContent-Type: multipart/mixed; boundary=X\n\n"
     "--Y\nContent-Type: text/plain\n\nhello\n--Y--\n",
     false, "broken", "--Y\nContent-Type: text/plain\n\nhello", false, 0},
    {"multipart without a boundary", "Subject: nob\nContent-Type: multipart/mixed\n\nhello\n",
     false, "nob", "hello", false, 0},
    {"a base64 part that ends early, mid-character",
     "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n" +
         Base64("こんにちは世界").substr(0, 10) + "\n",
     false, "", "こん", false, 0},
    {"base64 with bytes outside its alphabet",
     "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n44GT!!44KT*\n",
     false, "", "こん", false, 0},
    {"a charset label that would change iconv's behaviour is judged like none",
     "Content-Type: text/plain; charset=\"UTF-8//TRANSLIT\"\n\n日本語\n", false, "", "日本語",
     false, 0},
    {"an encoded word of an unknown code set is judged",
     "Subject: =?x-unknown?B?5pel5pys?=\n\ntext\n", false, "日本", "text", false, 0},
    {"an ISO-2022-JP escape left open at the end of the text",
     "Content-Type: text/plain; charset=ISO-2022-JP\n\n\x1B$B$3$s", false, "", "こん", false, 0},
    {"a 10 MB single line", "Subject: big\n\n" + std::string(10'000'000, 'a') + "\n", false, "big",
     "aaaaaaaa", true, 0},
    {"a 10 MB header line", "Subject: " + std::string(10'000'000, 'a') + "\n\ntext\n", false,
     std::string(kPreviewFieldBytes, 'a'), "", true, 0},
    {"deeply nested multiparts", DeeplyNested(10000), false, "deep", "level 0\nlevel 1\nlevel 2",
     true, 0},
    {"ten thousand parts", ManyParts(10000), false, "many", "", true, kPreviewAttachments},
    {"messages nested in messages", NestedMessages(10000), false, "level", "", true, 1},
    {"HTML nested thousands deep",
     "Content-Type: text/html\n\n" + Repeat("<table><tr><td>x", 20000) + "\n", false, "", "x", true,
     0},
    {"a style sheet of 50,000 rules over 1,000 paragraphs",
     "Content-Type: text/html\n\n<style>" + Repeat("p { color: red }", 50000) + "</style>" +
         Repeat("<p>x</p>", 1000) + "\n",
     false, "", "x\nx\nx", true, 0},
    {"table rows spanning 30,000 columns each",
     "Content-Type: text/html\n\n<table>" + Repeat("<tr><td title='>' COLSPAN=\"30000\">y", 500) +
         "</table>\n",
     false, "", "y\ny\ny", true, 0},
    {"zero bytes in the header and the text", std::string("Subject: a\0b\n\nte\0xt\n", 19), false,
     "a", "text", false, 0},
    {"8-bit bytes in the media type that names a file",
     "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: "
     "image/p\xF6\xBCng\n\nx\n--b--\n",
     false, "", "", false, 1},
    {"8-bit garbage everywhere", EightBitGarbage(), false, std::nullopt, "", false, 0},
};

// Lets a failing case print its rule instead of the struct's bytes.
void PrintTo(const HostileCase& c, std::ostream* out) {
    *out << c.rule;
}

class HostileCases : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileCases, ShowWhatCanBeShownWithinBounds) {
    const HostileCase& c = GetParam();
    // The message was already built when kHostileCases was initialised, so the measured time
    // covers only DecodePreview.
    const auto start = std::chrono::steady_clock::now();
    const MessagePreview preview = DecodePreview(c.message, c.cut);
    // Each takes some milliseconds; a path whose cost grows with the square of the
    // input, or worse, takes minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ExpectWithinBounds(preview);
    // The subject is checked only when given; the 8-bit garbage case leaves it unset, so any
    // subject passes there.
    if (c.subject) {
        EXPECT_EQ(preview.subject, *c.subject);
    }
    // The text is compared by a prefix as long as textStart, so an empty textStart accepts any
    // text. The message streamed on failure is limited to 200 bytes so that a 10 MB text cannot
    // flood the log.
    EXPECT_EQ(preview.text.substr(0, c.textStart.size()), c.textStart)
        << preview.text.substr(0, 200);
    // This is checked both ways: a case with endsCut false fails if the cut line appears.
    EXPECT_EQ(preview.text.ends_with(kPreviewCutLine), c.endsCut) << preview.text.substr(0, 200);
    // Exact count, so for ten thousand parts the list must stop precisely at kPreviewAttachments.
    EXPECT_EQ(preview.attachments.size(), c.attachments);
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostileCases, ::testing::ValuesIn(kHostileCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// Only a plain, non-negative decimal that fits in int64 is expected to become declaredSize. Thus 0
// counts, while -1, the 20-digit value beyond INT64_MAX, and 12kB give nullopt.
// 9223372036854775807, which is INT64_MAX itself, is kept.
TEST(MessagePreview, DeclaredSizeOnlyWhenItIsOne) {
    const MessagePreview preview = DecodePreview(
        "Content-Type: multipart/mixed; boundary=s\n\n"
        "--s\nContent-Disposition: attachment; filename=a; size=0\n\nx\n"
        "--s\nContent-Disposition: attachment; filename=b; size=-1\n\nx\n"
        "--s\nContent-Disposition: attachment; filename=c; size=99999999999999999999\n\nx\n"
        "--s\nContent-Disposition: attachment; filename=d; size=12kB\n\nx\n"
        "--s\nContent-Disposition: attachment; filename=e; size=9223372036854775807\n\nx\n"
        "--s--\n",
        false);
    // Stops the test before the indexing below if fewer than five attachments were listed.
    ASSERT_EQ(preview.attachments.size(), 5u);
    EXPECT_EQ(preview.attachments[0].declaredSize, 0);
    EXPECT_EQ(preview.attachments[1].declaredSize, std::nullopt);
    EXPECT_EQ(preview.attachments[2].declaredSize, std::nullopt);
    EXPECT_EQ(preview.attachments[3].declaredSize, std::nullopt);
    EXPECT_EQ(preview.attachments[4].declaredSize, INT64_C(9223372036854775807));
}

// HTML names files for backgrounds, images and style sheets, and Qt reads local files
// for them unless told otherwise: a message must not make the program read any. The
// file is a FIFO, whose writer is let go by the first reader: Qt, if it read it.
TEST(MessagePreview, HtmlReadsNoFileItNames) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string fifo = dir.filePath("named").toStdString();
    // Opening a FIFO for writing blocks until some process opens it for reading, so the writer
    // thread learns exactly when the first reader appears.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // This is set only by the test's own release step, which tells the writer whether the reader
    // that let it go was the preview.
    std::atomic<bool> released{false};
    bool readByPreview = false;
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY); // waits for a reader
        // This runs once a reader has opened the FIFO. If released is still false, the reader came
        // while DecodePreview ran. The plain bool is read only after join, which orders this write
        // before that read.
        readByPreview = !released.load();
        if (fd >= 0)
            ::close(fd);
    });
    QStringList asked;
    // Every URL the document asks for is recorded and answered with an empty QVariant. A request
    // is therefore caught even if it would not have opened the file.
    QTextDocument::setDefaultResourceProvider([&asked](const QUrl& url) {
        asked << url.toString();
        return QVariant();
    });

    // Every F below is replaced with the FIFO's path. The path then appears as a linked style
    // sheet, an @import, a CSS background image, body and table background attributes, and an
    // image source.
    const std::string html = "<html><head><link rel=\"stylesheet\" href=\"F\">"
                             "<style>@import url(\"F\"); p { background-image: url(F) }</style>"
                             "</head><body background=\"F\"><table background=\"F\"><tr><td>a"
                             "</td></tr></table><p>b<img src=\"F\"></p></body></html>\n";
    std::string message = "Content-Type: text/html\n\n";
    for (const char c : html)
        message += c == 'F' ? fifo : std::string(1, c);
    const MessagePreview preview = DecodePreview(message, false);

    // The provider is reset before leaving, because it captures the local list asked, which goes
    // out of scope when this test returns.
    QTextDocument::setDefaultResourceProvider(nullptr);
    // This must be set before the test's own open, so the writer can tell that reader from the
    // preview.
    released = true;
    // O_NONBLOCK lets this read-side open return at once. If the preview never opened the FIFO,
    // this open releases the blocked writer, so join cannot hang.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    ::close(reader);
    EXPECT_FALSE(readByPreview);
    EXPECT_TRUE(asked.isEmpty()) << asked.join(", ").toStdString();
    // The table cell and the paragraph still give their text, with the image and backgrounds
    // contributing nothing.
    EXPECT_EQ(preview.text, "a\n\nb");
}

// A header naming code sets by the thousand opens a bounded number of iconv
// descriptors, whatever their names and however often they come back.
TEST(MessagePreview, ManyCodeSetsOpenFewDescriptors) {
    std::string subject;
    for (int i = 0; i < 20000; ++i) {
        // n cycles through 0–299, so each of the 300 labels comes back about 66 times over 20000
        // words. For example, n = 0 gives ISO-8859-1, n = 1 gives IBM201, n = 2 gives X-NONE-2,
        // and n = 3 gives ISO-8859-4. Since n % 15 is then 0, 3, 6, 9 or 12, there are only five
        // ISO names, against 100 IBM names and 100 X-NONE names.
        const int n = i % 300;
        const std::string label = n % 3 == 0   ? "ISO-8859-" + std::to_string(1 + n % 15)
                                  : n % 3 == 1 ? "IBM" + std::to_string(200 + n)
                                               : "X-NONE-" + std::to_string(n);
        // Each encoded word holds just "a" in Q encoding, followed by a plain " b ". Between a
        // word and plain text the blanks must stay.
        subject += "=?" + label + "?Q?a?= b ";
    }
    // The counter is cumulative for the process, so only the difference across this one call is
    // measured.
    const std::size_t before = ConversionCostSoFar().descriptorsOpened;
    const MessagePreview preview = DecodePreview("Subject: " + subject + "\n\ntext\n", false);
    // The limit is a small fixed allowance over kMaxLabelledCodeSets, which does not grow with the
    // 20000 words or the 205 distinct labels.
    EXPECT_LE(ConversionCostSoFar().descriptorsOpened - before,
              UnicodeDecoder::kMaxLabelledCodeSets + 4);
    EXPECT_EQ(preview.subject.substr(0, 8), "a b a b ");
    ExpectWithinBounds(preview);
}

// One Japanese text in each code, read under its own label, a wrong one, none, and one
// naming nothing: ISO-2022-JP, CP932 and EUC-JP hold the NEC character too.
struct TextCase {
    const char* rule;
    std::string bytes;
    std::string label;
    std::string expected;
};

const std::string kJis = "\x1B$B2q5D-!\x1B(B"; // 会議①
// The literal is split into two because, written as one, \x8B followed by c would be read as a
// single longer hex escape.
const std::string kCp932 = "\x89\xEF\x8B"
                           "c\x87\x40";                  // 会議①
const std::string kEucJpMs = "\xB2\xF1\xB5\xC4\xAD\xA1"; // 会議①

// Across these cases a wrong label is expected to give way to what the bytes are. A bad byte in
// mid-text becomes 〓. An incomplete character at the very end is dropped without a mark, as with
// the lone lead byte 0x87 after kCp932. A trailing Shift_JIS character under an ISO-2022-JP label
// is expected whole, not as a cut one.
const TextCase kTextCases[] = {
    {"ISO-2022-JP with its Windows characters", kJis, "ISO-2022-JP", "会議①"},
    {"Shift_JIS is read as CP932", kCp932, "Shift_JIS", "会議①"},
    {"EUC-JP is read as Windows' EUC-JP", kEucJpMs, "euc-jp", "会議①"},
    {"UTF-8 keeps what CP932 cannot hold", "会議😀", "UTF-8", "会議😀"},
    {"unlabelled ISO-2022-JP", kJis, "", "会議①"},
    {"unlabelled CP932", kCp932, "", "会議①"},
    {"unlabelled EUC-JP", kEucJpMs, "", "会議①"},
    {"unlabelled UTF-8", "会議😀", "", "会議😀"},
    {"CP932 labelled ISO-2022-JP", kCp932, "ISO-2022-JP", "会議①"},
    {"CP932 labelled UTF-8", kCp932, "utf-8", "会議①"},
    {"ISO-2022-JP labelled US-ASCII", kJis, "us-ascii", "会議①"},
    {"ISO-2022-JP labelled UTF-8", kJis, "UTF-8", "会議①"},
    {"a label naming nothing known", kEucJpMs, "x-no-such-code", "会議①"},
    {"a label iconv would take as an option", "会議", "UTF-8//IGNORE", "会議"},
    {"a label without Japanese: Latin-1", "caf\xE9", "ISO-8859-1", "café"},
    {"an invalid byte in the middle is marked", "会\xFF議", "UTF-8", "会〓議"},
    {"a UTF-8 character cut off at the end", "会議\xE3\x81", "UTF-8", "会議"},
    {"an unlabelled UTF-8 character cut off at the end", "会議\xE3\x81", "", "会議"},
    {"a CP932 character cut off at the end", kCp932 + "\x87", "Shift_JIS", "会議①"},
    {"an ISO-2022-JP character cut off at the end", "\x1B$B2q5D-", "ISO-2022-JP", "会議"},
    {"a Shift_JIS character at the end of text labelled ISO-2022-JP is no cut one",
     "Re: " + Sjis("あ"), "ISO-2022-JP", "Re: あ"},
    {"zero bytes are left out", std::string("a\0b", 3), "", "ab"},
};

void PrintTo(const TextCase& c, std::ostream* out) {
    *out << c.rule;
}

class TextCases : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextCases, DecodeToUnicode) {
    const TextCase& c = GetParam();
    // A fresh decoder for each case, so no state carries over from another case.
    UnicodeDecoder decoder;
    const std::string text = decoder.Text(c.bytes, c.label);
    // Both sides are compared as hex so that a mismatch shows the exact bytes. The decoded text is
    // also streamed as it is.
    EXPECT_EQ(HexText(text), HexText(c.expected)) << text;
}

INSTANTIATE_TEST_SUITE_P(Codes, TextCases, ::testing::ValuesIn(kTextCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

struct HeaderCase {
    const char* rule;
    std::string value;
    std::string expected;
};

// Encoded words follow RFC 2047: blanks between two adjacent encoded words are dropped, while
// blanks between a word and plain text stay. In the split-character case, the bytes E4 BC from one
// word must be joined with 9A from the next before conversion, even though the two labels differ
// in letter case.
const HeaderCase kHeaderCases[] = {
    {"ISO-2022-JP word with Windows characters", "=?ISO-2022-JP?B?GyRCLSEtahsoQg==?=", "①㈱"},
    {"adjacent words of one code set: the blanks between go",
     "=?UTF-8?B?5Lya?= =?UTF-8?B?6K2w?=", "会議"},
    {"a character split across words comes out whole", "=?UTF-8?Q?=E4=BC?=\t=?utf-8?Q?=9A?=", "会"},
    {"blanks between a word and text stay", "=?UTF-8?B?5Lya?= x =?UTF-8?B?6K2w?=", "会 x 議"},
    {"words of two code sets", "=?ISO-2022-JP?B?GyRCMnE1RBsoQg==?= =?UTF-8?B?8J+OiQ==?=", "会議🎉"},
    {"raw Shift_JIS", Sjis("山田") + " <a@example.jp>", "山田 <a@example.jp>"},
    {"raw EUC-JP", "\xC6\xFC\xCB\xDC\xB8\xEC", "日本語"},
    {"raw ISO-2022-JP", kJis + " memo", "会議① memo"},
    {"raw UTF-8", "会議🎉", "会議🎉"},
    {"a word of an unknown code set is judged", "=?x-unknown?B?5Lya6K2w?=", "会議"},
    {"a word that cannot be decoded stays as written",
     "=?UTF-8?B?***?= =?UTF-8?X?a?=", "=?UTF-8?B?***?= =?UTF-8?X?a?="},
};

void PrintTo(const HeaderCase& c, std::ostream* out) {
    *out << c.rule;
}

class HeaderCases : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderCases, DecodeToUnicode) {
    const HeaderCase& c = GetParam();
    UnicodeDecoder decoder;
    const std::string text = decoder.Header(c.value);
    EXPECT_EQ(HexText(text), HexText(c.expected)) << text;
}

INSTANTIATE_TEST_SUITE_P(Fields, HeaderCases, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

} // namespace
