/*
 * Covers the rows added below the designed controls: port and connection security, then the log-in
 * method and the password-store box. Each subclass adds lookups by object name on the fixture's
 * dialog. The defaults are port 110, security 0, auth 0 and no password store, and a second dialog
 * built from a changed setup shows the stored choices. Choosing SSL/TLS swaps the standard ports
 * 110 and 995 and leaves any other port alone. These four keys are written after the others in the
 * order port, tls, passStore, auth.
 */
#include "config_dialog_fixture.h"

namespace {

// The port and the connection security: below the designed controls, which keep
// their places.
class ConfigDialogSecurity : public ConfigDialog {
protected:
    // Looked up on each call, since some tests replace the fixture's dialog.
    QComboBox* Security() { return dialog->findChild<QComboBox*>(QStringLiteral("cmbSecurity")); }
};

TEST_F(ConfigDialogSecurity, ShowsTheStoredPortAndSecurity) {
    EXPECT_EQ(Edit("edtPort")->text(), QStringLiteral("110"));
    EXPECT_EQ(Security()->currentIndex(), 0);
    EXPECT_EQ(Security()->currentText(), QStringLiteral("なし"));
    setup.port = 1995;
    setup.tls = 2;
    TfrmConfig other(setup);
    EXPECT_EQ(other.findChild<QLineEdit*>(QStringLiteral("edtPort"))->text(),
              QStringLiteral("1995"));
    auto* security = other.findChild<QComboBox*>(QStringLiteral("cmbSecurity"));
    EXPECT_EQ(security->currentText(), QStringLiteral("SSL/TLS"));
    QStringList items;
    for (int i = 0; i < security->count(); ++i)
        items << security->itemText(i);
    EXPECT_EQ(items, (QStringList{"なし", "STARTTLS", "SSL/TLS"}));
    EXPECT_FALSE(security->toolTip().isEmpty());
    EXPECT_FALSE(other.findChild<QLineEdit*>(QStringLiteral("edtPort"))->toolTip().isEmpty());
}

TEST_F(ConfigDialogSecurity, NewControlsLeaveTheDesignedOnesInPlace) {
    const QRect group = dialog->findChild<QWidget*>(QStringLiteral("grpAutoMode"))->geometry();
    // The designed controls keep their exact pixel places.
    EXPECT_EQ(group, QRect(8, 150, 305, 126));
    EXPECT_EQ(Edit("edtHost")->geometry(), QRect(82, 8, 153, 20));
    EXPECT_EQ(Button("btnSave")->geometry(), QRect(248, 8, 63, 25));
    for (const char* name : {"lblPort", "edtPort", "lblSecurity", "cmbSecurity"}) {
        SCOPED_TRACE(name);
        auto* widget = dialog->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(widget, nullptr);
        // Every new control lies below the group and inside the dialog.
        EXPECT_GT(widget->geometry().top(), group.bottom());
        EXPECT_TRUE(dialog->rect().contains(widget->geometry()));
    }
    // Alt+O and Alt+S lead to the new fields.
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("lblPort"))->buddy(), Edit("edtPort"));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("lblSecurity"))->buddy(), Security());
}

TEST_F(ConfigDialogSecurity, SslTlsMovesTheStandardPortAndBack) {
    struct Case {
        const char* portBefore;
        int choice;
        const char* portAfter;
    };
    // Only the standard ports move: 110 turns into 995 when SSL/TLS is chosen, and 995 turns back
    // into 110 when none or STARTTLS is chosen. STARTTLS leaves 110 as it is, and ports such as
    // 2110 or 1995 never change.
    const std::vector<Case> cases = {
        {"110", 2, "995"},   {"995", 0, "110"}, {"995", 1, "110"},   {"110", 1, "110"},
        {"2110", 2, "2110"}, {"995", 2, "995"}, {"1995", 0, "1995"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.portBefore) + " -> " + std::to_string(c.choice));
        // Start from a choice other than the case's, so the change is a real one.
        Security()->setCurrentIndex(c.choice == 2 ? 0 : 2);
        Edit("edtPort")->setText(QString::fromLatin1(c.portBefore));
        Security()->setCurrentIndex(c.choice);
        EXPECT_EQ(Edit("edtPort")->text(), QString::fromLatin1(c.portAfter));
    }
}

TEST_F(ConfigDialogSecurity, PortOutsideItsRangeIsRefused) {
    // Zero and 65536 fall outside 1 to 65535. A negative number, empty text, a word and a trailing
    // blank are refused with the same message, and the port stays 110.
    for (const char* port : {"0", "65536", "-110", "", "pop", "110 "}) {
        SCOPED_TRACE(port);
        boxes.texts.clear();
        boxes.owners.clear();
        FillComplete();
        Edit("edtPort")->setText(QString::fromLatin1(port));
        PressEnter();
        ExpectRefused(Sjis("ﾎﾟｰﾄ番号は1から65535までの数値で設定して下さい。"));
        EXPECT_EQ(setup.port, 110);
    }
}

TEST_F(ConfigDialogSecurity, SavedAfterTheOtherKeys) {
    struct Case {
        const char* port;
        int security;
        std::int32_t savedPort;
    };
    // Both ends of the range, and 995 saved together with SSL/TLS.
    for (const Case& c : {Case{"65535", 1, 65535}, Case{"1", 0, 1}, Case{"995", 2, 995}}) {
        SCOPED_TRACE(c.port);
        // The file is removed first so that it holds only this save's keys.
        QFile::remove(QString::fromStdString(setup.iniPath));
        auto fresh = std::make_unique<TfrmConfig>(setup);
        fresh->show();
        // Replaces the fixture's dialog so that the helpers act on the fresh one.
        dialog = std::move(fresh);
        FillComplete();
        Security()->setCurrentIndex(c.security);
        Edit("edtPort")->setText(QString::fromLatin1(c.port));
        PressEnter();
        EXPECT_TRUE(boxes.texts.empty());
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(setup.port, c.savedPort);
        EXPECT_EQ(setup.tls, c.security);
        const QByteArray expectedEnd = "ask=1\r\nport=" + QByteArray::number(c.savedPort) +
                                       "\r\ntls=" + QByteArray::number(c.security) +
                                       "\r\npassStore=0\r\nauth=0\r\n";
        EXPECT_TRUE(FileText().endsWith(expectedEnd)) << FileText().constData();
    }
}

} // namespace

namespace {

// The log-in and where the password is kept: two rows below the security.
class ConfigDialogLogin : public ConfigDialog {
protected:
    QComboBox* Auth() { return dialog->findChild<QComboBox*>(QStringLiteral("cmbAuth")); }
    QCheckBox* PassStore() { return dialog->findChild<QCheckBox*>(QStringLiteral("chkPassStore")); }
};

TEST_F(ConfigDialogLogin, PlacedBelowTheSecurityAndFilledFromTheSettings) {
    ASSERT_NE(Auth(), nullptr);
    ASSERT_NE(PassStore(), nullptr);
    EXPECT_EQ(PassStore()->text(), QStringLiteral("ﾊﾟｽﾜｰﾄﾞをｷｰﾘﾝｸﾞに保存する"));
    const QRect security = dialog->findChild<QWidget*>(QStringLiteral("cmbSecurity"))->geometry();
    EXPECT_GT(Auth()->geometry().top(), security.bottom());
    EXPECT_GT(PassStore()->geometry().top(), Auth()->geometry().bottom());
    for (QWidget* widget : {static_cast<QWidget*>(Auth()), static_cast<QWidget*>(PassStore())})
        EXPECT_TRUE(dialog->rect().contains(widget->geometry()));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("lblAuth"))->buddy(), Auth());
    QStringList items;
    for (int i = 0; i < Auth()->count(); ++i)
        items << Auth()->itemText(i);
    // Five choices. The first one's text is not checked; items 1 to 4 are the named methods in
    // this order.
    EXPECT_EQ(items.size(), 5);
    EXPECT_EQ(items.mid(1), (QStringList{"USER/PASS", "APOP", "SASL PLAIN", "SCRAM-SHA-256"}));
    EXPECT_FALSE(Auth()->toolTip().isEmpty());
    EXPECT_FALSE(PassStore()->toolTip().isEmpty());
    // The settings block's values, the defaults here.
    EXPECT_EQ(Auth()->currentIndex(), 0);
    EXPECT_FALSE(PassStore()->isChecked());

    setup.auth = 2;
    setup.passStore = 1;
    TfrmConfig other(setup);
    // The stored auth value is the combo index, so 2 shows APOP.
    EXPECT_EQ(other.findChild<QComboBox*>(QStringLiteral("cmbAuth"))->currentText(),
              QStringLiteral("APOP"));
    EXPECT_TRUE(other.findChild<QCheckBox*>(QStringLiteral("chkPassStore"))->isChecked());
}

TEST_F(ConfigDialogLogin, TheChosenLogInIsSaved) {
    // The chosen index is saved as the auth value, and passStore stays 0.
    for (int choice : {4, 1, 0}) {
        SCOPED_TRACE(choice);
        FillComplete();
        Auth()->setCurrentIndex(choice);
        PressEnter();
        EXPECT_TRUE(boxes.texts.empty());
        EXPECT_EQ(setup.auth, choice);
        EXPECT_EQ(setup.passStore, 0);
        EXPECT_TRUE(
            FileText().endsWith("passStore=0\r\nauth=" + QByteArray::number(choice) + "\r\n"))
            << FileText().constData();
        // The save closed the dialog, so the next choice needs a fresh one built from the updated
        // setup.
        auto fresh = std::make_unique<TfrmConfig>(setup);
        fresh->show();
        dialog = std::move(fresh);
    }
}

} // namespace
