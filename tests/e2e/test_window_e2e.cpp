// A check and a delete driven through the program's real window, as a user does it:
// clicks on the toolbar, Ctrl-clicks in the list, Enter on each question. The server's
// mailbox afterwards is the proof.
#include "e2e_mailbox.h"
#include "postlet_run.h"
#include "session_log.h"
#include "x_display.h"

#include "platform/sjis_codec.h"
#include "support/dovecot_server.h"
#include "support/wait.h"

#include <QImage>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

const int kButtonY = 2 + 12;
const int kExitX = 6 + 12;
const int kCheckLeft = 58;
const int kButtonTop = 2;
const int kCheckX = kCheckLeft + 12;
const int kDeleteX = 83 + 12;
// Below the toolbar (29 pixels) and the list's header, inside the first row.
const int kFirstRowY = 29 + 24;
// Left of the numbers, inside every row.
const int kRowMarkX = 3;

struct Band {
    int top;
    int height;
};

bool IsSelectionColour(QRgb pixel) {
    return qBlue(pixel) > qRed(pixel) + 60;
}

// The selected rows as the window shows them: runs of the selection colour down the
// left edge of the list.
std::vector<Band> SelectedBands(const QImage& image) {
    std::vector<Band> bands;
    if (image.isNull() || image.width() <= kRowMarkX)
        return bands;
    for (int y = 29; y < image.height(); ++y) {
        if (!IsSelectionColour(image.pixel(kRowMarkX, y)))
            continue;
        if (!bands.empty() && bands.back().top + bands.back().height == y)
            ++bands.back().height;
        else
            bands.push_back({y, 1});
    }
    return bands;
}

TEST(Window, CheckThenDeleteTwoSelectedRows) {
    // Sizes differ so the list's order (largest first) is known: rows show messages
    // 2, 4, 1, 5, 3.
    const std::vector<std::string> mailbox = {
        Mail(kYamadaFrom, kMeetingSubject, 3000),
        Mail(kSatoFrom, "=?ISO-2022-JP?B?GyRCJDMkcyRLJEEkTxsoQg==?=", 5000),
        Mail("news@example.com", "Weekly digest", 1000),
        Mail(kYamaguchiFrom, "Re: hello", 4000),
        Mail("shop@example.jp", "=?UTF-8?B?44GU5rOo5paH44Gu56K66KqN?=", 2000),
    };
    DovecotServer& server = DovecotServer::Shared();
    server.SetMessages(mailbox);
    const SessionLog sessions(server.Dir() + "/log/dovecot.log");

    PostletRun run;
    run.WriteIni({"[Setup]", "host=" + server.Host(), "port=" + std::to_string(server.Port()),
                  "user=" + server.User(), "pass=" + ScramblePassword(server.Password()),
                  "mail=/bin/true", "ask=1"});
    run.Start({run.IniPath()});
    const unsigned long window = run.WaitForMainWindow();
    ASSERT_NE(window, 0u) << run.Output();
    const XDisplay& x = XDisplay::Shared();

    // One click, once the window shows the check button enabled.
    ASSERT_TRUE(
        WaitUntil([&] { return x.ButtonShowsEnabled(window, kCheckLeft, kButtonTop); }, 30000))
        << run.Output();
    x.Click(window, kCheckX, kButtonY);
    ASSERT_TRUE(WaitUntil([&] { return sessions.LogIns() >= 1 || !run.Running(); }, 30000));
    ASSERT_TRUE(WaitUntil([&] { return sessions.LogOuts() >= 1; }, 30000)) << run.Output();

    // Select the first row, then measure the rows on the screen.
    std::vector<Band> bands;
    ASSERT_TRUE(WaitUntil(
        [&] {
            x.Click(window, 40, kFirstRowY);
            return WaitUntil(
                [&] {
                    bands = SelectedBands(x.Grab(window));
                    return bands.size() == 1;
                },
                1000);
        },
        30000));
    const Band first = bands.front();
    // Ctrl-click the third row: two rows apart from the first.
    x.Click(window, 40, first.top + 2 * first.height + first.height / 2, true);
    ASSERT_TRUE(WaitUntil(
        [&] {
            bands = SelectedBands(x.Grab(window));
            return bands.size() == 2;
        },
        30000));
    EXPECT_EQ(bands[1].top, first.top + 2 * first.height);

    // One question per message, in display order; Enter answers OK.
    x.Click(window, kDeleteX, kButtonY);
    const unsigned long question1 = run.WaitForMessageBox(window);
    ASSERT_NE(question1, 0u) << run.Output();
    x.Key(question1, QStringLiteral("Return"));
    const unsigned long question2 = run.WaitForMessageBox(window, question1);
    ASSERT_NE(question2, 0u) << run.Output();
    x.Key(question2, QStringLiteral("Return"));

    // Deletions take effect when the session ends.
    const std::vector<std::string> left = {mailbox[2], mailbox[3], mailbox[4]};
    EXPECT_TRUE(WaitUntil([&] { return server.Messages() == left; }, 30000))
        << server.Messages().size() << " messages on the server";
    EXPECT_EQ(sessions.LogIns(), 2);

    x.Click(window, kExitX, kButtonY);
    EXPECT_EQ(run.WaitForExit(), std::optional<int>(0)) << run.Output();
}

} // namespace
