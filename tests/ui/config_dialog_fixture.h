// The setup dialog on a settings block and a settings file of its own, with the
// message boxes recorded instead of shown.
#pragma once

#include "platform/ini_file.h"
#include "platform/message_boxes.h"
#include "platform/sjis_codec.h"
#include "settings/password_scramble.h"
#include "settings/setup_data.h"
#include "ui/config_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

// Records the owner and text of each box and answers OK every time. It also checks that each box
// is an error with only an OK button. Beeps are ignored.
class RecordingBoxes : public MessageBoxes {
public:
    MessageAnswer Show(QWidget* owner, const std::string& text, MessageIcon icon,
                       MessageButtons buttons) override {
        owners.push_back(owner);
        texts.push_back(text);
        EXPECT_EQ(icon, MessageIcon::Error);
        EXPECT_EQ(buttons, MessageButtons::Ok);
        return MessageAnswer::Ok;
    }
    void Beep(BeepKind) override {}
    std::vector<QWidget*> owners;
    std::vector<std::string> texts;
};

class ConfigDialog : public ::testing::Test {
protected:
    // The settings file path lies inside the temporary directory, so FileExists shows whether the
    // dialog wrote anything. Copying the settings into before lets tests check that a refused
    // entry took over nothing. The boxes are installed before the dialog is built, so every box
    // the dialog shows is recorded.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        setup.iniPath = dir.filePath(QStringLiteral("default.ini")).toStdString();
        setup.host = "pop.old.example";
        setup.user = "old";
        setup.pass = "oldpass";
        setup.mail = "/usr/bin/oldmail";
        setup.wAdrs = Sjis("旧");
        setup.wSize = 1000;
        setup.ask = 1;
        before = setup;
        SetMessageBoxes(&boxes);
        dialog = std::make_unique<TfrmConfig>(setup);
        dialog->show();
    }
    void TearDown() override {
        // The dialog is destroyed before the boxes are removed, so a box shown while it closes is
        // still recorded.
        dialog.reset();
        SetMessageBoxes(nullptr);
    }

    QLineEdit* Edit(const char* name) {
        auto* edit = dialog->findChild<QLineEdit*>(QString::fromLatin1(name));
        // The failure is not fatal and names the missing field. The pointer is returned even when
        // it is null.
        EXPECT_NE(edit, nullptr) << name;
        return edit;
    }
    QPushButton* Button(const char* name) {
        return dialog->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    QCheckBox* Ask() { return dialog->findChild<QCheckBox*>(QStringLiteral("chkAsk")); }

    void Fill(const QString& host, const QString& user, const QString& pass, const QString& mail,
              const QString& size = QStringLiteral("300"), const QString& adrs = {}) {
        Edit("edtHost")->setText(host);
        Edit("edtUser")->setText(user);
        Edit("edtPass")->setText(pass);
        Edit("edtMail")->setText(mail);
        Edit("edtWSize")->setText(size);
        Edit("edtWAdrs")->setText(adrs);
    }
    void FillComplete() {
        Fill(QStringLiteral("pop.example"), QStringLiteral("taro"), QStringLiteral("secret"),
             QStringLiteral("/usr/bin/mutt"));
    }
    // Enter in an edit field, delivered like a real key press (so an escaping
    // exception reaches the application's default error display).
    void PressEnter(const char* field = "edtWAdrs") {
        QTest::keyClick(Edit(field), Qt::Key_Return);
    }

    bool FileExists() const { return QFile::exists(QString::fromStdString(setup.iniPath)); }
    QByteArray FileText() const {
        QFile file(QString::fromStdString(setup.iniPath));
        // A failed open is recorded, and readAll then gives empty bytes.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }
    void ExpectSettingsUnchanged() const {
        EXPECT_EQ(setup.host, before.host);
        EXPECT_EQ(setup.user, before.user);
        EXPECT_EQ(setup.pass, before.pass);
        EXPECT_EQ(setup.mail, before.mail);
        EXPECT_EQ(setup.wAdrs, before.wAdrs);
        EXPECT_EQ(setup.wSize, before.wSize);
        EXPECT_EQ(setup.ask, before.ask);
    }
    // One refusal: exactly this message, owned by the dialog, nothing taken over
    // or written, the dialog still open.
    void ExpectRefused(const std::string& message) {
        // This assert is fatal, which stops the test before texts[0] or owners[0] would be read
        // when no box was shown.
        ASSERT_EQ(boxes.texts.size(), 1u);
        // Both texts are converted from Shift JIS before they are compared.
        EXPECT_EQ(SjisToUtf8(boxes.texts[0]), SjisToUtf8(message));
        EXPECT_EQ(boxes.owners[0], dialog.get());
        ExpectSettingsUnchanged();
        EXPECT_FALSE(FileExists());
        EXPECT_TRUE(dialog->isVisible());
    }

    QTemporaryDir dir;
    SetupData setup;
    SetupData before;
    RecordingBoxes boxes;
    std::unique_ptr<TfrmConfig> dialog;
};
