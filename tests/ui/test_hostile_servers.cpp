// Servers that misbehave on purpose, through the real check run: each failure ends
// with the run's own message, a usable window and memory held to the bounds, and
// the next check against a server that behaves works.
#include "run_fixture.h"

#include <QApplication>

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
    // Far beyond every bound: a client that stops reading by its bounds ends the
    // stream long before this, one that does not meets silence and its read time-out.
    reply.repeatLimit = 64u << 20;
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
const char* const kConnectFailed = "接続に失敗しました。";
const char* const kRetrieveFailed = "ﾒｰﾙ取得に失敗しました。";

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
        int verdict;
        int readTimeoutMs = 5000;
    } cases[] = {
        {"a greeting line without end fails at 64 KiB", "", Endless("+OK ", "x"), kConnectFailed,
         1},
        {"a reply line without end fails at 64 KiB", "TOP 1 0", Endless("+OK\r\nFrom: ", "y"),
         kRetrieveFailed, 0},
        {"header lines without end fail at 4 MiB", "TOP 1 0", Endless("+OK\r\n", kFiller),
         kRetrieveFailed, 0},
        {"a greeting of binary garbage is refused", "", Reply{Garbage()}, kConnectFailed, 1},
        {"binary garbage for a summary is refused", "TOP 1 0", Reply{Garbage()}, kRetrieveFailed,
         0},
        {"a reset in the middle of the header lines", "TOP 1 0",
         Reply{"+OK\r\nFrom: a@example.jp\r\nSubj", false, true}, kRetrieveFailed, 0},
        {"a close in the middle of the header lines", "TOP 1 0",
         Reply{"+OK\r\nFrom: a@example.jp\r\n", true}, kRetrieveFailed, 0},
        {"a greeting that never comes ends by the read time-out", "", Reply{"", false, false, true},
         kConnectFailed, 1, 300},
        {"a connection closed at once", "", Reply{"", true}, kConnectFailed, 1},
        {"a connection reset at once", "", Reply{"", false, true}, kConnectFailed, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        boxes_.shown.clear();
        StartServer({Mail("a@example.jp", "ok", 10)}, OnFirstConnection(c.command, c.reply));
        auto w = MakeWindow();
        w->Pop3().SetReadTimeout(c.readTimeoutMs);
        w->sbtnCheckClick();

        EXPECT_EQ(boxes_.Texts(), (Strings{Sjis(c.box)}));
        EXPECT_EQ(w->CheckVerdict(), c.verdict);
        EXPECT_EQ(w->StatusText(), "");
        EXPECT_EQ(Toolbar(*w), "111011");
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(w->ListView->topLevelItemCount(), 0);
        EXPECT_FALSE(w->Pop3().Connected());
        if (!c.reply.repeat.empty()) {
            EXPECT_LT(server_->RepeatedBytes(), c.reply.repeatLimit) << "ended by the time-out";
        }
        if (c.reply.repeat == kFiller) {
            // The lines taken stop at the bound, short of it by less than one line.
            const std::size_t taken = HeaderBytes(w->Pop3().Summary);
            EXPECT_LE(taken, TPop3Client::kDefaultMaxHeaderBytes);
            EXPECT_GT(taken + kFiller.size(), TPop3Client::kDefaultMaxHeaderBytes);
        }

        w->Pop3().SetReadTimeout(5000);
        w->sbtnCheckClick();
        EXPECT_EQ(boxes_.Texts(), (Strings{Sjis(c.box)}))
            << testing::PrintToString(server_->Commands(1));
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

} // namespace
