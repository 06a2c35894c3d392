// One check and one delete through the real window against a private Dovecot.
#include "platform/sjis_codec.h"
#include "settings/password_scramble.h"
#include "support/dovecot_server.h"
#include "support/scripted_boxes.h"
#include "ui/mail_list.h"
#include "ui/main_window.h"

#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <fstream>

namespace {

// The body is that many x characters, so the body length sets the size order; the Message-ID is
// made from the subject.
std::string RawMessage(const std::string& from, const std::string& subject, std::size_t body) {
    return "From: " + from + "\nSubject: " + subject + "\nMessage-ID: <" + subject +
           "@example.jp>\n\n" + std::string(body, 'x') + "\n";
}

TEST(DovecotRuns, CheckThenDeleteTwo) {
    DovecotServer& server = DovecotServer::Shared();
    server.SetMessages({
        RawMessage("=?ISO-2022-JP?B?GyRCOzNFREJATzobKEI=?= <yamada@example.jp>", "one", 100),
        RawMessage("b@example.jp", "two", 5000),
        RawMessage("c@example.jp", "=?UTF-8?B?44GK55+l44KJ44Gb?=", 3000),
        RawMessage("d@example.jp", "four", 10),
    });
    QTemporaryDir dir;
    const std::string ini = dir.filePath("default.ini").toStdString();
    // The settings use CR LF lines and an encoded password; ask=0 keeps the delete from asking.
    std::ofstream(ini, std::ios::binary)
        << "[Setup]\r\nhost=" << server.Host() << "\r\nuser=" << server.User()
        << "\r\npass=" << EncodePassword(server.Password())
        << "\r\nmail=/bin/true\r\nask=0\r\nport=" << server.Port() << "\r\n";
    ScriptedBoxes boxes;
    TfrmMain w({}, ini);
    w.sbtnCheckClick();
    ASSERT_TRUE(boxes.shown.empty());
    ASSERT_EQ(w.ListView->topLevelItemCount(), 4);
    // Largest first: two, three, one, four.
    EXPECT_EQ(w.ListView->topLevelItem(0)->text(3), "two");
    EXPECT_EQ(w.ListView->topLevelItem(1)->text(3), QString::fromUtf8("お知らせ"));
    EXPECT_EQ(w.ListView->topLevelItem(2)->text(2),
              QString::fromUtf8("山田太郎 <yamada@example.jp>"));
    EXPECT_EQ(SjisToUtf8(w.StatusText()), "4件のﾒｰﾙがあります。");

    // Indices follow the largest-first order, so rows 0 and 2 are "two" and "one".
    w.ListView->topLevelItem(0)->setSelected(true); // "two"
    w.ListView->topLevelItem(2)->setSelected(true); // "one"
    w.sbtnDelClick();
    ASSERT_TRUE(boxes.shown.empty());
    EXPECT_EQ(w.ListView->topLevelItemCount(), 2);
    // The two rows left are renumbered from 1.
    EXPECT_EQ(w.ListView->topLevelItem(0)->text(0), "  1");

    // Three and four remain on the server, in that order.
    const std::vector<std::string> left = server.Messages();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_NE(left[0].find("Subject: =?UTF-8?B?44GK55+l44KJ44Gb?="), std::string::npos);
    EXPECT_NE(left[1].find("Subject: four"), std::string::npos);
}

} // namespace
