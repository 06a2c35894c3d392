// The list's columns: widths the user drags stay his, the subject keeps a third of the
// list, cut texts can be read whole, and the header shows the order.
#include "platform/ini_file.h"
#include "run_fixture.h"

#include <QHeaderView>

#include <functional>

namespace {

// Far wider than any column a 500-pixel window can give, so the sender column must cut it and its
// tooltip must carry it whole.
const std::string kLongSender =
    "Someone With A Very Long Display Name Indeed <" + std::string(120, 's') + "@example.jp>";

// The first message carries the long sender and the long subject, so the tests look at row 0 for
// the cut texts.
std::vector<Message> Mailbox() {
    return {Mail(kLongSender, "a subject that is long enough to be cut at the edge of the list",
                 3000, "u1"),
            Mail("b@example.jp", "short", 1000, "u2")};
}

class ColumnsTest : public RunTest {
protected:
    // Pixel width of a header section; the tests use 2 for the sender and 3 for the subject.
    static int Width(TfrmMain& w, int column) { return w.ListView->header()->sectionSize(column); }
    // The viewport's width leaves out the frame and any scroll bar, which is the span the last
    // section has to reach.
    static int ListWidth(TfrmMain& w) { return w.ListView->viewport()->width(); }
    // Where the last column ends: at the list's right edge when it fills the rest.
    static int RightEdge(TfrmMain& w) {
        QHeaderView* header = w.ListView->header();
        // Section 3 is the last column, so its position plus its size is where the columns end.
        return header->sectionPosition(3) + header->sectionSize(3);
    }
};

TEST_F(ColumnsTest, TheSubjectKeepsAThirdAndCutTextsAreReadWhole) {
    StartServer(Mailbox());
    auto w = MakeWindow();
    w->resize(500, 300);
    w->show();
    w->sbtnCheckClick();

    // Integer division: a viewport of, say, 480 pixels gives the subject a floor of 160.
    EXPECT_GE(Width(*w, 3), ListWidth(*w) / 3);
    EXPECT_EQ(RightEdge(*w), ListWidth(*w));
    const int senderText =
        w->ListView->fontMetrics().horizontalAdvance(QString::fromStdString(kLongSender));
    // horizontalAdvance is the full text's pixel width, so a narrower column means the sender is
    // shown cut.
    EXPECT_LT(Width(*w, 2), senderText) << "the sender is cut";
    QTreeWidgetItem* first = w->ListView->topLevelItem(0);
    EXPECT_EQ(first->toolTip(2).toStdString(), kLongSender);
    // The subject's tooltip holds the same whole text as its cell.
    EXPECT_EQ(first->toolTip(3), first->text(3));
    EXPECT_EQ(w->ListView->textElideMode(), Qt::ElideRight);
}

TEST_F(ColumnsTest, TheHeaderShowsTheOrder) {
    StartServer(Mailbox());
    // The window starts from this settings text instead of the default one.
    auto w = MakeWindow("ask=0\r\n");
    QHeaderView* header = w->ListView->header();
    EXPECT_TRUE(header->isSortIndicatorShown());
    struct {
        const char* step;
        std::function<void()> act;
        int section;
        Qt::SortOrder order;
    } steps[] = {
        {"at start: by size, largest first", [] {}, 1, Qt::DescendingOrder},
        {"a click on the sender", [&] { w->ListViewColumnClick(2); }, 2, Qt::AscendingOrder},
        {"the same click again changes nothing", [&] { w->ListViewColumnClick(2); }, 2,
         Qt::AscendingOrder},
        {"a check sorts by the kind chosen", [&] { w->sbtnCheckClick(); }, 2, Qt::AscendingOrder},
        {"a delete run sorts by number",
         [&] {
             w->ListView->topLevelItem(0)->setSelected(true);
             w->sbtnDelClick();
         },
         0, Qt::AscendingOrder},
    };
    // The steps run in order on one window, so each expected indicator follows from the steps
    // before it.
    for (const auto& step : steps) {
        step.act();
        EXPECT_EQ(header->sortIndicatorSection(), step.section) << step.step;
        EXPECT_EQ(header->sortIndicatorOrder(), step.order) << step.step;
    }
}

TEST_F(ColumnsTest, WidthsTheUserSetSurviveAResizeACheckAndARestart) {
    StartServer(Mailbox());
    auto w = MakeWindow();
    w->resize(500, 300);
    w->show();
    w->sbtnCheckClick();
    // Taken before any drag, to show later that a check leaves a column the user never touched at
    // its automatic width.
    const int automaticSize = Width(*w, 1);

    // What the header does while the user drags the sender's right edge.
    w->ListView->header()->resizeSection(2, 77);
    // Lets the header's resize signals reach the window before the widths are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(Width(*w, 2), 77);
    EXPECT_EQ(RightEdge(*w), ListWidth(*w)) << "the subject fills the rest";

    // The extra width of a larger window goes only to the last column; the dragged sender keeps
    // 77.
    w->resize(700, 320);
    QCoreApplication::processEvents();
    EXPECT_EQ(Width(*w, 2), 77);
    EXPECT_EQ(RightEdge(*w), ListWidth(*w));

    w->sbtnCheckClick();
    EXPECT_EQ(Width(*w, 2), 77);
    EXPECT_EQ(Width(*w, 1), automaticSize) << "an untouched column stays automatic";

    // A subject dragged narrower than a third of the list gets its third back.
    w->ListView->header()->resizeSection(3, 20);
    QCoreApplication::processEvents();
    EXPECT_GE(Width(*w, 3), ListWidth(*w) / 3);

    const std::string ini = dir_.filePath("default.ini").toStdString();
    w->close();
    // Closing stores the widths: 0 for the two columns left automatic, 77 for the sender and 20
    // for the subject as dragged, although the list showed the subject at its third.
    EXPECT_EQ(IniFile::ReadString(ini, "Setup", "columns"), "0,0,77,20");

    // A second window on the same ini path stands in for a restart and must read the stored widths
    // back.
    auto again = std::make_unique<TfrmMain>(std::vector<std::string>{}, ini);
    again->Pop3().SetReadTimeout(5000);
    again->show();
    again->sbtnCheckClick();
    EXPECT_EQ(Width(*again, 2), 77);
    EXPECT_GE(Width(*again, 3), ListWidth(*again) / 3);
}

TEST_F(ColumnsTest, AStoredValueThatIsNotFourWidthsLeavesTheAutomaticWidths) {
    StartServer(Mailbox());
    // A stored value with three parts, with text in place of numbers, with a negative width, with
    // a width beyond any list, or with five parts: each one is ignored as a whole, so the sender
    // never gets the 77 it contains.
    for (const char* stored : {"1,2,3", "a,b,c,d", "0,0,-5,0", "0,0,99999,0", "0,0,77,0,5"}) {
        auto w = MakeWindow(std::string("columns=") + stored + "\r\n");
        w->resize(500, 300);
        w->show();
        w->sbtnCheckClick();
        EXPECT_NE(Width(*w, 2), 77) << stored;
        EXPECT_GE(Width(*w, 3), ListWidth(*w) / 3) << stored;
    }
}

} // namespace
