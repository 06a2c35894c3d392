// The built program started with "-auto" on a real X server against a private Dovecot,
// seen from outside: how it ends, which mail program it starts, what it leaves in its
// settings file. And a second start while the first runs.
#include "e2e_mailbox.h"
#include "postlet_run.h"
#include "session_log.h"
#include "x_display.h"

#include "platform/sjis_codec.h"
#include "support/dovecot_server.h"
#include "support/wait.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Toolbar buttons: 25 pixels square at the top of the window.
const int kExitX = 6 + 12;
const int kCheckLeft = 58;
const int kButtonTop = 2;
const int kCheckX = kCheckLeft + 12;
const int kButtonY = 2 + 12;

enum class End {
    ClosesAlone,       // nothing waits
    StartsMailProgram, // mail waits, none of it matches: the mail program, then close
    StaysOpen,         // a message matches: the list stays on the screen
};

struct AutoCase {
    const char* name;
    std::vector<std::string> messages;
    End end;
};

std::string Base(const std::string& line) {
    return line.substr(0, line.find('='));
}

bool IsGeometry(const std::string& line) {
    const std::string key = Base(line);
    return key == "x" || key == "y" || key == "w" || key == "h";
}

// The lines with the window geometry left out.
std::vector<std::string> WithoutGeometry(std::vector<std::string> lines) {
    lines.erase(std::remove_if(lines.begin(), lines.end(), IsGeometry), lines.end());
    return lines;
}

std::vector<std::string> GeometryLines(const std::vector<std::string>& lines) {
    std::vector<std::string> geometry;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(geometry), IsGeometry);
    return geometry;
}

// A user's settings file: the sender condition in Shift_JIS, a mail program whose
// command line needs quoting, keys and sections the program knows nothing of.
std::vector<std::string> UserSettings(const DovecotServer& server, const PostletRun& run) {
    return {
        "; written by hand",
        "[Setup]",
        "host=" + server.Host(),
        "port=" + std::to_string(server.Port()),
        "user=" + server.User(),
        "pass=" + ScramblePassword(server.Password()),
        "mail='" + run.MailProgram() + "' --check " + Sjis("\"山田 宛\"") + " it\\'s",
        "wAdrs=" + Sjis("山田"),
        "wSize=1000",
        "ask=1",
        "x=-7",
        "y=40",
        "w=420",
        "h=300",
        "note=" + Sjis("ﾒﾓ"),
        "",
        "[Other]",
        "x=999",
    };
}

class AutoMode : public ::testing::TestWithParam<AutoCase> {};

TEST_P(AutoMode, EndsAsTheMailboxSays) {
    const AutoCase& c = GetParam();
    DovecotServer& server = DovecotServer::Shared();
    server.SetMessages(c.messages);
    const SessionLog sessions(server.Dir() + "/log/dovecot.log");
    PostletRun run;
    const std::vector<std::string> settings = UserSettings(server, run);
    run.WriteIni(settings);

    run.Start({"-auto", run.IniPath()});

    if (c.end == End::StaysOpen) {
        ASSERT_TRUE(WaitUntil([&] { return sessions.LogOuts() >= 1 || !run.Running(); }, 30000));
        const unsigned long window = run.WaitForMainWindow();
        ASSERT_NE(window, 0u) << run.Output();
        // Open with the toolbar back: one click on the check button, once it shows
        // enabled, starts a second session.
        ASSERT_TRUE(WaitUntil(
            [&] {
                return !run.Running() ||
                       XDisplay::Shared().ButtonShowsEnabled(window, kCheckLeft, kButtonTop);
            },
            30000));
        ASSERT_TRUE(run.Running()) << "closed instead of showing the list\n" << run.Output();
        XDisplay::Shared().Click(window, kCheckX, kButtonY);
        ASSERT_TRUE(WaitUntil([&] { return sessions.LogIns() >= 2; }, 30000));
        ASSERT_TRUE(WaitUntil([&] { return sessions.LogOuts() >= 2; }, 30000));
        XDisplay::Shared().Click(window, kExitX, kButtonY);
    }

    const std::optional<int> exitCode = run.WaitForExit();
    ASSERT_TRUE(exitCode.has_value()) << run.Output();
    EXPECT_EQ(*exitCode, 0) << run.Output();
    EXPECT_EQ(sessions.LogIns(), c.end == End::StaysOpen ? 2 : 1);

    const auto words = run.MailProgramWords();
    if (c.end == End::StartsMailProgram) {
        ASSERT_TRUE(words.has_value());
        EXPECT_EQ(*words, (std::vector<std::string>{"--check", "山田 宛", "it's"}));
    } else {
        EXPECT_FALSE(words.has_value());
    }

    // The window's place and size written back (x bounded to 5 when read), nothing
    // else touched, and the mailbox as it was: a check deletes nothing.
    const std::vector<std::string> after = run.IniLines();
    EXPECT_EQ(WithoutGeometry(after), WithoutGeometry(settings));
    EXPECT_EQ(GeometryLines(after),
              (std::vector<std::string>{"x=5", "y=40", "w=420", "h=300", "x=999"}));
    EXPECT_TRUE(run.IniUsesCrLf());
    EXPECT_EQ(server.Messages(), c.messages);
}

INSTANTIATE_TEST_SUITE_P(
    Mailboxes, AutoMode,
    ::testing::Values(AutoCase{"Empty", {}, End::ClosesAlone},
                      AutoCase{"NothingMatches",
                               {Mail(kYamaguchiFrom, kMeetingSubject),
                                Mail(kSatoFrom,
                                     "=?ISO-2022-JP?B?GyRCJDMkcyRLJEEkTxsoQg==?=", 950 * 1024),
                                Mail("news@example.com", "Weekly digest")},
                               End::StartsMailProgram},
                      AutoCase{"LargeMessage",
                               {Mail(kSatoFrom, kMeetingSubject),
                                Mail("photos@example.com", "Photos", 1100 * 1024)},
                               End::StaysOpen},
                      AutoCase{"WatchedSender",
                               {Mail(kYamaguchiFrom, "hello"), Mail(kYamadaFrom, kMeetingSubject),
                                Mail("news@example.com", "Weekly digest")},
                               End::StaysOpen}),
    [](const ::testing::TestParamInfo<AutoCase>& info) { return std::string(info.param.name); });

TEST(SecondStart, EndsWithOneAndLeavesTheFirstRunning) {
    DovecotServer& server = DovecotServer::Shared();
    server.SetMessages({});
    PostletRun first;
    first.WriteIni(UserSettings(server, first));
    first.Start({first.IniPath()});
    const unsigned long window = first.WaitForMainWindow();
    ASSERT_NE(window, 0u) << first.Output();

    // The same user: the same runtime folder. Its settings file does not exist; the
    // second copy reads nothing and writes nothing.
    PostletRun second(first.RuntimeDir());
    second.Start({"-auto", second.IniPath()});
    EXPECT_EQ(second.WaitForExit(), std::optional<int>(1)) << second.Output();
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(second.IniPath())));
    EXPECT_FALSE(second.MailProgramWords().has_value());

    ASSERT_TRUE(first.Running());
    XDisplay::Shared().Click(window, kExitX, kButtonY);
    EXPECT_EQ(first.WaitForExit(), std::optional<int>(0)) << first.Output();

    // With the first gone, the next start is the running copy.
    PostletRun third(first.RuntimeDir());
    third.WriteIni(UserSettings(server, third));
    third.Start({"-auto", third.IniPath()});
    EXPECT_EQ(third.WaitForExit(), std::optional<int>(0)) << third.Output();
}

TEST(Start, NoPlaceForTheLockEndsWithMinusOne) {
    DovecotServer& server = DovecotServer::Shared();
    server.SetMessages({Mail(kSatoFrom, kMeetingSubject)});
    const SessionLog sessions(server.Dir() + "/log/dovecot.log");
    // A runtime folder that cannot be made, and a temporary folder and a cache folder
    // where the fallbacks cannot be made either: not even root makes folders in /proc.
    PostletRun run(QStringLiteral("/proc/1/no-runtime"));
    run.SetEnvironment(QStringLiteral("TMPDIR"), QStringLiteral("/proc/1"));
    run.SetEnvironment(QStringLiteral("XDG_CACHE_HOME"), QStringLiteral("/proc/1/no-cache"));
    run.WriteIni(UserSettings(server, run));
    run.Start({"-auto", run.IniPath()});

    // "エラー発生" in a box; Enter closes it.
    const unsigned long box = run.WaitForMessageBox(0);
    ASSERT_NE(box, 0u) << run.Output();
    XDisplay::Shared().Key(box, QStringLiteral("Return"));
    EXPECT_EQ(run.WaitForExit(), std::optional<int>(255)) << run.Output();
    // No check, no mail program, no window geometry written.
    EXPECT_EQ(sessions.LogIns(), 0);
    EXPECT_FALSE(run.MailProgramWords().has_value());
    EXPECT_EQ(run.IniLines(), UserSettings(server, run));
}

} // namespace
