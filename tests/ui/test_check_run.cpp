#include "run_fixture.h"

#include <QApplication>

#include <QHeaderView>
#include <algorithm>

namespace {

std::vector<Message> Twelve() {
    std::vector<Message> messages;
    for (int i = 1; i <= 12; ++i)
        messages.push_back(Mail("sender" + std::to_string(i) + "@example.jp",
                                "subject " + std::to_string(i), 1000 * ((i * 7) % 13)));
    return messages;
}

TEST_F(RunTest, CheckOfTwelveShowsProgressAndSortsBySize) {
    StartServer(Twelve());
    auto w = MakeWindow();
    Strings progress;
    w->Pop3().OnRetrieveStart = [&] { progress.push_back(Utf8(w->StatusText())); };
    w->Pop3().OnDisconnect = [&] { progress.push_back(Utf8(w->StatusText())); };
    w->sbtnCheckClick();

    EXPECT_EQ(progress.front(), "ﾍｯﾀﾞ取得中...");
    EXPECT_EQ(progress[1], "ﾍｯﾀﾞ取得中 (1/12)");
    EXPECT_EQ(progress.back(), "ﾍｯﾀﾞ取得中 (12/12)");
    EXPECT_EQ(Utf8(w->StatusText()), "12件のﾒｰﾙがあります。");
    EXPECT_EQ(w->CheckVerdict(), 0);
    EXPECT_EQ(Toolbar(*w), "111111");
    EXPECT_TRUE(boxes_.shown.empty());
    ASSERT_EQ(w->ListView->topLevelItemCount(), 12);
    int previous = 1 << 30;
    for (int i = 0; i < 12; ++i) {
        const int kb = w->ListView->topLevelItem(i)->text(1).toInt();
        EXPECT_LE(kb, previous);
        previous = kb;
    }
    EXPECT_EQ(server_->Commands(0).front(), "USER alice");
    EXPECT_EQ(server_->Commands(0).back(), "QUIT");
}

TEST_F(RunTest, CheckOfOneShowsTheRowAsDecoded) {
    StartServer({Mail("  =?ISO-2022-JP?B?GyRCOzNFREJATzobKEI=?= <yamada@example.jp>\t",
                      "=?UTF-8?B?44GK55+l44KJ44Gb?=", 1023)});
    auto w = MakeWindow();
    w->sbtnCheckClick();
    EXPECT_EQ(Rows(*w), (Strings{"  1|1|山田太郎 <yamada@example.jp>|お知らせ"}));
    EXPECT_EQ(Utf8(w->StatusText()), "1件のﾒｰﾙがあります。");
}

TEST_F(RunTest, EmptyMailboxKeepsTheEarlierRows) {
    StartServer({Mail("a@example.jp", "first", 100)});
    auto w = MakeWindow();
    w->sbtnCheckClick();
    ASSERT_EQ(w->ListView->topLevelItemCount(), 1);
    server_->SetMailbox({});
    w->sbtnCheckClick();
    EXPECT_EQ(w->CheckVerdict(), -1);
    EXPECT_EQ(Utf8(w->StatusText()), "新しいﾒｰﾙはありません。");
    EXPECT_EQ(w->ListView->topLevelItemCount(), 1);
    EXPECT_EQ(Toolbar(*w), "111011");
}

TEST_F(RunTest, VerdictConditions) {
    const std::string yamada = "=?ISO-2022-JP?B?GyRCOzNFREJATzobKEI=?= <yamada@example.jp>";
    struct Case {
        const char* rule;
        std::int32_t bytes;
        std::string from;
        std::string settings;
        int verdict;
    } cases[] = {
        {"size at exactly wSize KB", 999 * 1024, "a@b", "wSize=1000\r\n", 1},
        {"one byte below", 999 * 1024 - 1, "a@b", "wSize=1000\r\n", 0},
        {"wSize 1 matches every message", 10, "a@b", "wSize=1\r\n", 1},
        {"decoded Japanese sender", 10, yamada, "wAdrs=" + Sjis("田太") + "\r\n", 1},
        {"sender text case-sensitive", 10, yamada, "wAdrs=YAMADA\r\n", 0},
        {"encoded form is not searched", 10, yamada, "wAdrs=GyRCOzNF\r\n", 0},
        {"empty sender text never matches", 10, yamada, "wAdrs=\r\n", 0},
    };
    for (const Case& c : cases) {
        StartServer({Mail("x@example.jp", "small", 10), Mail(c.from, "s", c.bytes)});
        auto w = MakeWindow(c.settings);
        w->sbtnCheckClick();
        EXPECT_EQ(w->CheckVerdict(), c.verdict) << c.rule;
    }
}

TEST_F(RunTest, RejectedLogInIsFailureA) {
    StartServer({Mail("a@example.jp", "first", 100)});
    auto w = MakeWindow();
    w->sbtnCheckClick();
    server_->SetMailbox(Twelve());
    auto rejecting = MakeWindow();
    rejecting->Setup().pass = "wrong";
    rejecting->sbtnCheckClick();
    EXPECT_EQ(boxes_.Texts(), (Strings{Sjis("接続に失敗しました。")}));
    EXPECT_EQ(boxes_.shown[0].icon, MessageIcon::Error);
    EXPECT_EQ(rejecting->CheckVerdict(), 1);
    EXPECT_EQ(rejecting->StatusText(), "");
    EXPECT_EQ(Toolbar(*rejecting), "111011");
    EXPECT_EQ(server_->Commands(1), (Strings{"USER alice", "PASS wrong", "QUIT"}));
}

TEST_F(RunTest, FailureAfterConnectingIsFailureBAndClosesTheConnection) {
    StartServer(Twelve(), ReplyTo("TOP 5 0", "-ERR gone\r\n"));
    auto w = MakeWindow("wSize=1\r\n");
    w->sbtnCheckClick();
    EXPECT_EQ(boxes_.Texts(), (Strings{Sjis("ﾒｰﾙ取得に失敗しました。")}));
    EXPECT_EQ(Captions(*w), (Strings{"  1", "  2", "  3", "  4"}));
    EXPECT_EQ(w->StatusText(), "");
    EXPECT_EQ(w->CheckVerdict(), 1);
    EXPECT_EQ(Toolbar(*w), "111011");
    EXPECT_EQ(server_->Commands(0).back(), "QUIT");
    EXPECT_FALSE(w->Pop3().Connected());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // The next check connects again and works.
    server_->SetMailbox({Mail("a@example.jp", "ok", 10)});
    w->sbtnCheckClick();
    EXPECT_EQ(Utf8(w->StatusText()), "1件のﾒｰﾙがあります。");
}

TEST_F(RunTest, FailedLogOutLeavesAUsableWindow) {
    StartServer({Mail("a@example.jp", "first", 100)}, ReplyTo("QUIT", "-ERR cannot\r\n"));
    auto w = MakeWindow();
    EXPECT_THROW(w->sbtnCheckClick(), Exception);
    EXPECT_EQ(Toolbar(*w), "111011");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(w->RunActive());
}

TEST_F(RunTest, ColumnClicksSortByCaption) {
    StartServer(
        {Mail("b <b@x>", "Zeta", 5000), Mail("a <a@x>", "alpha", 100), Mail("", "Beta", 3000)});
    auto w = MakeWindow();
    w->sbtnCheckClick();
    struct {
        int column;
        int kind;
        Strings order;
    } clicks[] = {
        {0, 0, {"  1", "  2", "  3"}}, {1, 1, {"  1", "  3", "  2"}}, {2, 2, {"  3", "  2", "  1"}},
        {3, 3, {"  2", "  3", "  1"}}, {3, 3, {"  2", "  3", "  1"}}, {0, 0, {"  1", "  2", "  3"}},
    };
    for (const auto& c : clicks) {
        w->ListViewColumnClick(c.column);
        EXPECT_EQ(w->SortKind(), c.kind);
        EXPECT_EQ(Captions(*w), c.order) << "column " << c.column;
    }
}

TEST_F(RunTest, PipeliningServerGivesTheSameListAndFailures) {
    Strings rows[2];
    for (bool pipelining : {false, true}) {
        Pop3ScriptOptions options;
        options.capaPipelining = pipelining;
        StartServer(Twelve(), {}, options);
        auto w = MakeWindow();
        w->sbtnCheckClick();
        rows[pipelining] = Rows(*w);
        EXPECT_EQ(Utf8(w->StatusText()), "12件のﾒｰﾙがあります。");
        EXPECT_EQ(server_->Commands(0).back(), "QUIT");

        StartServer(Twelve(), ReplyTo("TOP 5 0", "-ERR gone\r\n"), options);
        w = MakeWindow();
        w->sbtnCheckClick();
        EXPECT_EQ(Captions(*w), (Strings{"  1", "  2", "  3", "  4"})) << pipelining;
        EXPECT_EQ(Toolbar(*w), "111011");
        EXPECT_FALSE(w->Pop3().Connected());
    }
    EXPECT_EQ(rows[0], rows[1]);
    EXPECT_EQ(boxes_.Texts(),
              (Strings{Sjis("ﾒｰﾙ取得に失敗しました。"), Sjis("ﾒｰﾙ取得に失敗しました。")}));
}

TEST_F(RunTest, PipelineSettingZeroSendsOneCommandAtATime) {
    Pop3ScriptOptions options;
    options.capaPipelining = true;
    for (const char* setting : {"pipeline=0\r\n", ""}) {
        StartServer(Twelve(), {}, options);
        auto w = MakeWindow(setting);
        w->sbtnCheckClick();
        const std::vector<int> inFlight = server_->InFlightCounts(0);
        const int most = *std::max_element(inFlight.begin(), inFlight.end());
        if (*setting)
            EXPECT_EQ(most, 0);
        else
            EXPECT_GT(most, 2);
    }
}

TEST(MailListRows, SizesCaptionsAndNumberOrder) {
    EXPECT_EQ(MailList::KbFromBytes(0), 1);
    EXPECT_EQ(MailList::KbFromBytes(1023), 1);
    EXPECT_EQ(MailList::KbFromBytes(1024), 2);
    EXPECT_EQ(MailList::KbFromBytes(2047), 2);
    EXPECT_EQ(MailList::KbFromBytes(2048), 3);
    EXPECT_EQ(MailList::KbFromBytes(1048576), 1025);
    EXPECT_EQ(MailList::SortKindForCaption("No."), 0);
    EXPECT_EQ(MailList::SortKindForCaption(Sjis("ｻｲｽﾞ")), 1);
    EXPECT_EQ(MailList::SortKindForCaption(Sjis("差出人")), 2);
    EXPECT_EQ(MailList::SortKindForCaption(Sjis("題名")), 3);
    EXPECT_EQ(MailList::SortKindForCaption("no."), 3);

    QTreeWidget view;
    view.setColumnCount(4);
    MailList list(&view);
    list.AddMailRow(1000, 1, "", "");
    list.AddMailRow(7, 1, "", "");
    list.AddMailRow(42, 1, "", "");
    list.SortRows(0);
    EXPECT_EQ(view.topLevelItem(0)->text(0), "  7");
    EXPECT_EQ(view.topLevelItem(1)->text(0), " 42");
    EXPECT_EQ(view.topLevelItem(2)->text(0), "1000");
    list.RenumberRows();
    EXPECT_EQ(view.topLevelItem(2)->text(0), "  3");
}

} // namespace
