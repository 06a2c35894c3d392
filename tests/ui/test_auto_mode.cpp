// The automatic mode, the mailer button and the window's life around the runs.
#include "gui/key_state.h"
#include "platform/ini_file.h"
#include "platform/launcher.h"
#include "run_fixture.h"
#include "support/recording_launcher.h"
#include "support/wait.h"
#include "ui/about_dialog.h"
#include "ui/config_dialog.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace {

// Adds a recording launcher, whose started list the tests read, and a flag set when the server
// sees QUIT, so a test can wait for the automatic mode's check to end from the server's side.
class AutoModeTest : public RunTest {
protected:
    // The Shift query is set through a free function and outlives the test; resetting it keeps
    // ShiftHeldSkipsTheCheck's answer from reaching later tests.
    void TearDown() override { SetShiftHeldQuery({}); }

    // Starts a window with "-auto", shows it, and waits until the automatic mode is over.
    std::unique_ptr<TfrmMain> RunAuto(const std::string& settings = {}) {
        const std::string ini = dir_.filePath("default.ini").toStdString();
        // MakeWindow is used for the settings file it writes, with the current server's port; that
        // window is dropped before the automatic one starts on the same file.
        auto w = MakeWindow(settings);
        w.reset(); // only the file was wanted
        // The settings come from the file named after "-auto"; the second argument names no file.
        auto window =
            std::make_unique<TfrmMain>(std::vector<std::string>{"-auto", ini}, "/nonexistent");
        window->show();
        // served_ shows the check has reached QUIT, so RunActive being false after that means the
        // run is over rather than not yet begun.
        EXPECT_TRUE(WaitUntil([&] { return served_ && !window->RunActive(); }));
        return window;
    }
    void SetUp() override {
        RunTest::SetUp();
        // Reset for each test; the hook writes it from the server's side, which is why it is
        // atomic.
        served_ = false;
    }
    // Marks the end of the automatic mode's check from the server's side.
    Pop3ScriptServer::Hook QuitMarks() {
        return [this](int, const std::string& command) -> std::optional<Reply> {
            if (command == "QUIT")
                served_ = true;
            // Only observes: returning nullopt leaves every reply as the script sends it.
            return std::nullopt;
        };
    }

    RecordingLauncher launcher_;
    std::atomic<bool> served_{false};
};

TEST_F(AutoModeTest, VerdictDecidesTheEnd) {
    // Each case gets a new server and automatic window. With wSize=2, a 2048-byte message is 3 KB
    // and counts as large, while 100 bytes is 1 KB; wAdrs is written in Shift JIS, as the settings
    // file holds it, and must match the decoded sender.
    struct Case {
        const char* rule;
        std::vector<Message> mailbox;
        std::string settings;
        bool launched;
        bool visible;
    } cases[] = {
        {"empty mailbox: close without the mail program", {}, "", false, false},
        {"nothing matches: start the mail program and close",
         {Mail("a@x", "s", 100)},
         "",
         true,
         false},
        {"a large message: show the list",
         {Mail("a@x", "s", 100), Mail("b@x", "big", 2048)},
         "wSize=2\r\n",
         false,
         true},
        {"a watched sender: show the list",
         {Mail("=?UTF-8?B?5bGx55Sw5aSq6YOO?= <y@x>", "s", 100)},
         "wAdrs=" + Sjis("山田") + "\r\n",
         false,
         true},
    };
    for (const Case& c : cases) {
        served_ = false;
        // Cleared per case so the count covers this case's run only.
        launcher_.started.clear();
        // Replaces the previous server, so each case has its own port, which RunAuto writes into
        // the settings.
        StartServer(c.mailbox, QuitMarks());
        auto w = RunAuto(c.settings);
        EXPECT_TRUE(WaitUntil([&] { return w->isVisible() == c.visible; })) << c.rule;
        EXPECT_EQ(launcher_.started.size(), c.launched ? 1u : 0u) << c.rule;
        if (c.launched) {
            EXPECT_EQ(launcher_.started[0], (QStringList{"/usr/bin/mailer", "-x"}));
        }
        if (c.visible) {
            EXPECT_FALSE(w->isMinimized()) << c.rule;
        }
        // No case, whether the program starts or the list stays, shows a message box.
        EXPECT_TRUE(boxes_.shown.empty()) << c.rule;
        // A close writes the geometry; a restored window has not closed yet.
        EXPECT_EQ(IniFile::ReadString(dir_.filePath("default.ini").toStdString(), "Setup", "w")
                      .has_value(),
                  !c.visible)
            << c.rule;
    }
}

// The list kept open instead of the mail program says why on the status line, after
// the designed text.
TEST_F(AutoModeTest, TheStatusSaysWhyTheListStayed) {
    // Counts are per condition and one message can count under both: in the second case the first
    // message is large and watched, the second watched, the third large, giving two and two.
    struct {
        const char* rule;
        std::vector<Message> mailbox;
        const char* status;
    } cases[] = {
        {"a large message",
         {Mail("a@x", "s", 100), Mail("b@x", "big", 2048)},
         "2件のﾒｰﾙがあります。 ｻｲｽﾞが大きいﾒｰﾙ 1件"},
        {"both conditions, on one message and on two",
         {Mail("watch@x", "big", 2048), Mail("watch@y", "s", 100), Mail("c@x", "big", 4096)},
         "3件のﾒｰﾙがあります。 ｻｲｽﾞが大きいﾒｰﾙ 2件、監視中の発信人 2件"},
    };
    for (const auto& c : cases) {
        served_ = false;
        StartServer(c.mailbox, QuitMarks());
        // Both conditions are set in each case; the first case has no sender containing "watch",
        // so only the size count appears.
        auto w = RunAuto("wSize=2\r\nwAdrs=watch\r\n");
        EXPECT_TRUE(WaitUntil([&] { return w->isVisible() && !w->isMinimized(); })) << c.rule;
        EXPECT_EQ(Utf8(w->StatusText()), c.status) << c.rule;
    }
}

TEST_F(AutoModeTest, RefusedLogInShowsTheErrorThenTheWindow) {
    StartServer({Mail("a@x", "s", 100)}, QuitMarks());
    // This first run only proves the settings work with the right password; its window is kept but
    // not examined.
    auto w = RunAuto("");
    (void)w;
    // The log-in succeeded here; now refuse it.
    served_ = false;
    auto refused = [&] {
        const std::string ini = dir_.filePath("default.ini").toStdString();
        // Only the stored password changes, encoded as the file keeps it; host, user and port stay
        // as MakeWindow wrote them.
        IniFile::WriteString(ini, "Setup", "pass", EncodePassword("wrong"));
        auto window =
            std::make_unique<TfrmMain>(std::vector<std::string>{"-auto", ini}, "/nonexistent");
        window->show();
        // A refused log-in still ends with QUIT, so served_ marks this run's end as well.
        EXPECT_TRUE(WaitUntil([&] { return served_ && !window->RunActive(); }));
        return window;
    }();
    EXPECT_TRUE(WaitUntil([&] { return refused->isVisible() && !refused->isMinimized(); }));
    EXPECT_EQ(
        boxes_.Texts(),
        (Strings{Sjis(
            "接続に失敗しました。\nﾕｰｻﾞ名またはﾊﾟｽﾜｰﾄﾞが違います。\nAuthentication failed.")}));
    // The failed connect gives verdict 1, and the window stays restored instead of closing.
    EXPECT_EQ(refused->CheckVerdict(), 1);
}

// Holding Shift at start turns the automatic mode off: the window stays restored with Check
// enabled and the server gets no connection.
TEST_F(AutoModeTest, ShiftHeldSkipsTheCheck) {
    SetShiftHeldQuery([] { return true; });
    StartServer({Mail("a@x", "s", 100)});
    const std::string ini = dir_.filePath("default.ini").toStdString();
    // Writes the settings file with the server's port, then drops that window.
    MakeWindow().reset();
    TfrmMain w({"-auto", ini}, "/nonexistent");
    w.show();
    w.FormShow();
    // Runs whatever showing queued before the connection count is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(w.AutoMode(), 0);
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.isMinimized());
    EXPECT_TRUE(w.sbtnCheck->isEnabled());
    EXPECT_EQ(server_->Connections(), 0);
}

TEST_F(AutoModeTest, MailerButton) {
    StartServer({});
    auto w = MakeWindow();
    w->show();
    w->sbtnMailerClick();
    EXPECT_FALSE(w->isVisible());
    ASSERT_EQ(launcher_.started.size(), 1u);

    // The assignment destroys the first window; the launcher's count carries over, so staying at 1
    // below means no second start.
    w = MakeWindow();
    w->Setup().mail.clear();
    w->show();
    w->sbtnMailerClick();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(launcher_.started.size(), 1u) << "an empty mail setting only closes";
}

// The user asked for the mail program: when nothing starts, a box says so with the
// command line, and Postlet stays, by the button and in the automatic mode alike.
TEST_F(AutoModeTest, AMailProgramThatCannotStartIsToldAndPostletStays) {
    // QuitMarks is there for the RunAuto half; the button half does not wait on it.
    StartServer({Mail("a@example.jp", "small", 10)}, QuitMarks());
    const std::string box = "ﾒｰﾗを起動できませんでした。\n/usr/bin/mailer -x";
    launcher_.startable = false;
    auto w = MakeWindow();
    w->show();
    w->sbtnMailerClick();
    EXPECT_TRUE(w->isVisible());
    ASSERT_EQ(boxes_.Texts().size(), 1u);
    EXPECT_EQ(Utf8(boxes_.Texts()[0]), box);

    // Cleared so the automatic run's box is read as the first one.
    boxes_.shown.clear();
    // One 10-byte message and no conditions give verdict 0, which calls for the mail program;
    // since it cannot start, the box appears and the list stays up.
    w = RunAuto();
    EXPECT_EQ(w->CheckVerdict(), 0);
    EXPECT_TRUE(WaitUntil([&] { return !boxes_.shown.empty(); }));
    EXPECT_EQ(Utf8(boxes_.Texts()[0]), box);
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->isMinimized());
    // 10 bytes shows as 1 KB, and the number is padded to three characters.
    EXPECT_EQ(Rows(*w), (Strings{"  1|1|a@example.jp|small"}));
}

TEST_F(AutoModeTest, AProgramThatDoesNotExistIsToldByTheRealStart) {
    StartServer({});
    auto w = MakeWindow();
    w->Setup().mail = "/nonexistent/postlet-mailer --new";
    w->show();
    // With the recording launcher taken out, the click goes through the real start, which fails
    // for a path that does not exist; the recorder is put back right after the click.
    SetLauncher(nullptr);
    w->sbtnMailerClick();
    SetLauncher(&launcher_);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(Utf8(boxes_.Texts().at(0)),
              "ﾒｰﾗを起動できませんでした。\n/nonexistent/postlet-mailer --new");
}

// No settings file exists, so even with "-auto" the constructor first opens the setup dialog;
// after it is filled and saved, the automatic mode is off and Check is enabled.
TEST_F(AutoModeTest, IncompleteSettingsOpenTheSetupDialogFirst) {
    const std::string ini = dir_.filePath("default.ini").toStdString();
    std::string seen;
    // Once the dialog is up: start-up may first wait in the event loop for the keyring.
    WhenTrue([] { return QApplication::activeModalWidget() != nullptr; },
             [&] {
                 // The callback runs while the constructor's dialog is modal, so the active modal
                 // widget is that dialog.
                 auto* dialog = qobject_cast<TfrmConfig*>(QApplication::activeModalWidget());
                 ASSERT_NE(dialog, nullptr);
                 seen = "dialog";
                 // Fills the four fields the dialog needs; saving writes them, and the last check
                 // reads the user back from the file.
                 for (auto [name, text] : {std::pair{"edtHost", "127.0.0.1"},
                                           {"edtUser", "alice"},
                                           {"edtPass", "secret"},
                                           {"edtMail", "/bin/true"}})
                     dialog->findChild<QLineEdit*>(name)->setText(text);
                 dialog->findChild<QPushButton*>("btnSave")->click();
             });
    TfrmMain w({"-auto", ini}, "/nonexistent");
    // seen is already set when the constructor returns, so the dialog ran during construction.
    EXPECT_EQ(seen, "dialog");
    EXPECT_EQ(w.AutoMode(), 0);
    EXPECT_TRUE(w.sbtnCheck->isEnabled());
    EXPECT_EQ(IniFile::ReadString(ini, "Setup", "user"), "alice");
}

// Closing the dialog without saving leaves Check disabled, keeps mailer, setup and exit usable,
// and writes no settings file.
TEST_F(AutoModeTest, CancelledSetupLeavesCheckDisabled) {
    const std::string ini = dir_.filePath("default.ini").toStdString();
    WhenTrue([] { return QApplication::activeModalWidget() != nullptr; },
             [] { QApplication::activeModalWidget()->close(); });
    TfrmMain w({ini}, "/nonexistent");
    EXPECT_FALSE(w.sbtnCheck->isEnabled());
    EXPECT_TRUE(w.sbtnMailer->isEnabled() && w.sbtnSetup->isEnabled() && w.sbtnExit->isEnabled());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(ini)));
}

TEST_F(AutoModeTest, AboutBoxDuringARun) {
    StartServer({Mail("a@x", "s", 100), Mail("b@x", "t", 100)});
    auto w = MakeWindow();
    bool opened = false;
    // OnRetrieveStart fires before each header is fetched; opened limits the about box to the
    // first time.
    w->Pop3().OnRetrieveStart = [&] {
        if (opened)
            return;
        opened = true;
        EXPECT_TRUE(w->sbtnHelp->isEnabled());
        EXPECT_FALSE(w->sbtnCheck->isEnabled());
        // The zero timer, queued before the click, runs inside the about box's modal loop, finds
        // the box and closes it so the click returns.
        QTimer::singleShot(0, [&] {
            auto* about = qobject_cast<TfrmAbout*>(QApplication::activeModalWidget());
            ASSERT_NE(about, nullptr);
            // The hour-glass is the main window's, not the about box's.
            EXPECT_EQ(w->cursor().shape(), Qt::WaitCursor);
            EXPECT_EQ(about->cursor().shape(), Qt::ArrowCursor);
            // No application-wide override cursor: the wait cursor belongs to the main window
            // only, so the about box keeps an arrow.
            EXPECT_EQ(QApplication::overrideCursor(), nullptr);
            about->close();
        });
        w->sbtnHelp->click();
    };
    w->sbtnCheckClick();
    EXPECT_TRUE(opened);
    // Once the box is closed, the run goes on and reads both headers.
    EXPECT_EQ(w->ListView->topLevelItemCount(), 2);
}

// The server never answers TOP 1 0, so the run is waiting on it when the window closes; with
// MakeWindow's 5000 ms read timeout, ending in under 3000 ms shows the close ended the wait rather
// than the timeout.
TEST_F(AutoModeTest, ClosingDuringARunEndsItQuietly) {
    StartServer({Mail("a@x", "s", 100)},
                [](int, const std::string& command) -> std::optional<Reply> {
                    if (command == "TOP 1 0") {
                        Reply silent;
                        silent.silent = true;
                        return silent;
                    }
                    return std::nullopt;
                });
    auto w = MakeWindow();
    w->show();
    // Queued, so the close happens while the client is waiting on the silent reply, not inside the
    // callback.
    w->Pop3().OnRetrieveStart = [&] { QTimer::singleShot(0, [&] { w->close(); }); };
    QElapsedTimer clock;
    clock.start();
    w->sbtnCheckClick();
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(w->RunActive());
    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor);
    // The Setup "x" entry in the file shows the close still did its usual saving.
    EXPECT_TRUE(IniFile::ReadString(dir_.filePath("default.ini").toStdString(), "Setup", "x"));
}

} // namespace
