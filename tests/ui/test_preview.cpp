// The preview through the real window against our scripted server: how it is opened,
// what it shows, what crosses the wire, and that it never shows another message's text.
#include "net/pop3_client.h"
#include "platform/ini_file.h"
#include "run_fixture.h"
#include "support/wait.h"
#include "ui/preview_run.h"
#include "ui/preview_window.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>

namespace {

std::string Word(const char* utf8) {
    // Wraps UTF-8 text as a base64 encoded word for a header. For example, Word("a") gives
    // "=?UTF-8?B?YQ==?=".
    return "=?UTF-8?B?" + QByteArray(utf8).toBase64().toStdString() + "?=";
}

// Message n of the mailboxes below: a plain text of its own.
Message Letter(int n, Strings body = {}, std::string uid = {}) {
    if (body.empty())
        body = {"This is the text of message " + std::to_string(n) + "."};
    return Pop3ScriptServer::MakeMessage({"From: s" + std::to_string(n) + "@example.jp",
                                          "To: alice@example.jp",
                                          "Subject: letter " + std::to_string(n),
                                          "Message-ID: <" + std::to_string(n) + "@example.jp>"},
                                         body, uid.empty() ? "u" + std::to_string(n) : uid);
}

// Message 3: Japanese, with a file.
Message Japanese() {
    return Pop3ScriptServer::MakeMessage(
        {"From: " + Word("佐藤花子") + " <hanako@example.jp>", "To: alice@example.jp",
         "Cc: bob@example.jp", "Date: Mon, 8 Dec 2025 10:41:05 +0900",
         "Subject: " + Word("資料送付のご案内"), "Message-ID: <3@example.jp>", "MIME-Version: 1.0",
         "Content-Type: multipart/mixed; boundary=\"b1\""},
        {"--b1", "Content-Type: text/plain; charset=UTF-8", "Content-Transfer-Encoding: 8bit", "",
         "資料をお送りします。", "よろしくお願いします。", "--b1",
         "Content-Type: application/pdf; name=\"siryou.pdf\"",
         "Content-Disposition: attachment; filename=\"siryou.pdf\"; size=20480",
         "Content-Transfer-Encoding: base64", "", "QUJD", "--b1--"},
        "u3");
}

std::vector<Message> Four() {
    // Four messages, the third of them the Japanese one with a file.
    return {Letter(1), Letter(2), Japanese(), Letter(4)};
}

bool IsTextCommand(const std::string& command) {
    // RETR always counts; TOP counts unless it asks for 0 lines. "TOP 3 0" only fetches the
    // headers for the identity check, so it is excluded, while "TOP 3 200" fetches the text.
    // `rfind(…, 0) == 0` tests for a prefix, and the size guard keeps the compare of the last two
    // characters in range.
    return command.rfind("RETR", 0) == 0 || (command.rfind("TOP ", 0) == 0 && command.size() > 2 &&
                                             command.compare(command.size() - 2, 2, " 0") != 0);
}

class PreviewTest : public RunTest {
protected:
    // A checked window on the screen, its rows in number order.
    std::unique_ptr<TfrmMain> Checked(const std::string& settings = {}) {
        auto w = MakeWindow(settings);
        w->show();
        // The check has ended when this returns, since its boxes are examined right after.
        w->sbtnCheckClick();
        EXPECT_TRUE(boxes_.shown.empty());
        w->ListViewColumnClick(0);
        return w;
    }
    static MailRow* RowOf(TfrmMain& w, int number) {
        // A linear search over the rows. It returns nullptr when no row has `number`, and the
        // callers then pass that on.
        for (int i = 0; i < w.ListView->topLevelItemCount(); ++i) {
            auto* row = static_cast<MailRow*>(w.ListView->topLevelItem(i));
            if (row->Number() == number)
                return row;
        }
        return nullptr;
    }
    static void PressEnterOn(TfrmMain& w, int number) {
        w.ListView->setCurrentItem(RowOf(w, number));
        // Return on the current row is the keyboard way to open a preview.
        QTest::keyClick(w.ListView, Qt::Key_Return);
    }
    static void DoubleClick(TfrmMain& w, int number) {
        const QPoint at = w.ListView->visualItemRect(RowOf(w, number)).center();
        // A double-click is a click and a second press within the interval.
        QTest::mouseClick(w.ListView->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(w.ListView->viewport(), Qt::LeftButton, {}, at);
    }
    // Opens the row's context menu as a right click does; `inMenu` acts on it while
    // it is open, and must close it.
    static void ContextMenuOn(TfrmMain& w, int number, std::function<void(QMenu&)> inMenu) {
        // Armed before the event is sent, because the menu is open only during the send.
        WhenTrue([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; },
                 [inMenu] { inMenu(*qobject_cast<QMenu*>(QApplication::activePopupWidget())); });
        const QPoint at = w.ListView->visualItemRect(RowOf(w, number)).center();
        // A Mouse context-menu event at the row's centre, carrying both the viewport position and
        // the screen position, as a right click gives.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at,
                                w.ListView->viewport()->mapToGlobal(at));
        QApplication::sendEvent(w.ListView->viewport(), &event);
    }
    static void ChooseFirstItem(QMenu& menu) {
        // Down selects the first item and Return triggers it, which also closes the menu.
        QTest::keyClick(&menu, Qt::Key_Down);
        QTest::keyClick(&menu, Qt::Key_Return);
    }
    static bool PreviewShown(TfrmMain& w) {
        // PreviewWindow is null until a preview has been made.
        return w.PreviewWindow() && w.PreviewWindow()->isVisible();
    }
    static std::string Text(TfrmMain& w) {
        // Empty when no preview window exists yet.
        return w.PreviewWindow() ? w.PreviewWindow()->memText->toPlainText().toStdString() : "";
    }
    Strings TextCommands() const {
        Strings found;
        // Gathers the text fetches of every connection the server has seen.
        for (const std::string& c : server_->AllCommands()) {
            if (IsTextCommand(c))
                found.push_back(c);
        }
        return found;
    }
};

TEST_F(PreviewTest, EnterShowsTheRowsMessageDecodedAfterItsIdentityIsChecked) {
    StartServer(Four());
    auto w = Checked();
    const std::string status = w->StatusText();
    std::string statusMeanwhile;
    std::string toolbarMeanwhile;
    // Called when the fetch starts, so the status and the toolbar are seen as they are during the
    // preview's run.
    w->Pop3().OnRetrieveStart = [&] {
        statusMeanwhile = Utf8(w->StatusText());
        toolbarMeanwhile = Toolbar(*w);
    };
    PressEnterOn(*w, 3);

    ASSERT_TRUE(PreviewShown(*w));
    TfrmPreview& p = *w->PreviewWindow();
    EXPECT_EQ(p.windowTitle().toStdString(), "資料送付のご案内");
    EXPECT_EQ(p.edtFrom->text().toStdString(), "佐藤花子 <hanako@example.jp>");
    EXPECT_EQ(p.edtTo->text().toStdString(), "alice@example.jp");
    EXPECT_EQ(p.edtCc->text().toStdString(), "bob@example.jp");
    EXPECT_EQ(p.edtDate->text().toStdString(), "Mon, 8 Dec 2025 10:41:05 +0900");
    EXPECT_EQ(p.edtSubject->text().toStdString(), "資料送付のご案内");
    EXPECT_EQ(Text(*w), "資料をお送りします。\nよろしくお願いします。");
    EXPECT_TRUE(p.memText->isReadOnly());
    ASSERT_EQ(p.lstAttachments->topLevelItemCount(), 1);
    EXPECT_EQ(p.lstAttachments->topLevelItem(0)->text(0).toStdString(), "siryou.pdf");
    EXPECT_EQ(p.lstAttachments->topLevelItem(0)->text(1).toStdString(), "21");
    EXPECT_TRUE(p.lstAttachments->isVisibleTo(&p));

    // A session of its own: the row's message found by its id, size and Message-ID,
    // then its start, and never the whole of it.
    EXPECT_EQ(server_->Commands(1), (Strings{"CAPA", "USER alice", "PASS secret", "STAT", "UIDL",
                                             "LIST 3", "TOP 3 0", "LIST 3", "TOP 3 200", "QUIT"}));
    EXPECT_EQ(statusMeanwhile, "ﾒｰﾙ取得中...");
    EXPECT_EQ(toolbarMeanwhile, "100001");
    // The status, toolbar, run state and cursor are all as they were before the preview.
    EXPECT_EQ(w->StatusText(), status);
    EXPECT_EQ(Toolbar(*w), "111111");
    EXPECT_FALSE(w->RunActive());
    EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(PreviewTest, DoubleClickAndTheRowMenuOpenItTooAndEscClosesIt) {
    StartServer(Four());
    auto w = Checked();
    DoubleClick(*w, 2);
    ASSERT_TRUE(PreviewShown(*w));
    EXPECT_EQ(Text(*w), "This is the text of message 2.");
    TfrmPreview* first = w->PreviewWindow();
    // The preview must be the active window before Esc is sent to its focused widget.
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == first; }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(first->isVisible());

    Strings items;
    ContextMenuOn(*w, 4, [&](QMenu& menu) {
        for (QAction* action : menu.actions())
            items.push_back(action->text().toStdString());
        ChooseFirstItem(menu);
    });
    ASSERT_TRUE(WaitUntil([&] { return PreviewShown(*w); }));
    // The first item carries its shortcut after a tab.
    EXPECT_EQ(items.front(), "内容を表示\tEnter");
    // One window, reused.
    EXPECT_EQ(w->PreviewWindow(), first);
    EXPECT_EQ(Text(*w), "This is the text of message 4.");
    EXPECT_EQ(first->windowTitle().toStdString(), "letter 4");

    // Another row replaces what it shows.
    PressEnterOn(*w, 1);
    EXPECT_EQ(w->PreviewWindow(), first);
    EXPECT_EQ(Text(*w), "This is the text of message 1.");
    // Each preview made exactly one TOP n 200, in the order the previews were opened.
    EXPECT_EQ(TextCommands(), (Strings{"TOP 2 200", "TOP 4 200", "TOP 1 200"}));
}

TEST_F(PreviewTest, NothingOpensWhileARunIsUnderWay) {
    ReplyGate gate;
    // The delete run of connection 1 waits for its unique ids.
    StartServer(Four(), gate.Hold("UIDL", 1));
    auto w = Checked("ask=0\r\n");
    bool menuItemEnabled = true;
    // While the delete run is held, Enter, a double-click and the menu item are all tried, and
    // only then is the run released.
    WhenTrue([&] { return gate.Waiting(); },
             [&] {
                 PressEnterOn(*w, 3);
                 DoubleClick(*w, 2);
                 ContextMenuOn(*w, 4, [&](QMenu& menu) {
                     menuItemEnabled = menu.actions().front()->isEnabled();
                     ChooseFirstItem(menu);
                     menu.close();
                 });
                 gate.Release();
             });
    // With no row selected, the delete run only logs in and out. It returns once the run is over.
    w->sbtnDelClick(); // nothing selected: logs in and out
    // What a menu item would have done comes after the menu.
    QCoreApplication::processEvents();
    EXPECT_FALSE(menuItemEnabled);
    EXPECT_FALSE(PreviewShown(*w));
    // Two connections, the check and the delete, and no preview session.
    EXPECT_EQ(server_->Connections(), 2);
    EXPECT_TRUE(TextCommands().empty());

    // Nor while a preview is under way.
    ReplyGate second;
    server_.reset();
    // A new server with a new port, so the settings are pointed at it. Its connection 0 is held at
    // the text of message 3.
    StartServer(Four(), second.Hold("TOP 3 200", 0));
    w->Setup().port = server_->Port();
    // While the preview of message 3 is held, Enter on row 1 and a double-click on row 2 are both
    // ignored.
    WhenTrue([&] { return second.Waiting(); },
             [&] {
                 PressEnterOn(*w, 1);
                 DoubleClick(*w, 2);
                 second.Release();
             });
    PressEnterOn(*w, 3);
    // One connection and one text fetch: only the first preview ran.
    EXPECT_EQ(server_->Connections(), 1);
    EXPECT_EQ(TextCommands(), (Strings{"TOP 3 200"}));
    EXPECT_EQ(Text(*w), "資料をお送りします。\nよろしくお願いします。");
}

// Another client changed the mailbox since the check.
struct ChangedCase {
    const char* rule;
    // The mailbox as another client has left it.
    std::vector<Message> now;
    // Whether the server offers UIDL.
    bool uidl;
    const char* text;    // shown; nullptr: the not-found box and no text
    Strings textCommand; // the one TOP n 200, or none
};

class ChangedMailboxTest : public PreviewTest, public ::testing::WithParamInterface<ChangedCase> {};

TEST_P(ChangedMailboxTest, ShowsTheRowsOwnMessageOrNone) {
    const ChangedCase& c = GetParam();
    Pop3ScriptOptions options;
    options.uidl = c.uidl;
    StartServer({Letter(1), Letter(2), Letter(3), Letter(4)}, {}, options);
    auto w = Checked();
    const std::string status = w->StatusText();
    // Replaced after the check, so the window's rows still describe the old mailbox.
    server_->SetMailbox(c.now);
    PressEnterOn(*w, 3);

    EXPECT_EQ(TextCommands(), c.textCommand) << c.rule;
    if (c.text) {
        EXPECT_TRUE(boxes_.shown.empty()) << c.rule;
        EXPECT_TRUE(PreviewShown(*w)) << c.rule;
        EXPECT_EQ(Text(*w), c.text) << c.rule;
    } else {
        EXPECT_EQ(boxes_.Texts(), (Strings{Sjis("このﾒｰﾙはｻｰﾊﾞ上で見つかりません。")})) << c.rule;
        EXPECT_EQ(boxes_.shown.front().icon, MessageIcon::Error);
        EXPECT_FALSE(PreviewShown(*w)) << c.rule;
        EXPECT_EQ(Text(*w), "") << c.rule;
    }
    // Whatever was found, the preview session ends with QUIT.
    EXPECT_EQ(server_->Commands(1).back(), "QUIT") << c.rule;
    // The status and toolbar are as the check left them.
    EXPECT_EQ(w->StatusText(), status) << c.rule;
    EXPECT_EQ(Toolbar(*w), "111111") << c.rule;
}

const ChangedCase kChangedCases[] = {
    {"message 1 deleted: found by its id at its new number",
     {Letter(2), Letter(3), Letter(4)},
     true,
     "This is the text of message 3.",
     {"TOP 2 200"}},
    {"the row's message deleted: not found", {Letter(1), Letter(2), Letter(4)}, true, nullptr, {}},
    {"the same id now on a message of the same size with another Message-ID: not found",
     {Letter(1), Letter(2),
      Pop3ScriptServer::MakeMessage({"From: s3@example.jp", "To: alice@example.jp",
                                     "Subject: letter 3", "Message-ID: <X@example.jp>"},
                                    {"This is the text of message 3."}, "u3"),
      Letter(4)},
     true,
     nullptr,
     {}},
    {"no UIDL, nothing changed: found at its number",
     {Letter(1), Letter(2), Letter(3), Letter(4)},
     false,
     "This is the text of message 3.",
     {"TOP 3 200"}},
    {"no UIDL, message 1 deleted: number 3 holds another message, not found",
     {Letter(2), Letter(3), Letter(4)},
     false,
     nullptr,
     {}},
};

INSTANTIATE_TEST_SUITE_P(Rows, ChangedMailboxTest, ::testing::ValuesIn(kChangedCases));

TEST_F(PreviewTest, FailuresTellTheirBoxAndLeaveTheToolbarAsItWas) {
    struct Case {
        const char* rule;
        Reply topReply;
        bool wrongPassword;
        const char* box;
        bool quit; // the session still ended with QUIT
    } cases[] = {
        {"the text refused after log-in", Reply{"-ERR in use\r\n"}, false,
         "ﾒｰﾙ取得に失敗しました。", true},
        {"the connection closed in the middle of the text",
         Reply{"+OK\r\nFrom: s3@example.jp\r\n", true}, false, "ﾒｰﾙ取得に失敗しました。", false},
        {"log-in refused", Reply{}, true, "接続に失敗しました。", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        boxes_.shown.clear();
        const Reply reply = c.topReply;
        // The handler answers only "TOP 3 200" from the script. Returning nullopt lets the server
        // answer everything else in its usual way.
        StartServer(Four(), [reply](int, const std::string& command) -> std::optional<Reply> {
            if (command == "TOP 3 200")
                return reply;
            return std::nullopt;
        });
        auto w = Checked();
        const std::string status = w->StatusText();
        // Changed after the check, so only the preview's log-in uses the wrong password.
        if (c.wrongPassword)
            w->Setup().pass = "wrong";
        // The delete button keeps its state: the rows are as the check left them.
        PressEnterOn(*w, 3);
        ASSERT_EQ(boxes_.shown.size(), 1u);
        // Only the start of the box, in Shift-JIS, is compared; anything after the first line may
        // vary.
        EXPECT_EQ(boxes_.shown[0].text.substr(0, Sjis(c.box).size()), Sjis(c.box));
        EXPECT_FALSE(PreviewShown(*w));
        EXPECT_EQ(w->StatusText(), status);
        EXPECT_EQ(Toolbar(*w), "111111");
        EXPECT_FALSE(w->Pop3().Connected());
        // After a dropped connection the session ends without QUIT, while in the other two cases
        // it still sends one.
        EXPECT_EQ(server_->Commands(1).back() == "QUIT", c.quit);
        // A new server for each case, so connection numbers start again from 0.
        server_.reset();
    }
}

TEST_F(PreviewTest, CloseDuringAPreviewEndsItWithQuitWhileTheServerAnswers) {
    ReplyGate gate;
    // Connection 0 checks, 1 shows message 2, 2 is held.
    StartServer(Four(), gate.Hold("TOP 3 200", 2));
    auto w = Checked();
    PressEnterOn(*w, 2);
    ASSERT_TRUE(PreviewShown(*w));
    WhenTrue([&] { return gate.Waiting(); },
             [&] {
                 w->close();
                 gate.Release();
             });
    QElapsedTimer clock;
    clock.start();
    PressEnterOn(*w, 3);
    // The close ends the held preview well within 3000 ms.
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(PreviewShown(*w));
    EXPECT_FALSE(w->RunActive());
    EXPECT_TRUE(boxes_.shown.empty());
    // The session still ended with QUIT once the server answered.
    EXPECT_EQ(server_->Commands(2).back(), "QUIT");
    EXPECT_TRUE(IniFile::ReadString(dir_.filePath("default.ini").toStdString(), "Setup", "x"));
}

TEST_F(PreviewTest, CloseDuringAPreviewOfASilentServerEndsItSoon) {
    StartServer(Four(), [](int connection, const std::string& command) -> std::optional<Reply> {
        if (connection == 1 && command == "TOP 3 200") {
            Reply silent;
            silent.silent = true;
            return silent;
        }
        return std::nullopt;
    });
    auto w = Checked();
    // The read timeout is 60000, so only the close, not the timeout, can end the silent preview
    // within 5000 ms.
    w->Pop3().SetReadTimeout(60000);
    w->Pop3().OnRetrieveStart = [&] {
        // The identity check's TOP 3 0: close once the text has been asked for.
        WhenTrue([&] { return server_->Commands(1).size() >= 8; }, [&] { w->close(); });
    };
    QElapsedTimer clock;
    clock.start();
    PressEnterOn(*w, 3);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(w->RunActive());
    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_FALSE(w->Pop3().Connected());
}

TEST_F(PreviewTest, TheTextStopsAtTwoHundredLinesAndTheByteBound) {
    Strings numbered;
    // 5000 numbered lines, far more than the 200 lines a preview asks for.
    for (int i = 1; i <= 5000; ++i)
        numbered.push_back("line " + std::to_string(i));
    const Strings exactly200(numbered.begin(), numbered.begin() + 200);
    StartServer({Letter(1, numbered), Letter(2, exactly200),
                 Letter(3, {std::string(10 * 1024 * 1024, 'w')})});
    auto w = Checked();

    PressEnterOn(*w, 1);
    std::string expected;
    for (int i = 1; i <= 200; ++i)
        expected += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(Text(*w), expected + std::string(kPreviewCutLine));

    // Exactly 200 lines: the message ended there, and the size says so.
    PressEnterOn(*w, 2);
    // Exactly 200 lines with no cut line, and the last newline is dropped.
    EXPECT_EQ(Text(*w), expected.substr(0, expected.size() - 1));

    PressEnterOn(*w, 3);
    const std::string text = Text(*w);
    // The kept text, cut line included, stays within kPreviewReadBytes.
    EXPECT_LE(text.size(), kPreviewReadBytes);
    EXPECT_TRUE(text.starts_with("wwww"));
    EXPECT_TRUE(text.ends_with(std::string(kPreviewCutLine)));
    EXPECT_EQ(TextCommands(), (Strings{"TOP 1 200", "TOP 2 200", "TOP 3 200"}));
}

TEST(TopIsCut, Rule) {
    // Builds a TMessageTop result. TopIsCut then takes it with the number of lines asked for and
    // the message size from the listing.
    const auto top = [](std::string text, std::int32_t lines, bool cut) {
        TMessageTop t;
        t.Text = std::move(text);
        t.BodyLines = lines;
        t.Cut = cut;
        return t;
    };
    const std::string ten(10, 'x');
    // Fewer body lines than asked: the message ended.
    EXPECT_FALSE(TopIsCut(top(ten, 199, false), 200, 5000));
    // As many as asked and the whole size: it ended with the last line.
    EXPECT_FALSE(TopIsCut(top(ten, 200, false), 200, 10));
    // As many as asked and short of the size: more follows.
    EXPECT_TRUE(TopIsCut(top(ten, 200, false), 200, 11));
    // A size that is not exact never hides a cut: the cut line is shown.
    EXPECT_TRUE(TopIsCut(top(ten, 200, false), 200, 9));
    // The reader kept less than came.
    EXPECT_TRUE(TopIsCut(top(ten, 3, true), 200, 10));
}

TEST_F(PreviewTest, EveryPartHasANameAndTabGoesThroughThemInOrder) {
    StartServer(Four());
    auto w = Checked();
    PressEnterOn(*w, 3);
    ASSERT_TRUE(PreviewShown(*w));
    TfrmPreview& p = *w->PreviewWindow();
    // The preview comes up in front, ready for the keyboard.
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == &p; }));
    // The text has the focus first.
    EXPECT_EQ(QApplication::focusWidget(), p.memText);

    Strings order;
    // Eight presses go through every part once, ending back on memText. Each part must have a
    // non-empty accessible name.
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        order.push_back(focus->objectName().toStdString());
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(focus);
        ASSERT_NE(accessible, nullptr);
        EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty()) << order.back();
    }
    EXPECT_EQ(order, (Strings{"lstAttachments", "btnClose", "edtFrom", "edtTo", "edtCc", "edtDate",
                              "edtSubject", "memText"}));
    // Esc closes the preview but not the main window.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(p.isVisible());
    EXPECT_TRUE(w->isVisible());
}

} // namespace
