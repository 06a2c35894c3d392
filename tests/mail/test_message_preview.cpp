/*
 * Checks that DecodePreview turns whole, realistic Japanese mail messages into exactly the preview
 * each one should give: sender, recipients, copies, date, subject, body text and attachment list.
 * Each entry of kMessageCases pairs a raw message and a cut flag with the MessagePreview it must
 * produce. The parameterised test decodes every message twice, once as written with LF line ends
 * and once converted by WithCrLf. Each time it compares both sides through Shown and then checks
 * the result with ExpectWithinBounds.
 */
#include "preview_fixture.h"

namespace {

using namespace preview_test;

// ISO-2022-JP bytes: each line opens with ESC $ B to enter JIS X 0208 and closes with ESC ( B to
// return to ASCII before its LF. Several cases below use it as a body and expect the same two
// decoded lines from it.
const std::string kJisGreeting = "\x1B$B$*@$OC$K$J$C$F$*$j$^$9!#\x1B(B\n"
                                 "\x1B$B;3ED$G$9!#\x1B(B\n";
// ①会議は㈱山田で行います。
const std::string kJisNec = "\x1B$B-!2q5D$O-j;3ED$G9T$$$^$9!#\x1B(B\n";

// One end-to-end case. rule names the case in failure output through PrintTo, message is the raw
// input, and expected is the complete preview it must equal.
struct MessageCase {
    const char* rule;
    std::string message;
    // This is passed as DecodePreview's second argument. Only the truncation case sets it, and
    // that case's expected text ends with the cut line.
    bool cut;
    // The fields are listed in the order the cases fill them: sender, To, Cc, date, subject, text,
    // then attachments as a name with an optional declared size. An empty string means that header
    // is absent.
    MessagePreview expected;
};

// Worked example for the cut case. "A" plus 60 copies of "あ" is 181 UTF-8 bytes. Keeping 77 base64
// characters gives 19 full groups, which is 57 bytes, and one leftover character that makes no
// byte. 57 bytes are "A", 18 whole three-byte characters (54 bytes) and 2 bytes of the 19th, so
// the expected text stops after 18 and adds the cut line. In the quoted-printable case, every "="
// line end is a soft break that falls inside a UTF-8 sequence, so the bytes must be joined before
// decoding.
const MessageCase kMessageCases[] = {
    {"ISO-2022-JP text, encoded sender and subject",
     "From: =?ISO-2022-JP?B?GyRCOzNFREJATzobKEI=?= <yamada@example.jp>\n"
     "To: suzuki@example.jp\n"
     "Date: Mon, 1 Apr 2024 09:00:00 +0900\n"
     "Subject: =?ISO-2022-JP?B?GyRCMnE1RCROJDQwRkZiGyhC?=\n"
     "MIME-Version: 1.0\n"
     "Content-Type: text/plain; charset=ISO-2022-JP\n"
     "Content-Transfer-Encoding: 7bit\n"
     "\n" +
         kJisGreeting,
     false,
     {"山田太郎 <yamada@example.jp>",
      "suzuki@example.jp",
      "",
      "Mon, 1 Apr 2024 09:00:00 +0900",
      "会議のご案内",
      "お世話になっております。\n山田です。",
      {}}},

    {"multipart/alternative in UTF-8 shows the text/plain part, emoji as themselves",
     "From: Sato <sato@example.jp>\n"
     "To: a@example.jp,\n"
     " b@example.jp\n"
     "Cc: =?UTF-8?B?5L2Q6Jek?= <sato2@example.jp>\n"
     "Subject: =?UTF-8?B?44GK56Wd44GE8J+OiQ==?=\n"
     "MIME-Version: 1.0\n"
     "Content-Type: multipart/alternative; boundary=\"alt\"\n"
     "\n"
     "--alt\n"
     "Content-Type: text/plain; charset=UTF-8\n"
     "Content-Transfer-Encoding: base64\n"
     "\n" +
         Base64("おめでとう🎉\n来週会いましょう。\n") +
         "--alt\n"
         "Content-Type: text/html; charset=UTF-8\n"
         "\n"
         "<p>the HTML version</p>\n"
         "--alt--\n",
     false,
     {"Sato <sato@example.jp>",
      "a@example.jp, b@example.jp",
      "佐藤 <sato2@example.jp>",
      "",
      "お祝い🎉",
      "おめでとう🎉\n来週会いましょう。",
      {}}},

    {"HTML alone in Shift_JIS is shown as its text",
     "Subject: html\n"
     "MIME-Version: 1.0\n"
     "Content-Type: text/html; charset=Shift_JIS\n"
     "Content-Transfer-Encoding: 8bit\n"
     "\n" +
         Sjis("<html><head><title>題名</title><style>p { color: red }</style></head>\n"
              "<body><p>日本語のＨＴＭＬです</p>\n"
              "<p>二行目&amp;<b>太字</b><br>改行①<img src=\"cid:logo\"></p></body></html>\n"),
     false,
     {"", "", "", "", "html", "日本語のＨＴＭＬです\n二行目&太字\n改行①", {}}},

    {"base64 ISO-2022-JP keeps Windows' NEC characters",
     "Subject: =?ISO-2022-JP?B?GyRCLSEtahsoQg==?=\n"
     "MIME-Version: 1.0\n"
     "Content-Type: text/plain; charset=\"iso-2022-jp\"\n"
     "Content-Transfer-Encoding: base64\n"
     "\n" +
         Base64(kJisNec),
     false,
     {"", "", "", "", "①㈱", "①会議は㈱山田で行います。", {}}},

    {"quoted-printable UTF-8 with soft breaks inside characters",
     "Subject: qp\n"
     "Content-Type: text/plain; charset=utf-8\n"
     "Content-Transfer-Encoding: quoted-printable\n"
     "\n"
     "=E3=81=93=E3=82=8C=E3=81=AF=E9=95=B7=E3=81=84=E8=A1=8C=E3=81=A7=E3=81=99=E3=\n"
     "=80=82=E9=80=94=E4=B8=AD=E3=81=A7=E3=82=BD=E3=83=95=E3=83=88=E6=94=B9=E8=A1=\n"
     "=8C=E3=81=95=E3=82=8C=E3=81=BE=E3=81=99=E3=80=82a=3Db\n",
     false,
     {"", "", "", "", "qp", "これは長い行です。途中でソフト改行されます。a=b", {}}},

    {"attachments: RFC 2231 and RFC 2047 names in Japanese, declared size",
     "Subject: files\n"
     "MIME-Version: 1.0\n"
     "Content-Type: multipart/mixed; boundary=\"mix\"\n"
     "\n"
     "This is a multi-part message in MIME format.\n"
     "--mix\n"
     "Content-Type: text/plain; charset=ISO-2022-JP\n"
     "\n" +
         kJisGreeting +
         "--mix\n"
         "Content-Type: application/pdf\n"
         "Content-Disposition: attachment; filename*=UTF-8''%E8%B3%87%E6%96%99.pdf;\n"
         " size=12345\n"
         "Content-Transfer-Encoding: base64\n"
         "\n"
         "JVBERi0xLjQK\n"
         "--mix\n"
         "Content-Type: application/vnd.ms-excel;\n"
         " name=\"=?ISO-2022-JP?B?GyRCLSE4K0BRPXEbKEIueGxz?=\"\n"
         "Content-Disposition: attachment\n"
         "\n"
         "0M8R4KGxGuE=\n"
         "--mix\n"
         "Content-Type: text/plain; charset=ISO-2022-JP\n"
         "Content-Disposition: attachment;\n"
         " filename*0*=ISO-2022-JP''%1B%24B%2D%21;\n"
         " filename*1*=%3BqNA%1B%28B.txt\n"
         "\n"
         "memo\n"
         "--mix--\n",
     false,
     {"",
      "",
      "",
      "",
      "files",
      "お世話になっております。\n山田です。",
      {{"資料.pdf", 12345}, {"①見積書.xls", std::nullopt}, {"①資料.txt", std::nullopt}}}},

    {"cut: the text ends with the line saying so, a character cut by the reader is left out",
     "Subject: long\n"
     "Content-Type: multipart/mixed; boundary=b\n"
     "\n"
     "--b\n"
     "Content-Type: text/plain; charset=UTF-8\n"
     "Content-Transfer-Encoding: base64\n"
     "\n" +
         Base64("A" + Repeat("あ", 60)).substr(0, 77),
     true,
     {"", "", "", "", "long", "A" + Repeat("あ", 18) + "\n（以下省略）", {}}},

    {"mixed holding alternative and a file: the plain text and the file",
     "Subject: nested\n"
     "Content-Type: multipart/mixed; boundary=outer\n"
     "\n"
     "--outer\n"
     "Content-Type: multipart/alternative; boundary=inner\n"
     "\n"
     "--inner\n"
     "Content-Type: text/plain; charset=ISO-2022-JP\n"
     "\n" +
         kJisGreeting +
         "--inner\n"
         "Content-Type: text/html; charset=ISO-2022-JP\n"
         "\n"
         "<p>html</p>\n"
         "--inner--\n"
         "--outer\n"
         "Content-Type: image/png\n"
         "Content-Disposition: inline; filename=\"photo.png\"\n"
         "Content-Transfer-Encoding: base64\n"
         "\n"
         "iVBORw0KGgo=\n"
         "--outer--\n",
     false,
     {"",
      "",
      "",
      "",
      "nested",
      "お世話になっております。\n山田です。",
      {{"photo.png", std::nullopt}}}},

    {"not MIME: raw ISO-2022-JP body, raw Shift_JIS sender",
     "From: " + Sjis("山田") + " <yamada@example.jp>\n" + "Subject: old mailer\n" + "\n" +
         kJisGreeting,
     false,
     {"山田 <yamada@example.jp>",
      "",
      "",
      "",
      "old mailer",
      "お世話になっております。\n山田です。",
      {}}},

    {"a label that does not fit the bytes: Shift_JIS labelled ISO-2022-JP",
     "Content-Type: text/plain; charset=ISO-2022-JP\n"
     "Content-Transfer-Encoding: 8bit\n"
     "\n" +
         Sjis("お世話になっております。①\n"),
     false,
     {"", "", "", "", "", "お世話になっております。①", {}}},

    {"a label naming nothing known: EUC-JP judged from the bytes",
     "Content-Type: text/plain; charset=x-no-such-code\n"
     "\n"
     "\xC6\xFC\xCB\xDC\xB8\xEC\xA4\xC7\xA4\xB9\n",
     false,
     {"", "", "", "", "", "日本語です", {}}},

    {"a forwarded message is an attachment named by its subject",
     "Subject: fwd\n"
     "Content-Type: multipart/mixed; boundary=f\n"
     "\n"
     "--f\n"
     "Content-Type: text/plain\n"
     "\n"
     "see below\n"
     "--f\n"
     "Content-Type: message/rfc822\n"
     "\n"
     "Subject: =?UTF-8?B?6Lui6YCBOiDorbDkuovpjLI=?=\n"
     "\n"
     "inner text\n"
     "--f--\n",
     false,
     {"", "", "", "", "fwd", "see below", {{"転送: 議事録", std::nullopt}}}},

    {"inline text parts around an image are shown in order; an unnamed file by its type",
     "Content-Type: multipart/mixed; boundary=m\n"
     "\n"
     "--m\n"
     "Content-Type: text/plain; charset=utf-8\n"
     "\n"
     "前半\n"
     "--m\n"
     "Content-Type: image/jpeg\n"
     "Content-Disposition: inline\n"
     "\n"
     "/9j/4AAQ\n"
     "--m\n"
     "Content-Type: text/plain; charset=utf-8\n"
     "\n"
     "後半\n"
     "--m--\n",
     false,
     {"", "", "", "", "", "前半\n後半", {{"image/jpeg", std::nullopt}}}},
};

// gtest finds this overload by argument-dependent lookup in the same namespace as MessageCase. A
// failing case then prints its rule, not a raw byte dump of the struct.
void PrintTo(const MessageCase& c, std::ostream* out) {
    *out << c.rule;
}

class MessageCases : public ::testing::TestWithParam<MessageCase> {};

TEST_P(MessageCases, ShowsExactlyThis) {
    const MessageCase& c = GetParam();
    // Every message must give the same preview whether its lines end in LF or in CR LF. The
    // expected value is shared by both runs, so a difference in either run fails.
    for (const bool crlf : {false, true}) {
        SCOPED_TRACE(crlf ? "CR LF line ends" : "LF line ends");
        const MessagePreview preview = DecodePreview(crlf ? WithCrLf(c.message) : c.message, c.cut);
        // Both sides go through the same Shown rendering, so a mismatch is reported in that
        // readable form and not as raw structs.
        EXPECT_EQ(Shown(preview), Shown(c.expected));
        // Bounds are checked even when the content matches the expected value exactly.
        ExpectWithinBounds(preview);
    }
}

// Tests are named case0, case1 and so on by index, because gtest test names may hold only letters,
// digits and underscores, and the rule strings contain other characters. PrintTo still shows the
// readable rule.
INSTANTIATE_TEST_SUITE_P(RealWorld, MessageCases, ::testing::ValuesIn(kMessageCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

} // namespace
