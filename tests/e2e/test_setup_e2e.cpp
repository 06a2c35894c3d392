// The program's windows on a real X server, seen from outside: the titles the X
// server holds for them, and a second start while the setup dialog of the first start
// is open.
#include "postlet_run.h"
#include "x_display.h"

#include "support/wait.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const int kButtonY = 2 + 12;
const int kExitX = 6 + 12;
const int kSetupX = 110 + 12;
const int kAboutX = 135 + 12;
// The setup dialog's browse button.
const int kBrowseX = 284 + 12;
const int kBrowseY = 99 + 10;

// No password and no mail program: the setup dialog opens at start.
const std::vector<std::string> kIncompleteSettings = {"[Setup]", "host=127.0.0.1", "user=u"};

using Windows = std::map<unsigned long, QString>;

// The titled windows of the run once they differ from `before`.
Windows WaitForChange(PostletRun& run, const Windows& before, int timeout_ms = 30000) {
    Windows now = before;
    WaitUntil(
        [&] {
            if (!run.Running())
                return true;
            now = XDisplay::Shared().TitledWindows(run.Pid());
            return now != before;
        },
        timeout_ms);
    return now;
}

// In UTF-8, so that a failure shows them readably.
std::vector<std::string> Titles(const Windows& windows) {
    std::vector<std::string> titles;
    for (const auto& entry : windows)
        titles.push_back(entry.second.toStdString());
    return titles;
}

// The titled windows of the run once their titles are `titles` (or as they are at the
// deadline).
Windows WaitForTitles(PostletRun& run, const std::vector<std::string>& titles) {
    Windows now;
    WaitUntil(
        [&] {
            if (!run.Running())
                return true;
            now = XDisplay::Shared().TitledWindows(run.Pid());
            return Titles(now) == titles;
        },
        30000);
    return now;
}

// Clicks until a new window shows (the first click may come before the window takes
// input); the new window, or nothing.
std::optional<std::pair<unsigned long, QString>>
ClickForNewWindow(PostletRun& run, unsigned long window, int x, int y) {
    const Windows before = XDisplay::Shared().TitledWindows(run.Pid());
    Windows after = before;
    WaitUntil(
        [&] {
            XDisplay::Shared().Click(window, x, y);
            after = WaitForChange(run, before, 1000);
            return after.size() > before.size() || !run.Running();
        },
        30000);
    for (const auto& entry : after) {
        if (!before.contains(entry.first))
            return entry;
    }
    return std::nullopt;
}

// Another program's window over the whole screen.
class Cover {
public:
    Cover() {
        process_.setProcessEnvironment(XDisplay::Shared().Environment());
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.start(QStringLiteral("xev"),
                       {QStringLiteral("-geometry"), QStringLiteral("1024x768+0+0")});
        if (!process_.waitForStarted())
            throw std::runtime_error("Cover: xev did not start (tools/install-deps)");
        WaitUntil([&] {
            const std::vector<unsigned long> found =
                XDisplay::Shared().WindowsNamed(QStringLiteral("Event Tester"));
            window_ = found.empty() ? 0 : found.front();
            return window_ != 0;
        });
    }
    ~Cover() {
        process_.kill();
        process_.waitForFinished();
    }
    unsigned long Window() const { return window_; }

private:
    QProcess process_;
    unsigned long window_ = 0;
};

// Whether `upper` lies over `lower`.
bool Over(unsigned long upper, unsigned long lower) {
    const std::vector<unsigned long> stacking = XDisplay::Shared().Stacking();
    const auto u = std::find(stacking.begin(), stacking.end(), upper);
    const auto l = std::find(stacking.begin(), stacking.end(), lower);
    return u != stacking.end() && l != stacking.end() && u < l;
}

TEST(Titles, EachWindowIsTitledWithItsCaptionAlone) {
    const XDisplay& x = XDisplay::Shared();
    PostletRun run;
    run.WriteIni(kIncompleteSettings);
    run.Start({run.IniPath()});

    // The setup dialog alone: the main window shows once it closes.
    const std::vector<std::string> setupAlone = {"ｾｯﾄｱｯﾌﾟ"};
    const std::vector<std::string> mainAlone = {"Postlet"};
    Windows windows = WaitForTitles(run, setupAlone);
    ASSERT_EQ(Titles(windows), setupAlone) << run.Output();
    const unsigned long setup = windows.begin()->first;

    const auto fileDialog = ClickForNewWindow(run, setup, kBrowseX, kBrowseY);
    ASSERT_TRUE(fileDialog.has_value()) << run.Output();
    EXPECT_EQ(fileDialog->second.toStdString(), "e-mailｱﾌﾟﾘｹｰｼｮﾝの指定");
    x.Key(fileDialog->first, QStringLiteral("Escape"));
    ASSERT_EQ(Titles(WaitForTitles(run, setupAlone)), setupAlone);

    // Cancelled: the main window.
    x.Key(setup, QStringLiteral("Escape"));
    windows = WaitForTitles(run, mainAlone);
    ASSERT_EQ(Titles(windows), mainAlone) << run.Output();
    const unsigned long main = windows.begin()->first;

    const auto about = ClickForNewWindow(run, main, kAboutX, kButtonY);
    ASSERT_TRUE(about.has_value()) << run.Output();
    EXPECT_EQ(about->second.toStdString(), "Postletについて");
    x.Key(about->first, QStringLiteral("Return"));
    ASSERT_EQ(Titles(WaitForTitles(run, mainAlone)), mainAlone);

    // The toolbar's setup button opens the same dialog.
    const auto again = ClickForNewWindow(run, main, kSetupX, kButtonY);
    ASSERT_TRUE(again.has_value()) << run.Output();
    EXPECT_EQ(again->second.toStdString(), "ｾｯﾄｱｯﾌﾟ");
    x.Key(again->first, QStringLiteral("Escape"));
    ASSERT_EQ(Titles(WaitForTitles(run, mainAlone)), mainAlone);

    x.Click(main, kExitX, kButtonY);
    EXPECT_EQ(run.WaitForExit(), std::optional<int>(0)) << run.Output();
}

TEST(SecondStart, BringsTheOpenSetupDialogForwardThenTheMainWindow) {
    const XDisplay& x = XDisplay::Shared();
    PostletRun first;
    first.WriteIni(kIncompleteSettings);
    first.Start({first.IniPath()});
    const std::vector<std::string> setupAlone = {"ｾｯﾄｱｯﾌﾟ"};
    const std::vector<std::string> mainAlone = {"Postlet"};
    Windows windows = WaitForTitles(first, setupAlone);
    ASSERT_EQ(Titles(windows), setupAlone) << first.Output();
    const unsigned long setup = windows.begin()->first;

    const Cover cover;
    ASSERT_NE(cover.Window(), 0u);
    ASSERT_TRUE(Over(cover.Window(), setup));

    // The same user starts the program again while the dialog waits for input.
    auto startSecond = [&] {
        PostletRun second(first.RuntimeDir());
        second.Start({second.IniPath()});
        return second.WaitForExit();
    };
    EXPECT_EQ(startSecond(), std::optional<int>(1));
    EXPECT_TRUE(WaitUntil([&] { return Over(setup, cover.Window()); }, 10000))
        << "the setup dialog stayed behind";
    ASSERT_TRUE(first.Running());

    // With no dialog open, the main window comes forward.
    x.Key(setup, QStringLiteral("Escape"));
    windows = WaitForTitles(first, mainAlone);
    ASSERT_EQ(Titles(windows), mainAlone) << first.Output();
    const unsigned long main = windows.begin()->first;
    x.Raise(cover.Window());
    ASSERT_TRUE(WaitUntil([&] { return Over(cover.Window(), main); }));
    EXPECT_EQ(startSecond(), std::optional<int>(1));
    EXPECT_TRUE(WaitUntil([&] { return Over(main, cover.Window()); }, 10000))
        << "the main window stayed behind";

    x.Click(main, kExitX, kButtonY);
    EXPECT_EQ(first.WaitForExit(), std::optional<int>(0)) << first.Output();
}

} // namespace
