// Esc and the exit button against servers that keep silent: a run ends at once, the
// window stays usable, and what a delete run has sent still takes effect.
#include "run_fixture.h"
#include "support/wait.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <functional>

namespace {

// Builds a reply with only `silent` set, so a hook that returns it leaves the client waiting for
// an answer that never comes; only Esc or the exit button can then end the run.
Reply Silence() {
    Reply reply;
    reply.silent = true;
    return reply;
}

class StopRunTest : public RunTest {
protected:
    // Presses Esc once `condition` holds during the run; `pressedAt` starts then.
    static void EscWhen(TfrmMain& w, std::function<bool()> condition, QElapsedTimer& pressedAt) {
        // The timer starts just before the key click, so `elapsed()` read after the run covers the
        // span from Esc to the run's end, which the tests hold under 1000 ms.
        WhenTrue(std::move(condition), [&w, &pressedAt] {
            pressedAt.start();
            QTest::keyClick(w.ListView, Qt::Key_Escape);
        });
    }
};

TEST_F(StopRunTest, EscEndsACheckAtOnceAsAFailureThatSaysSoAndTheNextCheckWorks) {
    // An empty `silentAfter` silences the greeting, since the hook sees an empty `sent` for it;
    // `verdict` is 1 when the connection failed and 0 when the failure came after log-in.
    struct Case {
        const char* rule;
        std::string silentAfter; // "" for the greeting
        const char* box;
        std::int32_t verdict;
    } cases[] = {
        {"a greeting that never comes", "", "接続に失敗しました。\n中断しました", 1},
        {"a summary that never comes", "TOP 2 0", "ﾒｰﾙ取得に失敗しました。\n中断しました", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        boxes_.shown.clear();
        // The hook captures its own copy of the command, because the server calls it for every
        // command it receives.
        const std::string silentAfter = c.silentAfter;
        StartServer({Mail("a@example.jp", "one", 10), Mail("b@example.jp", "two", 20)},
                    [silentAfter](int connection, const std::string& sent) -> std::optional<Reply> {
                        // Only connection 0 is silenced, so the second check in the same case
                        // reaches a server that answers.
                        if (connection == 0 && sent == silentAfter)
                            return Silence();
                        return std::nullopt;
                    });
        auto w = ActiveWindow();
        QElapsedTimer pressedAt;
        // Esc waits until the server has the connection and, in the TOP case, has received the
        // silenced command, so the press lands while the client waits on a reply that will not
        // come.
        EscWhen(
            *w,
            [&] {
                const Strings sent = server_->Commands(0);
                return server_->Connections() == 1 &&
                       (silentAfter.empty() ||
                        std::find(sent.begin(), sent.end(), silentAfter) != sent.end());
            },
            pressedAt);
        // The call returns only once the run has ended; Esc is pressed from within it when the
        // condition first holds.
        w->sbtnCheckClick();

        ASSERT_TRUE(pressedAt.isValid());
        EXPECT_LT(pressedAt.elapsed(), 1000);
        EXPECT_EQ(boxes_.Texts(), (Strings{Sjis(c.box)}));
        EXPECT_EQ(w->CheckVerdict(), c.verdict);
        EXPECT_EQ(w->StatusText(), "");
        EXPECT_EQ(Toolbar(*w), "111011");
        EXPECT_FALSE(w->RunActive());
        EXPECT_FALSE(w->Pop3().Connected());

        // Esc outside a run does nothing; the next check meets a server that answers.
        QTest::keyClick(w->ListView, Qt::Key_Escape);
        w->sbtnCheckClick();
        // One box in all: the stopped check's box stays, because `boxes_` is cleared only at the
        // start of a case, and the answering check adds none.
        EXPECT_EQ(boxes_.shown.size(), 1u);
        EXPECT_EQ(Utf8(w->StatusText()), "2件のﾒｰﾙがあります。");
        EXPECT_EQ(Toolbar(*w), "111111");
        // Ends this server so that the next case starts its own on a new hook.
        server_.reset();
    }
}

TEST_F(StopRunTest, TheExitButtonStaysEnabledAndClosesDuringACheck) {
    // Silent from the greeting, so the check is still connecting when the exit button is clicked.
    StartServer({Mail("a@example.jp", "one", 10)}, [](int, const std::string& sent) {
        return sent.empty() ? std::optional<Reply>(Silence()) : std::nullopt;
    });
    auto w = ActiveWindow();
    std::string toolbarMeanwhile;
    QElapsedTimer pressedAt;
    WhenTrue([&] { return server_->Connections() == 1; },
             [&] {
                 toolbarMeanwhile = Toolbar(*w);
                 pressedAt.start();
                 QTest::mouseClick(w->sbtnExit, Qt::LeftButton);
             });
    w->sbtnCheckClick();
    // While the check runs, only the first and last buttons are enabled, the exit button among
    // them.
    EXPECT_EQ(toolbarMeanwhile, "100001");
    EXPECT_LT(pressedAt.elapsed(), 1000);
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(boxes_.shown.empty());
}

// Five messages of 1000 to 5000 bytes with UIDs u1 to u5.
std::vector<Message> Five() {
    std::vector<Message> messages;
    for (int i = 1; i <= 5; ++i)
        messages.push_back(Mail("s" + std::to_string(i) + "@example.jp", "m" + std::to_string(i),
                                1000 * i, "u" + std::to_string(i)));
    return messages;
}

// The delete run stops where the user pressed Esc: a DELE the server already has is
// answered and committed with QUIT; before any DELE the session simply ends.
TEST_F(StopRunTest, EscDuringADeleteRunSendsNoFurtherDele) {
    struct Case {
        const char* rule;
        // The check is connection 0 and the delete run connection 1, which is why the gate holds
        // on 1 and the commands are read from 1.
        const char* held; // the command whose reply the server holds while Esc is pressed
        Strings deletes;
        Strings captions;
        Strings uids;
        Strings boxes;
        std::string status;
        std::string toolbar;
    } cases[] = {
        {"the DELE in flight is answered, then QUIT",
         "DELE 2",
         {"DELE 1", "DELE 2"},
         {"  1", "  2", "  3"},
         {"u3", "u4", "u5"},
         {},
         "  2番目のﾒｰﾙを削除しました。 s2@example.jp 「m2」",
         "111111"},
        {"before any DELE the run ends at once and deletes nothing",
         "UIDL",
         {},
         {"  1", "  2", "  3", "  4", "  5"},
         {"u1", "u2", "u3", "u4", "u5"},
         {"ﾒｰﾙの削除に失敗しました。\n安全のため、処理を中断します。\n中断しました"},
         "",
         "111011"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        boxes_.shown.clear();
        ReplyGate gate;
        StartServer(Five(), gate.Hold(c.held, 1));
        // `ask=0` is added to the window's settings before the delete run.
        auto w = ActiveWindow("ask=0\r\n");
        w->sbtnCheckClick();
        // Orders the rows by the first column, so items 0 to 2 are the rows captioned 1 to 3.
        w->ListViewColumnClick(0);
        for (int i : {0, 1, 2})
            w->ListView->topLevelItem(i)->setSelected(true);
        QElapsedTimer pressedAt;
        WhenTrue([&] { return gate.Waiting(); },
                 [&] {
                     pressedAt.start();
                     QTest::keyClick(w->ListView, Qt::Key_Escape);
                     // The held reply is let through only after Esc. In the first case DELE 1 and
                     // DELE 2 are answered and committed, leaving u3 to u5; in the second nothing
                     // is deleted.
                     gate.Release();
                 });
        w->sbtnDelClick();

        EXPECT_LT(pressedAt.elapsed(), 1000);
        Strings deletes;
        for (const std::string& command : server_->Commands(1)) {
            // `rfind` from position 0 tests only for the prefix, counting DELE commands and
            // nothing else.
            if (command.rfind("DELE", 0) == 0)
                deletes.push_back(command);
        }
        EXPECT_EQ(deletes, c.deletes);
        if (!c.deletes.empty()) {
            EXPECT_EQ(server_->Commands(1).back(), "QUIT");
        }
        EXPECT_EQ(Captions(*w), c.captions);
        EXPECT_EQ(Uids(), c.uids);
        Strings boxes;
        for (const std::string& text : boxes_.Texts())
            boxes.push_back(Utf8(text));
        EXPECT_EQ(boxes, c.boxes);
        EXPECT_EQ(Utf8(w->StatusText()), c.status);
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(Toolbar(*w), c.toolbar);
        server_.reset();
    }
}

} // namespace
