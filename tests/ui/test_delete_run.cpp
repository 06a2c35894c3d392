/*
 * Drives the main window's delete run against a scripted POP3 server through the RunTest fixture.
 * Each test checks the mailbox, selects rows by their caption numbers and clicks delete. It then
 * inspects the boxes shown, the DELE commands the server received, the status text, the rows, the
 * toolbar and the uids left on the server. DeleteRunTest adds helpers that check and select in one
 * step, read the selection back and filter the server's command log. StartServer always comes
 * first, before the window is made and checked.
 */
#include "run_fixture.h"
#include "support/wait.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace {

std::vector<Message> Seven() {
    std::vector<Message> messages;
    for (int i = 1; i <= 7; ++i)
        messages.push_back(Mail("s" + std::to_string(i) + "@example.jp", "m" + std::to_string(i),
                                1000 * i, "u" + std::to_string(i),
                                "<" + std::to_string(i) + "@example.jp>"));
    return messages;
}

class DeleteRunTest : public RunTest {
protected:
    // Checks, then shows the rows in number order and selects the given captions' rows.
    std::unique_ptr<TfrmMain> CheckAndSelect(const std::vector<int>& numbers,
                                             const std::string& settings = {}) {
        auto w = MakeWindow(settings);
        w->sbtnCheckClick();
        // boxes_.shown collects every box; empty means the check went through quietly, so the
        // delete that follows starts from a normal list.
        EXPECT_TRUE(boxes_.shown.empty());
        // Sorting by column 0 puts the rows in number order, the order the expected captions are
        // written in.
        w->ListViewColumnClick(0);
        Select(*w, numbers);
        return w;
    }
    static void Select(TfrmMain& w, const std::vector<int>& numbers) {
        // Clearing first makes the selection exactly the listed numbers; numbers without a row are
        // skipped, and an empty list leaves nothing selected.
        w.ListView->clearSelection();
        for (int i = 0; i < w.ListView->topLevelItemCount(); ++i) {
            auto* row = static_cast<MailRow*>(w.ListView->topLevelItem(i));
            if (std::find(numbers.begin(), numbers.end(), row->Number()) != numbers.end())
                row->setSelected(true);
        }
    }
    // Captions of the selected rows in display order, as padded in column 0, e.g. "  4".
    static Strings SelectedCaptions(TfrmMain& w) {
        Strings captions;
        for (int i = 0; i < w.ListView->topLevelItemCount(); ++i) {
            if (w.ListView->topLevelItem(i)->isSelected())
                captions.push_back(w.ListView->topLevelItem(i)->text(0).toStdString());
        }
        return captions;
    }
    Strings Deletes() const {
        Strings deletes;
        // All commands of every connection in the order sent; rfind at position 0 is a prefix
        // test, so only DELE commands pass.
        for (const std::string& c : server_->AllCommands()) {
            if (c.rfind("DELE", 0) == 0)
                deletes.push_back(c);
        }
        return deletes;
    }
};

TEST_F(DeleteRunTest, AskOnOkThenCancel) {
    StartServer(Seven());
    auto w = CheckAndSelect({2, 5, 7});
    // Answers are taken in order: Ok deletes message 2, then Cancel at the question for 5 ends the
    // run, so 7 is never asked about.
    boxes_.answers = {MessageAnswer::Ok, MessageAnswer::Cancel};
    w->sbtnDelClick();

    // More than one row is selected, so the first box offers the all-button choice besides Ok and
    // Cancel.
    ASSERT_EQ(boxes_.shown.size(), 2u);
    EXPECT_EQ(Utf8(boxes_.shown[0].text),
              "2番目のﾒｰﾙを削除します。よろしいですか？\ns2@example.jp 「m2」");
    EXPECT_EQ(boxes_.shown[0].icon, MessageIcon::Question);
    EXPECT_EQ(boxes_.shown[0].buttons, MessageButtons::OkAllCancel);
    EXPECT_EQ(Utf8(boxes_.shown[1].text),
              "5番目のﾒｰﾙを削除します。よろしいですか？\ns5@example.jp 「m5」");
    EXPECT_EQ(Deletes(), (Strings{"DELE 2"}));
    EXPECT_EQ(Utf8(w->StatusText()), "  2番目のﾒｰﾙを削除しました。 s2@example.jp 「m2」");
    // After message 2 is gone the rows renumber 1 to 6; the rows that showed 5 and 7 now show 4
    // and 6 and stay selected.
    EXPECT_EQ(Captions(*w), (Strings{"  1", "  2", "  3", "  4", "  5", "  6"}));
    EXPECT_EQ(SelectedCaptions(*w), (Strings{"  4", "  6"}));
    EXPECT_EQ(w->SortKind(), 0);
    EXPECT_EQ(Toolbar(*w), "111111");
    EXPECT_EQ(Uids(), (Strings{"u1", "u3", "u4", "u5", "u6", "u7"}));
}

TEST_F(DeleteRunTest, DeleteAllInTheFirstBoxAsksNoMore) {
    StartServer(Seven());
    auto w = CheckAndSelect({2, 5, 7});
    boxes_.answers = {MessageAnswer::All};
    // One All answer covers every selected row, so no further box appears and 2, 5 and 7 go out in
    // that order.
    w->sbtnDelClick();
    EXPECT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(Deletes(), (Strings{"DELE 2", "DELE 5", "DELE 7"}));
    EXPECT_EQ(Utf8(w->StatusText()), "  7番目のﾒｰﾙを削除しました。 s7@example.jp 「m7」");

    // One row alone: its box asks only yes or no.
    Select(*w, {1});
    // Rows left after the first run are u1, u3, u4 and u6, renumbered 1 to 4; caption 1 is u1, so
    // only u3, u4 and u6 remain.
    w->sbtnDelClick();
    ASSERT_EQ(boxes_.shown.size(), 2u);
    EXPECT_EQ(boxes_.shown[1].buttons, MessageButtons::OkCancel);
    EXPECT_EQ(Uids(), (Strings{"u3", "u4", "u6"}));
}

// Another client took message 1 since the check: the row that showed 3 is message 2
// now. The question and the status name the mail the user chose, not a number.
TEST_F(DeleteRunTest, TheQuestionAndTheStatusNameTheMailInAChangedMailbox) {
    StartServer(Seven());
    auto w = CheckAndSelect({3});
    // Removing the first message shifts every number down by one: the chosen row, caption 3 with
    // uid u3, is message 2 on the server now.
    std::vector<Message> changed = server_->Mailbox();
    changed.erase(changed.begin());
    server_->SetMailbox(changed);
    w->sbtnDelClick();

    // Texts() holds the boxes' raw text, so the expected text is converted with Sjis before
    // comparing.
    EXPECT_EQ(boxes_.Texts(),
              (Strings{Sjis("3番目のﾒｰﾙを削除します。よろしいですか？\ns3@example.jp 「m3」")}));
    // The command uses the server's current number, 2, while the question and the status still
    // show the caption 3 with s3 and m3.
    EXPECT_EQ(Deletes(), (Strings{"DELE 2"}));
    EXPECT_EQ(Utf8(w->StatusText()), "  3番目のﾒｰﾙを削除しました。 s3@example.jp 「m3」");
    EXPECT_EQ(Uids(), (Strings{"u2", "u4", "u5", "u6", "u7"}));
}

TEST(MailRowLabel, SenderAndSubjectAsTheListShowsThem) {
    struct {
        const char* sender;
        const char* subject;
        const char* label;
    } cases[] = {
        {"山田 <y@example.jp>", "会議", "山田 <y@example.jp> 「会議」"},
        {"", "会議", "「会議」"},
        {"y@example.jp", "", "y@example.jp"},
        {"", "", ""},
    };
    // An empty sender or subject drops its part and the joining space; when both are empty the
    // label is empty.
    for (const auto& c : cases) {
        const MailRow row(1, 1, Sjis(c.sender), Sjis(c.subject), {});
        EXPECT_EQ(SjisToUtf8(row.Label()), c.label);
    }
}

TEST_F(DeleteRunTest, AskOffDeletesInDisplayOrder) {
    StartServer(Seven());
    auto w = CheckAndSelect({2, 5, 7}, "ask=0\r\n");
    // Size order is largest first, so the run deletes 7, then 5, then 2, following the display
    // rather than the selection's numbers.
    w->ListViewColumnClick(1); // by size: 7, 5, 2 from the top
    w->sbtnDelClick();
    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_EQ(Deletes(), (Strings{"DELE 7", "DELE 5", "DELE 2"}));
    EXPECT_EQ(Captions(*w), (Strings{"  1", "  2", "  3", "  4"}));
    EXPECT_EQ(Uids(), (Strings{"u1", "u3", "u4", "u6"}));

    // A second run without a check sends the messages' numbers of the new session.
    Select(*w, {4});
    w->sbtnDelClick();
    EXPECT_EQ(Deletes().back(), "DELE 4");
    EXPECT_EQ(Uids(), (Strings{"u1", "u3", "u4"}));
}

TEST_F(DeleteRunTest, AllRowsDeletedDisablesDelete) {
    StartServer(Seven());
    // With every row selected and ask=0 the run empties both the list and the server.
    auto w = CheckAndSelect({1, 2, 3, 4, 5, 6, 7}, "ask=0\r\n");
    w->sbtnDelClick();
    EXPECT_EQ(w->ListView->topLevelItemCount(), 0);
    EXPECT_EQ(Toolbar(*w), "111011");
    EXPECT_TRUE(server_->Mailbox().empty());
}

TEST_F(DeleteRunTest, RefusedSecondDeleteStopsSafely) {
    // Only the reply to DELE 5 is replaced; DELE 2 before it is answered normally.
    StartServer(Seven(), ReplyTo("DELE 5", "-ERR locked\r\n"));
    auto w = CheckAndSelect({2, 5, 7}, "ask=0\r\n");
    w->ListViewColumnClick(2); // by sender: s2, s5, s7
    w->sbtnDelClick();
    EXPECT_EQ(boxes_.Texts(),
              (Strings{Sjis("ﾒｰﾙの削除に失敗しました。\n安全のため、処理を中断します。"
                            "\nｻｰﾊﾞがﾒｰﾙの削除を断りました。\nlocked")}));
    // Sorted by sender the order is 2, 5, 7; the refusal of 5 stops the run, so DELE 7 is never
    // sent.
    EXPECT_EQ(Deletes(), (Strings{"DELE 2", "DELE 5"}));
    EXPECT_EQ(server_->AllCommands().back(), "QUIT");
    // QUIT still goes out and commits the one deletion, u2; its row is removed, but the other rows
    // keep their old captions and the sender sort stays.
    EXPECT_EQ(Captions(*w), (Strings{"  1", "  3", "  4", "  5", "  6", "  7"}));
    EXPECT_EQ(w->SortKind(), 2);
    EXPECT_EQ(w->StatusText(), "");
    EXPECT_EQ(Toolbar(*w), "111011");
    EXPECT_EQ(Uids(), (Strings{"u1", "u3", "u4", "u5", "u6", "u7"}));
}

TEST_F(DeleteRunTest, NothingSelectedStillLogsInAndOut) {
    StartServer(Seven());
    auto w = CheckAndSelect({});
    // Subjects m1 to m7 sort in number order, so this click does not change the captions' order.
    w->ListViewColumnClick(3);
    w->sbtnDelClick();
    EXPECT_EQ(boxes_.beeps, (std::vector<BeepKind>{BeepKind::Asterisk}));
    EXPECT_TRUE(Deletes().empty());
    // Connection 0 is the check; the delete run still opens connection 1 and ends it with QUIT
    // although there was nothing to delete.
    EXPECT_EQ(server_->Commands(1).back(), "QUIT");
    EXPECT_EQ(Utf8(w->StatusText()), "接続中...");
    EXPECT_EQ(w->SortKind(), 0);
    EXPECT_EQ(Captions(*w), (Strings{"  1", "  2", "  3", "  4", "  5", "  6", "  7"}));
}

TEST_F(DeleteRunTest, RefusedLogInDeletesNothingAndKeepsTheSelection) {
    StartServer(Seven());
    auto w = CheckAndSelect({3});
    // Only the window's setup is changed, so the server refuses the log-in of the delete run.
    w->Setup().pass = "wrong";
    w->sbtnDelClick();
    EXPECT_EQ(
        boxes_.Texts(),
        (Strings{Sjis(
            "接続に失敗しました。\nﾕｰｻﾞ名またはﾊﾟｽﾜｰﾄﾞが違います。\nAuthentication failed.")}));
    // Nothing was sent, so the row chosen before the click stays selected and all seven messages
    // remain.
    EXPECT_EQ(SelectedCaptions(*w), (Strings{"  3"}));
    EXPECT_EQ(Toolbar(*w), "111011");
    EXPECT_EQ(Uids().size(), 7u);
}

// Another client changes the mailbox between the check and the delete.
struct ChangedMailboxCase {
    // Printed with every failing expectation of the case.
    const char* rule;
    std::vector<Message> atCheck;
    std::vector<Message> atDelete;
    // Copied into Pop3ScriptOptions::uidl, which decides whether the server answers UIDL.
    bool uidl;
    std::vector<int> chosen; // numbers at the check
    Strings deletes;         // DELE commands expected
    // True when any box is shown; with ask=0 the only box is the run's refusal.
    bool refused;
    Strings left; // uids on the server afterwards
};

class ChangedMailboxTest : public DeleteRunTest,
                           public ::testing::WithParamInterface<ChangedMailboxCase> {};

TEST_P(ChangedMailboxTest, DeletesOnlyWhatTheUserChose) {
    // atCheck is served for the check; atDelete replaces it before the delete click, as if another
    // client had changed the mailbox.
    const ChangedMailboxCase& c = GetParam();
    Pop3ScriptOptions options;
    options.uidl = c.uidl;
    StartServer(c.atCheck, {}, options);
    auto w = CheckAndSelect(c.chosen, "ask=0\r\n");
    server_->SetMailbox(c.atDelete);
    w->sbtnDelClick();
    EXPECT_EQ(Deletes(), c.deletes) << c.rule;
    EXPECT_EQ(!boxes_.shown.empty(), c.refused) << c.rule;
    EXPECT_EQ(Uids(), c.left) << c.rule;
}

// Every message has the same sender and subject, so only the uid, the size and the Message-ID tell
// them apart.
Message M(const char* uid, std::int32_t size, const char* id) {
    return Mail("a@example.jp", "s", size, uid, id);
}

// A message without a Message-ID.
Message Bare(const char* uid, std::int32_t size, const char* from, const char* subject) {
    return Mail(from, subject, size, uid);
}

// The expected DELE numbers are the server's numbers at the delete. In the first case, u2 and u4
// are chosen; once u1 is taken they are messages 1 and 3, and only u3 is left.
const ChangedMailboxCase kChangedMailboxCases[] = {
    {"message 1 taken: the chosen ones are found by their ids",
     {M("u1", 100, "<1>"), M("u2", 200, "<2>"), M("u3", 300, "<3>"), M("u4", 400, "<4>")},
     {M("u2", 200, "<2>"), M("u3", 300, "<3>"), M("u4", 400, "<4>")},
     true,
     {2, 4},
     {"DELE 1", "DELE 3"},
     false,
     {"u3"}},
    {"the chosen message is gone: refused, nothing deleted",
     {M("u1", 100, "<1>"), M("u2", 200, "<2>")},
     {M("u2", 200, "<2>")},
     true,
     {1},
     {},
     true,
     {"u2"}},
    {"repeated id, sizes differ, mailbox shifted: the larger one by its new number",
     {M("u0", 50, "<0>"), M("dup", 100, "<a>"), M("dup", 900, "<b>")},
     {M("dup", 100, "<a>"), M("dup", 900, "<b>")},
     true,
     {3},
     {"DELE 2"},
     false,
     {"dup"}},
    {"repeated id, same size: decided by Message-ID",
     {M("dup", 100, "<a>"), M("dup", 100, "<b>")},
     {M("dup", 100, "<a>"), M("dup", 100, "<b>")},
     true,
     {2},
     {"DELE 2"},
     false,
     {"dup"}},
    {"true duplicates: refused",
     {M("dup", 100, "<a>"), M("dup", 100, "<a>")},
     {M("dup", 100, "<a>"), M("dup", 100, "<a>")},
     true,
     {1},
     {},
     true,
     {"dup", "dup"}},
    {"same id but another size now: refused",
     {M("u1", 100, "<1>")},
     {M("u1", 101, "<1>")},
     true,
     {1},
     {},
     true,
     {"u1"}},
    {"no UIDL, nothing changed: deleted at its number",
     {M("u1", 100, "<1>"), M("u2", 200, "<2>")},
     {M("u1", 100, "<1>"), M("u2", 200, "<2>")},
     false,
     {2},
     {"DELE 2"},
     false,
     {"u1"}},
    {"no UIDL, the number now holds the same size but another Message-ID: refused",
     {M("u1", 100, "<1>"), M("u2", 100, "<2>")},
     {M("u2", 100, "<2>")},
     false,
     {1},
     {},
     true,
     {"u2"}},
    {"no UIDL, the number now holds another size: refused",
     {M("u1", 100, "<1>"), M("u2", 200, "<2>")},
     {M("u2", 200, "<2>")},
     false,
     {1},
     {},
     true,
     {"u2"}},
    {"ids from positions: A gone, B is now \"1\" with A's size: refused",
     {M("1", 5000, "<A>"), M("2", 5000, "<B>")},
     {M("1", 5000, "<B>")},
     true,
     {1},
     {},
     true,
     {"1"}},
    {"a single id match with another Message-ID: refused",
     {M("u1", 100, "<1>"), M("u2", 100, "<2>")},
     {M("u2", 100, "<other>"), M("u1", 100, "<also other>")},
     true,
     {2},
     {},
     true,
     {"u2", "u1"}},
    {"no UIDL, no Message-ID, same size, another sender: refused",
     {Bare("u1", 100, "a@x", "s"), Bare("u2", 100, "b@x", "s")},
     {Bare("u2", 100, "b@x", "s")},
     false,
     {1},
     {},
     true,
     {"u2"}},
    {"no UIDL, no Message-ID, same size, another subject: refused",
     {Bare("u1", 100, "a@x", "s"), Bare("u2", 100, "a@x", "t")},
     {Bare("u2", 100, "a@x", "t")},
     false,
     {1},
     {},
     true,
     {"u2"}},
    {"no UIDL, no Message-ID, nothing changed: deleted by size, sender and subject",
     {Bare("u1", 100, "a@x", "s"), Bare("u2", 100, "b@x", "t")},
     {Bare("u1", 100, "a@x", "s"), Bare("u2", 100, "b@x", "t")},
     false,
     {2},
     {"DELE 2"},
     false,
     {"u1"}},
    {"UIDL, no Message-ID, mailbox shifted: found by id, size, sender and subject",
     {Bare("u1", 100, "a@x", "s"), Bare("u2", 100, "b@x", "t")},
     {Bare("u2", 100, "b@x", "t")},
     true,
     {2},
     {"DELE 1"},
     false,
     {}},
};

// Instantiates one test per case in kChangedMailboxCases.
INSTANTIATE_TEST_SUITE_P(Rows, ChangedMailboxTest, ::testing::ValuesIn(kChangedMailboxCases));

// What a user does to the list while the delete run waits: a click on another row,
// Ctrl+A, a click on the sender column.
void ClickRowSelectAllAndSort(TfrmMain& w, int row) {
    QTreeWidgetItem* item = w.ListView->topLevelItem(row);
    // A real mouse click at the centre of the row's rectangle in the viewport, so the list's own
    // input handling is exercised.
    QTest::mouseClick(w.ListView->viewport(), Qt::LeftButton, {},
                      w.ListView->visualItemRect(item).center());
    QTest::keyClick(w.ListView, Qt::Key_A, Qt::ControlModifier);
    QHeaderView* header = w.ListView->header();
    // Clicks five pixels into header section 2 at half the header's height, on the sender column.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(2) + 5, header->height() / 2));
}

// The parameter names the command whose reply the gate holds.
class FrozenListTest : public DeleteRunTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FrozenListTest, OnlyTheRowsChosenAtTheClickAreDeleted) {
    ReplyGate gate;
    // The reply to the parameter's command is held on connection 1, the delete run's connection.
    StartServer(Seven(), gate.Hold(GetParam(), 1));
    auto w = CheckAndSelect({2, 5}, "ask=0\r\n");
    // Shown so that item rectangles and header positions have real geometry for the simulated
    // clicks.
    w->show();
    Strings selectedMeanwhile;
    Strings orderMeanwhile;
    // The input runs once the gate reports that a reply is held, inside the wait of sbtnDelClick,
    // so it is arranged before the click.
    WhenTrue([&] { return gate.Waiting(); },
             [&] {
                 ClickRowSelectAllAndSort(*w, 2);
                 selectedMeanwhile = SelectedCaptions(*w);
                 orderMeanwhile = Captions(*w);
                 gate.Release();
             });
    w->sbtnDelClick();

    // While the run waits the selection and the number order stay as they were at the click,
    // despite the click, Ctrl+A and the sort.
    EXPECT_EQ(selectedMeanwhile, (Strings{"  2", "  5"}));
    EXPECT_EQ(orderMeanwhile.front(), "  1");
    EXPECT_EQ(Deletes(), (Strings{"DELE 2", "DELE 5"}));
    EXPECT_EQ(Uids(), (Strings{"u1", "u3", "u4", "u6", "u7"}));
    EXPECT_EQ(w->SortKind(), 0);

    // Once the run has ended, the same input works again.
    ClickRowSelectAllAndSort(*w, 0);
    // Seven rows minus the two deleted leave five, and Ctrl+A now selects them all; the header
    // click now sorts by column 2.
    EXPECT_EQ(SelectedCaptions(*w).size(), 5u);
    EXPECT_EQ(w->SortKind(), 2);
}

INSTANTIATE_TEST_SUITE_P(WhileTheServerHolds, FrozenListTest, ::testing::Values("UIDL", "DELE 2"));

TEST_F(DeleteRunTest, CloseWhileADeleteWaitsCommitsWhatTheWindowShowed) {
    ReplyGate gate;
    StartServer(Seven(), gate.Hold("DELE 5", 1));
    auto w = CheckAndSelect({2, 5, 7}, "ask=0\r\n");
    w->show();
    bool stayedOpen = false;
    // The window is asked to close while DELE 5 is held; it must stay visible until the run is
    // done.
    WhenTrue([&] { return gate.Waiting(); },
             [&] {
                 w->close();
                 stayedOpen = w->isVisible();
                 gate.Release();
             });
    w->sbtnDelClick();
    EXPECT_TRUE(stayedOpen);
    EXPECT_TRUE(WaitUntil([&] { return !w->isVisible(); }));

    // The run finishes the command it was waiting on and then logs out without sending DELE 7, so
    // QUIT commits u2 and u5.
    EXPECT_EQ(Deletes(), (Strings{"DELE 2", "DELE 5"}));
    EXPECT_EQ(server_->Commands(1).back(), "QUIT");
    EXPECT_EQ(Uids(), (Strings{"u1", "u3", "u4", "u6", "u7"}));
    EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(DeleteRunTest, CloseWithAServerThatNeverAnswersQuitDeletesNothingAndSaysSo) {
    ReplyGate gate;
    // Besides holding DELE 2, the extra hook gives QUIT on connection 1 a silent reply, so the
    // log-out is never answered.
    StartServer(Seven(), gate.Hold("DELE 2", 1, [](int connection, const std::string& command) {
        std::optional<Reply> reply;
        if (connection == 1 && command == "QUIT") {
            reply.emplace();
            reply->silent = true;
        }
        return reply;
    }));
    auto w = CheckAndSelect({2, 5}, "ask=0\r\n");
    // A read time-out of 300 ms lets the unanswered QUIT end well within the 3000 ms the run is
    // allowed.
    w->Pop3().SetReadTimeout(300);
    w->show();
    WhenTrue([&] { return gate.Waiting(); },
             [&] {
                 w->close();
                 gate.Release();
             });
    QElapsedTimer clock;
    clock.start();
    w->sbtnDelClick();
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_TRUE(WaitUntil([&] { return !w->isVisible(); }));

    EXPECT_EQ(Deletes(), (Strings{"DELE 2"}));
    // Without an answer to QUIT the server commits nothing, so all seven messages remain and every
    // row comes back.
    EXPECT_EQ(Uids().size(), 7u);
    // The designed lines; below them the log-out's time-out, when it was that and not
    // the window's closing that ended the wait.
    ASSERT_EQ(boxes_.shown.size(), 1u);
    const std::string box = Utf8(boxes_.shown[0].text);
    EXPECT_TRUE(box == "ﾒｰﾙの削除に失敗しました。\n安全のため、処理を中断します。" ||
                box == "ﾒｰﾙの削除に失敗しました。\n安全のため、処理を中断します。\n"
                       "時間内にｻｰﾊﾞから応答がありませんでした。")
        << box;
    EXPECT_EQ(Captions(*w), (Strings{"  1", "  2", "  3", "  4", "  5", "  6", "  7"}));
}

TEST_F(DeleteRunTest, RefusedQuitPutsTheRowsBack) {
    // QUIT on connection 1, the delete run, is refused; the check's QUIT on connection 0 is
    // answered normally.
    StartServer(Seven(), [](int connection, const std::string& command) {
        std::optional<Reply> reply;
        if (connection == 1 && command == "QUIT")
            reply = Reply{"-ERR cannot commit\r\n"};
        return reply;
    });
    auto w = CheckAndSelect({2, 5}, "ask=0\r\n");
    w->sbtnDelClick();
    EXPECT_EQ(Deletes(), (Strings{"DELE 2", "DELE 5"}));
    // A refused QUIT commits nothing, so the run puts back the two rows, reselects them and leaves
    // the status empty.
    EXPECT_EQ(Uids().size(), 7u);
    EXPECT_EQ(boxes_.Texts(),
              (Strings{Sjis("ﾒｰﾙの削除に失敗しました。\n安全のため、処理を中断します。"
                            "\nｻｰﾊﾞがﾛｸﾞｱｳﾄを断りました。\ncannot commit")}));
    EXPECT_EQ(Captions(*w), (Strings{"  1", "  2", "  3", "  4", "  5", "  6", "  7"}));
    EXPECT_EQ(SelectedCaptions(*w), (Strings{"  2", "  5"}));
    EXPECT_EQ(w->StatusText(), "");
    EXPECT_EQ(Toolbar(*w), "111011");
}

} // namespace
