// Servers that misbehave on purpose, through the real check run: each failure ends
// with the run's own message, a usable window and memory held to the bounds, and
// the next check against a server that behaves works. Mailboxes that are only
// large, not malformed, are listed whole within the same bounds.
#include "run_fixture.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>

namespace {

// Replaces the reply to one command ("" for the greeting) on the first connection only,
// so the next check meets a server that behaves.
Pop3ScriptServer::Hook OnFirstConnection(std::string command, Reply reply) {
    return [command, reply](int connection, const std::string& sent) -> std::optional<Reply> {
        if (connection == 0 && sent == command)
            return reply;
        return std::nullopt;
    };
}

Reply Endless(std::string first, std::string repeat) {
    Reply reply{std::move(first)};
    reply.repeat = std::move(repeat);
    // Far beyond every bound; then silence, which only the read time-out ends.
    reply.repeatLimit = 16u << 20;
    return reply;
}

std::string Garbage() {
    std::mt19937 random(9);
    std::string bytes(8192, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xFF);
    return bytes;
}

const std::string kFiller = "X-Filler: " + std::string(990, 'f') + "\r\n";
// What may wait in the receive buffer at once: the kept part of one line, the
// lines read ahead and one receive piece.
constexpr std::size_t kBufferBound =
    TSocketTransport::kDefaultMaxLineLength + 2 + TSocketTransport::kReadAhead + 16383;
const char* const kConnectFailed = "接続に失敗しました。";
const char* const kRetrieveFailed = "ﾒｰﾙ取得に失敗しました。";
// The reasons the boxes give on their second line.
const char* const kNoAnswer = "時間内にｻｰﾊﾞから応答がありませんでした。";
const char* const kClosed = "ｻｰﾊﾞが接続を切断しました。";
const char* const kNotPop3 = "このﾎﾟｰﾄのｻｰﾊﾞはPOP3で応答しません (ﾎﾟｰﾄ番号を確認して下さい)。";
const char* const kMalformed = "ｻｰﾊﾞの応答が正しくありません。";

// The designed first line and the reason of a box, without the server's words.
std::string FirstTwoLines(const std::string& text) {
    const std::size_t first = text.find('\n');
    return text.substr(0, first == std::string::npos ? first : text.find('\n', first + 1));
}

std::size_t HeaderBytes(const TSummary& summary) {
    return std::accumulate(summary.Header.begin(), summary.Header.end(), std::size_t{0},
                           [](std::size_t sum, const std::string& line) {
                               return sum + line.size() + 2; // the CR LF it came with
                           });
}

TEST_F(RunTest, HostileServersEndInTheRunsFailureAndTheNextCheckWorks) {
    struct Case {
        const char* rule;
        std::string command; // whose reply is replaced; "" for the greeting
        Reply reply;
        const char* box;
        const char* reason;
        int verdict;
        int readTimeoutMs = 5000;
    } cases[] = {
        {"an endless greeting line is read on within the bound; the silence after it fails", "",
         Endless("+OK ", "x"), kConnectFailed, kNoAnswer, 1, 300},
        {"an endless reply line is read on within the bound; the silence after it fails", "TOP 1 0",
         Endless("+OK\r\nFrom: ", "y"), kRetrieveFailed, kNoAnswer, 0, 300},
        {"endless header lines are read on, 4 MiB kept; the silence after them fails", "TOP 1 0",
         Endless("+OK\r\n", kFiller), kRetrieveFailed, kNoAnswer, 0, 300},
        {"a greeting of binary garbage is refused", "", Reply{Garbage()}, kConnectFailed, kNotPop3,
         1},
        {"binary garbage for a summary is refused", "TOP 1 0", Reply{Garbage()}, kRetrieveFailed,
         kMalformed, 0},
        {"a reset in the middle of the header lines", "TOP 1 0",
         Reply{"+OK\r\nFrom: a@example.jp\r\nSubj", false, true}, kRetrieveFailed, kClosed, 0},
        {"a close in the middle of the header lines", "TOP 1 0",
         Reply{"+OK\r\nFrom: a@example.jp\r\n", true}, kRetrieveFailed, kClosed, 0},
        {"a greeting that never comes ends by the read time-out", "", Reply{"", false, false, true},
         kConnectFailed, kNoAnswer, 1, 300},
        {"a connection closed at once", "", Reply{"", true}, kConnectFailed, kClosed, 1},
        {"a connection reset at once", "", Reply{"", false, true}, kConnectFailed, kClosed, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        boxes_.shown.clear();
        StartServer({Mail("a@example.jp", "ok", 10)}, OnFirstConnection(c.command, c.reply));
        auto w = MakeWindow();
        w->Pop3().SetReadTimeout(c.readTimeoutMs);
        w->sbtnCheckClick();

        ASSERT_EQ(boxes_.shown.size(), 1u);
        EXPECT_EQ(Utf8(FirstTwoLines(boxes_.shown[0].text)), std::string(c.box) + "\n" + c.reason);
        EXPECT_EQ(w->CheckVerdict(), c.verdict);
        EXPECT_EQ(w->StatusText(), "");
        EXPECT_EQ(Toolbar(*w), "111011");
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(w->ListView->topLevelItemCount(), 0);
        EXPECT_FALSE(w->Pop3().Connected());
        if (!c.reply.repeat.empty()) {
            // Read through to the silence, never refused for its size.
            EXPECT_GE(server_->RepeatedBytes(), c.reply.repeatLimit - 2 * 65536);
            EXPECT_LE(w->Pop3().PeakBuffered(), kBufferBound);
        }
        if (c.reply.repeat == kFiller) {
            // The lines taken stop at the bound, short of it by less than one line.
            const std::size_t taken = HeaderBytes(w->Pop3().Summary);
            EXPECT_LE(taken, TPop3Client::kDefaultMaxHeaderBytes);
            EXPECT_GT(taken + kFiller.size(), TPop3Client::kDefaultMaxHeaderBytes);
        }

        w->Pop3().SetReadTimeout(5000);
        w->sbtnCheckClick();
        EXPECT_EQ(boxes_.shown.size(), 1u) << testing::PrintToString(server_->Commands(1));
        EXPECT_EQ(Utf8(w->StatusText()), "1件のﾒｰﾙがあります。");
        EXPECT_EQ(Rows(*w), (Strings{"  1|1|a@example.jp|ok"}));
        EXPECT_EQ(Toolbar(*w), "111111");
        server_.reset();
    }
}

TEST_F(RunTest, ZeroBytesEndTheTextOfAHeaderLineOnly) {
    Message m;
    m.header = std::string("From: a@exa\0mple.jp\r\nSubject: \0hidden\r\nX-After: kept\r\n", 52);
    StartServer({m, Mail("b@example.jp", "second", 10)});
    auto w = MakeWindow();
    w->sbtnCheckClick();
    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_EQ(Utf8(w->StatusText()), "2件のﾒｰﾙがあります。");
    w->ListViewColumnClick(0);
    EXPECT_EQ(Rows(*w), (Strings{"  1|1|a@exa|", "  2|1|b@example.jp|second"}));
}

TEST_F(RunTest, BoundsLeaveLargeHonestMailAlone) {
    // A header of nearly 4 MiB, one of its lines just under 64 KiB.
    std::vector<std::string> lines = {"From: big@example.jp", "Subject: large",
                                      "X-Long: " + std::string(65000, 'l')};
    std::size_t total = 3 + 2; // the empty line and "." that end the header, with CR LF
    for (const std::string& line : lines)
        total += line.size() + 2;
    while (total + kFiller.size() <= TPop3Client::kDefaultMaxHeaderBytes - 1000) {
        lines.push_back(kFiller.substr(0, kFiller.size() - 2));
        total += kFiller.size();
    }
    StartServer({Pop3ScriptServer::MakeMessage(lines), Mail("a@example.jp", "ok", 10)});
    auto w = MakeWindow();
    w->sbtnCheckClick();
    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_EQ(Utf8(w->StatusText()), "2件のﾒｰﾙがあります。");
    w->ListViewColumnClick(0);
    ASSERT_EQ(Captions(*w), (Strings{"  1", "  2"}));
    EXPECT_EQ(Rows(*w)[0].substr(Rows(*w)[0].find("|big")), "|big@example.jp|large");
}

// What the client kept of every summary of a run, to hold against its bounds.
struct KeptSummaries {
    std::size_t mostHeaderBytes = 0;
    std::size_t longestLine = 0;
    int summaries = 0;

    void Watch(TPop3Client& client) {
        client.OnRetrieveEnd = [this, &client] {
            ++summaries;
            mostHeaderBytes = std::max(mostHeaderBytes, HeaderBytes(client.Summary));
            for (const std::string& line : client.Summary.Header)
                longestLine = std::max(longestLine, line.size());
        };
    }
};

Message TwoMegabytes() {
    return Mail("big@example.jp", "attachment", 2 << 20);
}

// The large messages' runs watch for 8000 KB, above the honest sizes of the others.
const char* const kWatch8000 = "wSize=8000\r\n";
Message TenMegabytes() {
    return Mail("big@example.jp", "attachment", 10 << 20);
}

std::string ManyUid(std::int32_t n) {
    char uid[64];
    std::snprintf(uid, sizeof uid, "%044d%08d", 0, static_cast<int>(n)); // 52 characters
    return uid;
}

TEST_F(RunTest, LargeButWellFormedMailboxesAreListedWithinTheBounds) {
    // The header of 5 MiB: From and Subject first, then filler past the bound.
    std::vector<std::string> fiveMiB = {"From: five@example.jp", "Subject: five"};
    for (std::size_t total = 0; total < (5u << 20); total += kFiller.size())
        fiveMiB.push_back(kFiller.substr(0, kFiller.size() - 2));
    constexpr std::int32_t kMany = 300000;
    struct Case {
        const char* rule;
        std::vector<Message> messages; // empty: kMany made on the fly
        bool pipelining;
    } cases[] = {
        {"a header line of 70 KB is cut and read past",
         {Pop3ScriptServer::MakeMessage({"From: long@example.jp", "Subject: long",
                                         "References: " + std::string(70000, 'r'),
                                         "X-After: kept"}),
          TenMegabytes()},
         false},
        {"a header of 5 MiB is kept to 4 MiB and read to its end",
         {Pop3ScriptServer::MakeMessage(fiveMiB), TenMegabytes()},
         false},
        {"a UIDL listing of 17 MiB for 300,000 messages", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        boxes_.shown.clear();
        Pop3ScriptOptions options;
        options.capaPipelining = c.pipelining;
        options.countInFlight = false;
        StartServer(c.messages, {}, options);
        std::int32_t count = static_cast<std::int32_t>(c.messages.size());
        if (c.messages.empty()) {
            count = kMany;
            std::size_t listing = 0;
            for (std::int32_t n = 1; n <= kMany; ++n)
                listing += std::to_string(n).size() + 1 + ManyUid(n).size() + 2;
            ASSERT_GE(listing, 17u << 20);
            server_->SetGeneratedMailbox(kMany, [](std::int32_t n) {
                // The message at or above wSize comes last.
                return Mail("s" + std::to_string(n) + "@example.jp", "m",
                            n == kMany ? 10 << 20 : 1000, ManyUid(n));
            });
        }
        auto w = MakeWindow(kWatch8000);
        // The server builds a 17 MiB listing before its first byte; a loaded machine
        // (sanitizers, parallel tests) may take longer than the tests' usual time-out.
        w->Pop3().SetReadTimeout(60000);
        KeptSummaries kept;
        kept.Watch(w->Pop3());
        w->sbtnCheckClick();

        EXPECT_TRUE(boxes_.shown.empty()) << testing::PrintToString(boxes_.Texts());
        EXPECT_EQ(w->CheckVerdict(), 1) << "the large message was looked at";
        EXPECT_EQ(Utf8(w->StatusText()), std::to_string(count) + "件のﾒｰﾙがあります。");
        EXPECT_EQ(w->ListView->topLevelItemCount(), count);
        EXPECT_EQ(kept.summaries, count);
        EXPECT_EQ(server_->Commands(0).back(), "QUIT");
        EXPECT_LE(kept.mostHeaderBytes, TPop3Client::kDefaultMaxHeaderBytes);
        if (c.messages.size() == 2 && c.messages[0].header.size() > (5u << 20)) {
            EXPECT_GT(kept.mostHeaderBytes + 2 * kFiller.size(),
                      TPop3Client::kDefaultMaxHeaderBytes)
                << "kept up to the bound";
        }
        EXPECT_LE(kept.longestLine, TSocketTransport::kDefaultMaxLineLength);
        EXPECT_LE(w->Pop3().PeakBuffered(), kBufferBound);
        if (c.messages.empty()) {
            ASSERT_EQ(w->Pop3().UniqueIds().size(), static_cast<std::size_t>(kMany));
            EXPECT_EQ(w->Pop3().UniqueIds().back().id, ManyUid(kMany));
        } else {
            w->ListViewColumnClick(0);
            EXPECT_EQ(Rows(*w)[0].substr(Rows(*w)[0].find('|', 4)),
                      c.messages[0].header.find("long@") != std::string::npos
                          ? "|long@example.jp|long"
                          : "|five@example.jp|five");
        }
        server_.reset();
    }
}

TEST_F(RunTest, MalformedNumbersFailTheCheckOnBothPathsAndItEndsWithQuit) {
    const char* const kNoSize = "ｻｰﾊﾞがﾒｰﾙのｻｲｽﾞを返しませんでした。";
    struct Case {
        const char* rule;
        std::string command;
        std::string reply;
        Strings rows; // captions listed before the failure
        const char* reason = kMalformed;
    } cases[] = {
        {"a hexadecimal size does not wrap to a small one",
         "LIST 2",
         "+OK 2 $FFFFFFFF\r\n",
         {"  1"}},
        {"a negative size", "LIST 2", "+OK 2 -1\r\n", {"  1"}},
        {"a LIST reply for another message", "LIST 2", "+OK 3 100\r\n", {"  1"}},
        {"a negative LIST reply", "LIST 2", "-ERR no such message\r\n", {"  1"}, kNoSize},
        {"a UIDL number beyond the count", "UIDL", "+OK\r\n1 a\r\n2 b\r\n4 d\r\n.\r\n", {}},
        {"a UIDL number twice", "UIDL", "+OK\r\n1 a\r\n2 b\r\n2 c\r\n.\r\n", {}},
        {"a UIDL number that is no number", "UIDL", "+OK\r\n1 a\r\n$2 b\r\n.\r\n", {}},
    };
    for (bool pipelining : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.rule) + (pipelining ? ", pipelined" : ", sequential"));
            boxes_.shown.clear();
            Pop3ScriptOptions options;
            options.capaPipelining = pipelining;
            StartServer(
                {Mail("a@example.jp", "one", 10), Mail("b@example.jp", "two", 10), TwoMegabytes()},
                ReplyTo(c.command, c.reply), options);
            auto w = MakeWindow();
            w->sbtnCheckClick();

            ASSERT_EQ(boxes_.shown.size(), 1u);
            EXPECT_EQ(Utf8(FirstTwoLines(boxes_.shown[0].text)),
                      std::string(kRetrieveFailed) + "\n" + c.reason);
            EXPECT_EQ(w->CheckVerdict(), 0);
            EXPECT_EQ(Captions(*w), c.rows);
            EXPECT_EQ(Toolbar(*w), "111011");
            EXPECT_FALSE(w->Pop3().Connected());
            // The replies still in flight were read, so the session ends properly.
            EXPECT_EQ(server_->Commands(0).back(), "QUIT");
            server_.reset();
        }
    }
}

} // namespace
