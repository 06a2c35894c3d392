/*
 * Drives the mail check through a main window against the scripted server: progress and final
 * status text, the verdict from the size and sender conditions, decoding, marking and sorting of
 * rows, refused log-ins, failures after log-in, and pipelined against one-at-a-time commands. Some
 * tests hold one server reply with ReplyGate and use WhenTrue to inspect the window while the
 * client waits, then release the reply. A few tests call MailList directly for the KB rounding,
 * caption-to-sort-kind mapping and numbering.
 */
#include "mail/watch_conditions.h"
#include "run_fixture.h"
#include "support/wait.h"

#include <QAccessible>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QTest>

#include <algorithm>

namespace {

// Sizes are 1000 × ((i·7) mod 13); 13 is prime, so for i = 1 to 12 the multipliers are 1 to 12
// once each (i = 2 gives 14 mod 13 = 1, so 1000 bytes). Every message has a different KB, from 1
// to 12, and size order is unambiguous.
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
    // At each retrieval start the status still shows how many headers were done before, so the
    // first entry has no count and the last, from OnDisconnect, shows 12/12.
    w->Pop3().OnRetrieveStart = [&] { progress.push_back(Utf8(w->StatusText())); };
    w->Pop3().OnDisconnect = [&] { progress.push_back(Utf8(w->StatusText())); };
    w->sbtnCheckClick();

    EXPECT_EQ(progress.front(), "ﾍｯﾀﾞ取得中...");
    EXPECT_EQ(progress[1], "ﾍｯﾀﾞ取得中 (1/12)");
    EXPECT_EQ(progress.back(), "ﾍｯﾀﾞ取得中 (12/12)");
    EXPECT_EQ(Utf8(w->StatusText()), "12件のﾒｰﾙがあります。");
    EXPECT_EQ(w->CheckVerdict(), 0);
    // All six buttons are enabled after a check that found mail.
    EXPECT_EQ(Toolbar(*w), "111111");
    EXPECT_TRUE(boxes_.shown.empty());
    ASSERT_EQ(w->ListView->topLevelItemCount(), 12);
    // 1 << 30 is above any KB shown, so the first row passes; each later row must be no larger
    // than the one before, which is descending size order.
    int previous = 1 << 30;
    for (int i = 0; i < 12; ++i) {
        const int kb = w->ListView->topLevelItem(i)->text(1).toInt();
        EXPECT_LE(kb, previous);
        previous = kb;
    }
    // The best log-in asks what the server offers first.
    EXPECT_EQ(server_->Commands(0)[0], "CAPA");
    EXPECT_EQ(server_->Commands(0)[1], "USER alice");
    EXPECT_EQ(server_->Commands(0).back(), "QUIT");
}

TEST_F(RunTest, AConnectionLeftFromAnAbandonedConnectDoesNotBlockTheNextCheck) {
    StartServer(Twelve());
    auto w = MakeWindow();
    // An earlier run gave up waiting for the connect, which then completed.
    TSocketTransport& transport = w->Pop3();
    transport.SetHost("127.0.0.1");
    transport.SetPort(server_->Port());
    // The qualified call bypasses any override of Connect in the window's transport type.
    transport.TSocketTransport::Connect();
    ASSERT_TRUE(transport.Connected());

    w->sbtnCheckClick();

    EXPECT_EQ(Utf8(w->StatusText()), "12件のﾒｰﾙがあります。");
    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_TRUE(server_->Commands(0).empty()); // nothing said over the stale one
    // Connection 1 is the check's own.
    EXPECT_EQ(server_->Commands(1).back(), "QUIT");
}

// The blanks and tab around the sender are dropped, and 1023 bytes shows as 1 KB.
TEST_F(RunTest, CheckOfOneShowsTheRowAsDecoded) {
    StartServer({Mail("  =?ISO-2022-JP?B?GyRCOzNFREJATzobKEI=?= <yamada@example.jp>\t",
                      "=?UTF-8?B?44GK55+l44KJ44Gb?=", 1023)});
    auto w = MakeWindow();
    w->sbtnCheckClick();
    EXPECT_EQ(Rows(*w), (Strings{"  1|1|山田太郎 <yamada@example.jp>|お知らせ"}));
    EXPECT_EQ(Utf8(w->StatusText()), "1件のﾒｰﾙがあります。");
}

// A raw ISO-2022-JP name begins with ESC: only blanks, tabs and line ends go before
// the sender is converted, and the sender condition sees the converted name.
TEST_F(RunTest, RawIso2022JpSenderIsDecodedAndWatched) {
    StartServer({Mail("\t \x1b$B;3ED\x42@O:\x1b(B <taro@example.jp> ", "s", 100),
                 Mail("\x1b$B;3ED\x1b(B", "t", 100)});
    // wSize=9999 keeps the size condition from matching, so verdict 1 comes from the sender alone.
    auto w = MakeWindow("wSize=9999\r\nwAdrs=" + Sjis("太郎") + "\r\n");
    w->sbtnCheckClick();
    // Sorting by number puts the rows in mailbox order for the comparison.
    w->ListViewColumnClick(0);
    EXPECT_EQ(Rows(*w), (Strings{"  1|1|山田太郎 <taro@example.jp>|s", "  2|1|山田|t"}));
    EXPECT_EQ(w->CheckVerdict(), 1);
}

// An empty mailbox gives verdict -1 and keeps the previous check's row, with the delete button
// disabled.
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

// Each case puts a plain 10-byte message before the test message. With KB = bytes/1024 + 1,
// 999×1024 bytes is 999 + 1 = 1000 KB and meets wSize=1000, while one byte less is 998 + 1 = 999
// KB. Every message is at least 1 KB, so wSize=1 matches all of them.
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
        // A new server and window for each case, so settings do not carry over.
        StartServer({Mail("x@example.jp", "small", 10), Mail(c.from, "s", c.bytes)});
        auto w = MakeWindow(c.settings);
        w->sbtnCheckClick();
        EXPECT_EQ(w->CheckVerdict(), c.verdict) << c.rule;
    }
}

// A row that met a condition carries a mark: a picture in the number column, bold
// text, and a description a screen reader reads out.
TEST_F(RunTest, RowsThatMetAConditionAreMarked) {
    StartServer({Mail("plain@x", "plain", 100), Mail("big@x", "large", 5000),
                 Mail("watch@x", "watched", 100), Mail("watch@y", "both", 5000)});
    // With wSize=4, 5000 bytes is 4 + 1 = 5 KB and counts as large, while 100 bytes is 1 KB.
    auto w = MakeWindow("wSize=4\r\nwAdrs=watch\r\n");
    w->sbtnCheckClick();
    // Number order matches the order of the descriptions below.
    w->ListViewColumnClick(0);
    const char* descriptions[] = {"", "ｻｲｽﾞが大きいﾒｰﾙ", "監視中の発信人",
                                  "ｻｲｽﾞが大きいﾒｰﾙ、監視中の発信人"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        QTreeWidgetItem* row = w->ListView->topLevelItem(i);
        const bool marked = i > 0;
        EXPECT_EQ(!row->icon(0).isNull(), marked);
        EXPECT_EQ(row->font(3).bold(), marked);
        EXPECT_EQ(row->toolTip(0).toStdString(), descriptions[i]);
        // What the list's accessible cells read as their description.
        for (int column : {0, 3})
            EXPECT_EQ(row->data(column, Qt::AccessibleDescriptionRole).toString().toStdString(),
                      descriptions[i]);
    }
}

// The first window's rows stay. A second window with a wrong password in memory gets one error
// box, verdict 1, an empty status and delete disabled.
TEST_F(RunTest, RejectedLogInLeavesTheListAndTellsTheConnectFailed) {
    StartServer({Mail("a@example.jp", "first", 100)});
    auto w = MakeWindow();
    w->sbtnCheckClick();
    // The server's new mailbox is never listed, because the log-in is refused before any listing.
    server_->SetMailbox(Twelve());
    auto rejecting = MakeWindow();
    rejecting->Setup().pass = "wrong";
    rejecting->sbtnCheckClick();
    EXPECT_EQ(
        boxes_.Texts(),
        (Strings{Sjis(
            "接続に失敗しました。\nﾕｰｻﾞ名またはﾊﾟｽﾜｰﾄﾞが違います。\nAuthentication failed.")}));
    EXPECT_EQ(boxes_.shown[0].icon, MessageIcon::Error);
    EXPECT_EQ(rejecting->CheckVerdict(), 1);
    EXPECT_EQ(rejecting->StatusText(), "");
    EXPECT_EQ(Toolbar(*rejecting), "111011");
    // Connection 1 is the second window's; QUIT still follows the refused PASS.
    EXPECT_EQ(server_->Commands(1), (Strings{"CAPA", "USER alice", "PASS wrong", "QUIT"}));
}

// The server refuses TOP 5 0, so headers 1 to 4 stay as rows. The status is emptied, QUIT is sent,
// the transport is disconnected and the wait cursor is gone.
TEST_F(RunTest, FailureAfterLogInKeepsTheRowsReadAndClosesTheConnection) {
    StartServer(Twelve(), ReplyTo("TOP 5 0", "-ERR gone\r\n"));
    auto w = MakeWindow("wSize=1\r\n");
    w->sbtnCheckClick();
    EXPECT_EQ(boxes_.Texts(),
              (Strings{Sjis("ﾒｰﾙ取得に失敗しました。\nｻｰﾊﾞがﾍｯﾀﾞの取得を断りました。\ngone")}));
    EXPECT_EQ(Captions(*w), (Strings{"  1", "  2", "  3", "  4"}));
    EXPECT_EQ(w->StatusText(), "");
    EXPECT_EQ(w->CheckVerdict(), 1);
    EXPECT_EQ(Toolbar(*w), "111011");
    EXPECT_EQ(server_->Commands(0).back(), "QUIT");
    EXPECT_FALSE(w->Pop3().Connected());
    EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor);

    // The next check connects again and works.
    server_->SetMailbox({Mail("a@example.jp", "ok", 10)});
    // The same window connects again after the failure and finishes normally.
    w->sbtnCheckClick();
    EXPECT_EQ(Utf8(w->StatusText()), "1件のﾒｰﾙがあります。");
}

// A -ERR to QUIT comes out of the click as Exception, but by then the buttons, the cursor and the
// run flag have been restored.
TEST_F(RunTest, FailedLogOutLeavesAUsableWindow) {
    StartServer({Mail("a@example.jp", "first", 100)}, ReplyTo("QUIT", "-ERR cannot\r\n"));
    auto w = MakeWindow();
    EXPECT_THROW(w->sbtnCheckClick(), Exception);
    EXPECT_EQ(Toolbar(*w), "111011");
    EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor);
    EXPECT_FALSE(w->RunActive());
}

// Sizes 5000, 100 and 3000 bytes are 5, 1 and 3 KB. The size sort is descending, senders sort with
// the empty one first, and subjects sort regardless of case (alpha, Beta, Zeta). A repeated click
// on a column keeps the order instead of reversing it.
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

// Runs the success and the TOP 5 0 failure against servers with and without pipelining offered;
// both must give the same rows and the same error box.
TEST_F(RunTest, PipeliningServerGivesTheSameListAndFailures) {
    Strings rows[2];
    for (bool pipelining : {false, true}) {
        Pop3ScriptOptions options;
        options.capaPipelining = pipelining;
        StartServer(Twelve(), {}, options);
        auto w = MakeWindow();
        w->sbtnCheckClick();
        // The bool indexes 0 for the plain server and 1 for the pipelining one.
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
              (Strings{Sjis("ﾒｰﾙ取得に失敗しました。\nｻｰﾊﾞがﾍｯﾀﾞの取得を断りました。\ngone"),
                       Sjis("ﾒｰﾙ取得に失敗しました。\nｻｰﾊﾞがﾍｯﾀﾞの取得を断りました。\ngone")}));
}

TEST_F(RunTest, PipelineSettingZeroSendsOneCommandAtATime) {
    Pop3ScriptOptions options;
    options.capaPipelining = true;
    // Against a server that offers pipelining, pipeline=0 must keep the largest in-flight count on
    // the connection at 0, and the default must go above 2.
    for (const char* setting : {"pipeline=0\r\n", ""}) {
        StartServer(Twelve(), {}, options);
        auto w = MakeWindow(setting);
        w->sbtnCheckClick();
        const std::vector<int> inFlight = server_->InFlightCounts(0);
        const int most = *std::max_element(inFlight.begin(), inFlight.end());
        // The empty string marks the default case.
        if (*setting)
            EXPECT_EQ(most, 0);
        else
            EXPECT_GT(most, 2);
    }
}

// KB is bytes/1024 + 1: 1023 gives 0 + 1 = 1, 1024 gives 1 + 1 = 2, and 1048576 gives 1024 + 1 =
// 1025, so even zero bytes shows as 1.
TEST(MailListRows, SizesCaptionsAndNumberOrder) {
    EXPECT_EQ(KbFromBytes(0), 1);
    EXPECT_EQ(KbFromBytes(1023), 1);
    EXPECT_EQ(KbFromBytes(1024), 2);
    EXPECT_EQ(KbFromBytes(2047), 2);
    EXPECT_EQ(KbFromBytes(2048), 3);
    EXPECT_EQ(KbFromBytes(1048576), 1025);
    EXPECT_EQ(MailList::SortKindForCaption("No."), 0);
    EXPECT_EQ(MailList::SortKindForCaption(Sjis("ｻｲｽﾞ")), 1);
    EXPECT_EQ(MailList::SortKindForCaption(Sjis("差出人")), 2);
    EXPECT_EQ(MailList::SortKindForCaption(Sjis("題名")), 3);
    // Captions match exactly, so "no." is not the number caption and falls to kind 3, like the
    // subject caption.
    EXPECT_EQ(MailList::SortKindForCaption("no."), 3);

    QTreeWidget view;
    view.setColumnCount(4);
    MailList list(&view);
    // Numbers are padded to three characters; 1000 needs four and gets no padding.
    list.AddMailRow(1000, 1, "", "");
    list.AddMailRow(7, 1, "", "");
    list.AddMailRow(42, 1, "", "");
    list.SortRows(0);
    EXPECT_EQ(view.topLevelItem(0)->text(0), "  7");
    EXPECT_EQ(view.topLevelItem(1)->text(0), " 42");
    EXPECT_EQ(view.topLevelItem(2)->text(0), "1000");
    // RenumberRows rewrites the captions by position, so the third row becomes 3.
    list.RenumberRows();
    EXPECT_EQ(view.topLevelItem(2)->text(0), "  3");
}

} // namespace

namespace {

// Every number and size shown fits its column whole.
void ExpectNumbersAndSizesWhole(TfrmMain& w) {
    // Each number and size cell must be no wider than its column, or the text would be cut.
    QHeaderView* header = w.ListView->header();
    for (int i = 0; i < w.ListView->topLevelItemCount(); ++i) {
        for (int column = 0; column < 2; ++column) {
            const QModelIndex index = w.ListView->model()->index(i, column);
            ASSERT_GE(header->sectionSize(column), w.ListView->sizeHintForIndex(index).width())
                << "row " << i << ", column " << column << ": "
                << w.ListView->topLevelItem(i)->text(column).toStdString();
        }
    }
}

} // namespace

// Message 120 is 300,000,000 bytes, which is 292968 + 1 = 292969 KB, the widest size. The server
// holds TOP 131 0 and then refuses it, so the columns are checked with 130 rows in, and the check
// ends with those 130.
TEST_F(RunTest, NumbersAndSizesFitWhileRowsArriveAndAfterAFailure) {
    std::vector<Message> messages;
    for (int i = 1; i <= 150; ++i)
        messages.push_back(Mail("a@x", "s", i == 120 ? 300'000'000 : 100));
    ReplyGate gate;
    StartServer(messages, gate.Hold("TOP 131 0", 0, ReplyTo("TOP 131 0", "-ERR gone\r\n")));
    auto w = MakeWindow();
    w->show();
    bool checkedMeanwhile = false;
    // Runs while the click is still processing events, once the server is holding the reply and
    // all 130 earlier rows are in.
    WhenTrue([&] { return gate.Waiting() && w->ListView->topLevelItemCount() == 130; },
             [&] {
                 ExpectNumbersAndSizesWhole(*w);
                 checkedMeanwhile = true;
                 gate.Release();
             });
    w->sbtnCheckClick();
    EXPECT_TRUE(checkedMeanwhile);
    EXPECT_EQ(boxes_.Texts(),
              (Strings{Sjis("ﾒｰﾙ取得に失敗しました。\nｻｰﾊﾞがﾍｯﾀﾞの取得を断りました。\ngone")}));
    ASSERT_EQ(w->ListView->topLevelItemCount(), 130);
    ExpectNumbersAndSizesWhole(*w);

    // A failed connect starts from narrow columns too, and leaves them fitted.
    w->Setup().pass = "wrong";
    w->sbtnCheckClick();
    ExpectNumbersAndSizesWhole(*w);
}

// While TOP 3 0 is held, a click on the sender column's header leaves the size sort in place. The
// wait cursor is on the window only, with no application override.
TEST_F(RunTest, WhileACheckWaitsTheListKeepsItsOrderAndOnlyTheWindowIsBusy) {
    ReplyGate gate;
    StartServer(Twelve(), gate.Hold("TOP 3 0", 0));
    auto w = MakeWindow();
    w->show();
    int sortMeanwhile = -1;
    Qt::CursorShape cursorMeanwhile = Qt::ArrowCursor;
    bool overrideMeanwhile = true;
    WhenTrue([&] { return gate.Waiting(); },
             [&] {
                 QHeaderView* header = w->ListView->header();
                 // Clicks 5 pixels into the sender section, halfway down the header.
                 QTest::mouseClick(
                     header->viewport(), Qt::LeftButton, {},
                     QPoint(header->sectionViewportPosition(2) + 5, header->height() / 2));
                 sortMeanwhile = w->SortKind();
                 cursorMeanwhile = w->cursor().shape();
                 overrideMeanwhile = QApplication::overrideCursor() != nullptr;
                 gate.Release();
             });
    w->sbtnCheckClick();
    EXPECT_EQ(sortMeanwhile, 1);
    EXPECT_EQ(cursorMeanwhile, Qt::WaitCursor);
    EXPECT_FALSE(overrideMeanwhile);
    // Once all rows are in, the size order from the check still holds.
    EXPECT_EQ(w->SortKind(), 1);
    EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor);
    int previous = 1 << 30;
    for (int i = 0; i < w->ListView->topLevelItemCount(); ++i) {
        const int kb = w->ListView->topLevelItem(i)->text(1).toInt();
        EXPECT_LE(kb, previous);
        previous = kb;
    }
}

// The second check's UIDL is held and then answered with a line that does not parse. While it is
// held, the earlier row is already gone and the status says the list is being fetched. The bad
// line then fails the check, with that line in the box, and leaves no rows.
TEST_F(RunTest, UniqueIdsAreAskedForOnlyOnceTheOldRowsAreGone) {
    ReplyGate gate;
    StartServer({Mail("a@x", "first", 100)},
                gate.Hold("UIDL", 1, [](int connection, const std::string& command) {
                    std::optional<Reply> reply;
                    if (connection == 1 && command == "UIDL")
                        reply = Reply{"+OK\r\nnot-a-number x\r\n.\r\n"};
                    return reply;
                }));
    auto w = MakeWindow();
    w->sbtnCheckClick();
    ASSERT_EQ(w->ListView->topLevelItemCount(), 1);

    std::string statusMeanwhile;
    int rowsMeanwhile = -1;
    WhenTrue([&] { return gate.Waiting(); },
             [&] {
                 statusMeanwhile = Utf8(w->StatusText());
                 rowsMeanwhile = w->ListView->topLevelItemCount();
                 gate.Release();
             });
    w->sbtnCheckClick();
    EXPECT_EQ(statusMeanwhile, "ﾒｰﾙﾘｽﾄ取得中...");
    EXPECT_EQ(rowsMeanwhile, 0);
    EXPECT_EQ(boxes_.Texts(),
              (Strings{Sjis("ﾒｰﾙ取得に失敗しました。\nｻｰﾊﾞの応答が正しくありません。\n"
                            "not-a-number x")}));
    EXPECT_EQ(w->ListView->topLevelItemCount(), 0);
}

// A screen reader reads the status bar's label by its accessible name: that must be
// the text on show, at every step, never a fixed word.
TEST_F(RunTest, TheStatusBarReadsItsText) {
    StartServer(Twelve());
    auto w = MakeWindow();
    QAccessibleInterface* label = QAccessible::queryAccessibleInterface(w->StatusLabel);
    ASSERT_NE(label, nullptr);
    Strings read;
    Strings shown;
    // Fires twelve times; the last one sees 11/12, because the count is updated after each header.
    w->Pop3().OnRetrieveStart = [&] {
        read.push_back(label->text(QAccessible::Name).toStdString());
        shown.push_back(w->StatusLabel->text().toStdString());
    };
    w->sbtnCheckClick();
    EXPECT_EQ(read, shown);
    EXPECT_EQ(read.back(), "ﾍｯﾀﾞ取得中 (11/12)");
    EXPECT_EQ(label->text(QAccessible::Name).toStdString(), "12件のﾒｰﾙがあります。");
}
