// The window's keys and the rows' context menu, pressed as a user presses them.
#include "run_fixture.h"
#include "support/wait.h"

#include <QMenu>

#include <algorithm>

namespace {

// Three messages whose uids u1 to u3 let the tests check which ones the server still holds after a
// delete.
std::vector<Message> Three() {
    return {Mail("a@example.jp", "one", 1000, "u1"), Mail("b@example.jp", "two", 2000, "u2"),
            Mail("c@example.jp", "three", 3000, "u3")};
}

class WindowKeysTest : public RunTest {
protected:
    // Scans the top-level rows in order and returns the first whose Number matches, or nullptr
    // when none does.
    static MailRow* RowOf(TfrmMain& w, int number) {
        for (int i = 0; i < w.ListView->topLevelItemCount(); ++i) {
            auto* row = static_cast<MailRow*>(w.ListView->topLevelItem(i));
            if (row->Number() == number)
                return row;
        }
        return nullptr;
    }
    // Sorting makes the result independent of the order in which the rows were selected; the
    // captions come from column 0, such as "  1".
    static Strings Selected(TfrmMain& w) {
        Strings captions;
        for (QTreeWidgetItem* item : w.ListView->selectedItems())
            captions.push_back(item->text(0).toStdString());
        std::sort(captions.begin(), captions.end());
        return captions;
    }
    // Opens the row's menu with a right click and picks the item named `action`.
    static void PickFromMenu(TfrmMain& w, int number, const char* action, bool* enabled) {
        // The watcher is set up before the event is sent, so it can act on the menu once the menu
        // has become the active popup.
        WhenTrue([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; },
                 [&w, action, enabled] {
                     auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                     // The action is looked up by object name, not by its visible text; if it is
                     // missing or disabled, Escape closes the menu unpicked and the caller sees
                     // enabled as false.
                     auto* item = menu->findChild<QAction*>(QString::fromLatin1(action));
                     *enabled = item && item->isEnabled();
                     if (*enabled)
                         menu->setActiveAction(item);
                     QTest::keyClick(menu, *enabled ? Qt::Key_Return : Qt::Key_Escape);
                 });
        // The click lands at the row's centre in viewport coordinates, and the global position is
        // mapped from that same point.
        const QPoint at = w.ListView->visualItemRect(RowOf(w, number)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at,
                                w.ListView->viewport()->mapToGlobal(at));
        QApplication::sendEvent(w.ListView->viewport(), &event);
    }
};

TEST_F(WindowKeysTest, F5ChecksCtrlASelectsAllAndDeleteDeletes) {
    StartServer(Three());
    auto w = ActiveWindow("ask=0\r\n");
    QTest::keyClick(w->ListView, Qt::Key_F5);
    EXPECT_EQ(Utf8(w->StatusText()), "3件のﾒｰﾙがあります。");

    // Ctrl+A is sent to a button rather than the list, so the shortcut must act anywhere in the
    // window.
    QTest::keyClick(w->sbtnHelp, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(Selected(*w), (Strings{"  1", "  2", "  3"}));

    w->ListView->clearSelection();
    RowOf(*w, 2)->setSelected(true);
    QTest::keyClick(w->ListView, Qt::Key_Delete);
    // The delete opens a second connection (index 1), which ends with QUIT; u2 is gone and the
    // remaining rows are renumbered 1 and 2.
    EXPECT_EQ(server_->Commands(1).back(), "QUIT");
    EXPECT_EQ(Uids(), (Strings{"u1", "u3"}));
    EXPECT_EQ(Captions(*w), (Strings{"  1", "  2"}));
}

// The keys act as their buttons: while a run waits, they start nothing.
TEST_F(WindowKeysTest, KeysStartNoSecondRun) {
    ReplyGate gate;
    // Holding the reply to "TOP 2 0" keeps the run in progress while the keys are pressed, and
    // Release lets it finish.
    StartServer(Three(), gate.Hold("TOP 2 0", 0));
    auto w = ActiveWindow();
    WhenTrue([&] { return gate.Waiting(); },
             [&] {
                 for (Qt::Key key : {Qt::Key_F5, Qt::Key_Delete})
                     QTest::keyClick(w->ListView, key);
                 QTest::keyClick(w->ListView, Qt::Key_A, Qt::ControlModifier);
                 gate.Release();
             });
    w->sbtnCheckClick();
    // One connection, no selection and no boxes shown prove that none of the keys acted during the
    // run.
    EXPECT_EQ(server_->Connections(), 1);
    EXPECT_EQ(Utf8(w->StatusText()), "3件のﾒｰﾙがあります。");
    EXPECT_TRUE(Selected(*w).empty());
    EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(WindowKeysTest, TheRowMenuDeletesTheRowItWasOpenedOnAndChecks) {
    StartServer(Three());
    auto w = ActiveWindow("ask=0\r\n");
    w->sbtnCheckClick();
    w->ListViewColumnClick(0);
    RowOf(*w, 1)->setSelected(true);

    // The right click on row 3, outside the selection, chooses it alone.
    bool enabled = false;
    PickFromMenu(*w, 3, "actDeleteRows", &enabled);
    EXPECT_TRUE(enabled);
    // The delete runs on a second connection; waiting until no run is active keeps the next menu
    // from opening mid-run.
    EXPECT_TRUE(WaitUntil([&] { return server_->Connections() == 2 && !w->RunActive(); }));
    EXPECT_EQ(Uids(), (Strings{"u1", "u2"}));
    EXPECT_EQ(Captions(*w), (Strings{"  1", "  2"}));

    PickFromMenu(*w, 1, "actCheckNow", &enabled);
    EXPECT_TRUE(enabled);
    EXPECT_TRUE(WaitUntil([&] { return server_->Connections() == 3 && !w->RunActive(); }));
    EXPECT_EQ(Utf8(w->StatusText()), "2件のﾒｰﾙがあります。");

    PickFromMenu(*w, 1, "actSelectAllRows", &enabled);
    EXPECT_TRUE(WaitUntil([&] { return Selected(*w).size() == 2; }));
}

TEST_F(WindowKeysTest, TheRowMenuNamesEachKey) {
    StartServer(Three());
    auto w = MakeWindow();
    w->sbtnCheckClick();
    // The unique_ptr owns the built menu; separators are skipped and each text carries its key
    // after a tab.
    const std::unique_ptr<QMenu> menu(w->BuildRowMenu(RowOf(*w, 1)));
    Strings items;
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator())
            items.push_back(action->text().toStdString());
    }
    EXPECT_EQ(items, (Strings{"内容を表示\tEnter", "ﾒｰﾙ削除\tDelete", "ﾒｰﾙﾁｪｯｸ開始\tF5",
                              "すべて選択\tCtrl+A"}));
}

} // namespace
