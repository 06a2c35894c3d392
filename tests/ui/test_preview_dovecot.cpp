// The preview through the real window against a private Dovecot, over STLS: the row's
// own message, also after another client deleted mail in between, or none at all.
#include "net/pop3_client.h"
#include "platform/sjis_codec.h"
#include "settings/password_scramble.h"
#include "support/dovecot_server.h"
#include "support/scripted_boxes.h"
#include "support/wait.h"
#include "ui/mail_list.h"
#include "ui/main_window.h"
#include "ui/preview_window.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <fstream>

namespace {

std::string RawMessage(int n, const std::string& subject, int bodyLines) {
    std::string body;
    for (int i = 1; i <= bodyLines; ++i)
        body += "message " + std::to_string(n) + ", line " + std::to_string(i) + "\n";
    return "From: s" + std::to_string(n) + "@example.jp\nSubject: " + subject + "\nMessage-ID: <" +
           std::to_string(n) +
           "@example.jp>\nMIME-Version: 1.0\n"
           "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 8bit\n\n" +
           body;
}

// The text the preview shows of a message of RawMessage.
std::string Shown(int n, int lines, bool cut) {
    std::string text;
    for (int i = 1; i <= lines; ++i)
        text += "message " + std::to_string(n) + ", line " + std::to_string(i) + "\n";
    if (cut)
        return text + "（以下省略）";
    text.pop_back();
    return text;
}

class PreviewDovecot : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = &DovecotServer::Shared(DovecotOptions{.tls = true});
        server_->SetMessages({RawMessage(1, "one", 3), RawMessage(2, "two", 200),
                              // お知らせ
                              RawMessage(3, "=?UTF-8?B?44GK55+l44KJ44Gb?=", 300),
                              RawMessage(4, "four", 5)});
        const std::string ini = dir_.filePath("default.ini").toStdString();
        std::ofstream(ini, std::ios::binary)
            << "[Setup]\r\nhost=" << server_->Host() << "\r\nuser=" << server_->User()
            << "\r\npass=" << EncodePassword(server_->Password())
            << "\r\nmail=/bin/true\r\nport=" << server_->Port()
            << "\r\ntls=1\r\ncafile=" << server_->CaFile() << "\r\n";
        window_ = std::make_unique<TfrmMain>(std::vector<std::string>{}, ini);
        window_->Pop3().SetReadTimeout(10000);
        window_->show();
        window_->sbtnCheckClick();
        ASSERT_TRUE(boxes_.shown.empty());
        window_->ListViewColumnClick(0);
    }

    void Preview(int number) {
        for (int i = 0; i < window_->ListView->topLevelItemCount(); ++i) {
            auto* row = static_cast<MailRow*>(window_->ListView->topLevelItem(i));
            if (row->Number() == number)
                window_->ListView->setCurrentItem(row);
        }
        QTest::keyClick(window_->ListView, Qt::Key_Return);
    }
    std::string Text() const {
        TfrmPreview* p = window_->PreviewWindow();
        return p && p->isVisible() ? p->memText->toPlainText().toStdString() : "";
    }
    int LogLines(const std::string& needle) const {
        std::ifstream log(server_->Dir() + "/log/dovecot.log", std::ios::binary);
        int count = 0;
        for (std::string line; std::getline(log, line);)
            count += line.find(needle) != std::string::npos ? 1 : 0;
        return count;
    }
    // Another client deletes message n of the mailbox as it is now.
    void DeleteElsewhere(int n) {
        TPop3Client other;
        other.SetHost(server_->Host());
        other.SetPort(server_->Port());
        other.UserID = server_->User();
        other.Password = server_->Password();
        other.Connect();
        other.DeleteMessage(n);
        other.Disconnect();
    }

    DovecotServer* server_ = nullptr;
    QTemporaryDir dir_;
    ScriptedBoxes boxes_;
    std::unique_ptr<TfrmMain> window_;
};

TEST_F(PreviewDovecot, TheRowsOwnMessageByItsNumberNowOrNone) {
    Preview(3);
    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_EQ(Text(), Shown(3, 200, true));
    EXPECT_EQ(window_->PreviewWindow()->windowTitle().toStdString(), "お知らせ");
    // The preview's session was protected like the check's: Dovecot notes TLS on
    // each log-in.
    EXPECT_EQ(LogLines("Login: user=<"), LogLines(", TLS"));
    EXPECT_GE(LogLines(", TLS"), 2);
    // Exactly 200 lines: the size tells that nothing follows.
    Preview(2);
    EXPECT_EQ(Text(), Shown(2, 200, false));

    // Message 1 goes: message 3 is number 2 now, and number 3 holds message 4.
    DeleteElsewhere(1);
    Preview(3);
    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_EQ(Text(), Shown(3, 200, true));
    Preview(4);
    EXPECT_EQ(Text(), Shown(4, 5, false));

    // The row's own message goes: no text at all.
    DeleteElsewhere(2);
    Preview(3);
    EXPECT_EQ(boxes_.Texts(),
              (std::vector<std::string>{Sjis("このﾒｰﾙはｻｰﾊﾞ上で見つかりません。")}));
    EXPECT_EQ(Text(), "");
    EXPECT_EQ(server_->Messages().size(), 2u);
}

} // namespace
