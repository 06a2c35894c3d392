/*
 * Each test drives a TfrmConfig dialog built from the fixture's setup and reads three outcomes:
 * the message texts and owners the fixture collects in boxes, the setup fields afterwards, and the
 * ini file's text. Enter runs the checks, with the emptiness checks ahead of the size check. A
 * refused check shows one box and keeps the dialog open. A save that passes takes the values into
 * setup, writes the ini file and closes the dialog as Accepted. Cancel, Escape and the close box
 * reject and leave setup and the file as they were.
 */
#include "config_dialog_fixture.h"

namespace {

TEST_F(ConfigDialog, FormCreateFillsFromTheSettings) {
    setup.wSize = -20;
    setup.ask = 5;
    // The setting holds the password as Shift_JIS bytes, and the edit shows it as ordinary text.
    setup.pass = Sjis("ﾊﾟｽ");
    TfrmConfig other(setup);
    auto text = [&](const char* name) {
        return other.findChild<QLineEdit*>(QString::fromLatin1(name))->text();
    };
    EXPECT_EQ(text("edtHost"), QStringLiteral("pop.old.example"));
    EXPECT_EQ(text("edtUser"), QStringLiteral("old"));
    EXPECT_EQ(text("edtPass"), QStringLiteral("ﾊﾟｽ"));
    EXPECT_EQ(text("edtMail"), QStringLiteral("/usr/bin/oldmail"));
    // A negative size is shown as it is stored.
    EXPECT_EQ(text("edtWSize"), QStringLiteral("-20"));
    EXPECT_EQ(text("edtWAdrs"), QStringLiteral("旧"));
    EXPECT_TRUE(other.findChild<QCheckBox*>(QStringLiteral("chkAsk"))->isChecked());
    // A nonzero ask, such as 5, ticks the box; only 0 leaves it unticked.
    setup.ask = 0;
    TfrmConfig unticked(setup);
    EXPECT_FALSE(unticked.findChild<QCheckBox*>(QStringLiteral("chkAsk"))->isChecked());
}

TEST_F(ConfigDialog, EmptinessChecksInOrderOnlyTheFirstIsShown) {
    struct Case {
        const char *host, *user, *pass, *mail, *message;
    };
    // Only the first empty field in the order host, user, pass, mail is reported. The second case
    // shows that an empty host wins even when every other field is filled.
    const std::vector<Case> cases = {
        {"", "", "", "", "Hostを設定して下さい。"},
        {"", "u", "p", "m", "Hostを設定して下さい。"},
        {"h", "", "", "", "Userを設定して下さい。"},
        {"h", "u", "", "", "Passを設定して下さい。"},
        {"h", "u", "p", "", "e-mailｱﾌﾟﾘｹｰｼｮﾝを指定して下さい。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Cleared for each case, so the refusal is checked against that case's box alone.
        boxes.texts.clear();
        boxes.owners.clear();
        // The size is no integer either: the emptiness checks come first.
        Fill(QString::fromUtf8(c.host), QString::fromUtf8(c.user), QString::fromUtf8(c.pass),
             QString::fromUtf8(c.mail), QStringLiteral("x"));
        PressEnter();
        ExpectRefused(Sjis(c.message));
    }
}

TEST_F(ConfigDialog, SaveTakesOverEverythingAndWritesTheKeysInOrder) {
    // The leading blanks on the host and on the size are kept on purpose. The host keeps its
    // blank, and " 500" still reads as 500, while "500 " is refused in a later test.
    Fill(QStringLiteral(" pop.example"), QStringLiteral("taro"), QStringLiteral("ﾊﾟｽ1"),
         QStringLiteral("/usr/bin/mutt -f inbox"), QStringLiteral(" 500"), QString());
    Ask()->setChecked(false);
    PressEnter("edtHost");

    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(setup.host, " pop.example"); // a blank passes the check and is kept
    EXPECT_EQ(setup.user, "taro");
    EXPECT_EQ(setup.pass, Sjis("ﾊﾟｽ1"));
    EXPECT_EQ(setup.mail, "/usr/bin/mutt -f inbox");
    EXPECT_EQ(setup.wAdrs, "");
    EXPECT_EQ(setup.wSize, 500);
    EXPECT_EQ(setup.ask, 0);

    // The password goes into the file scrambled. Decoding the scrambled text returns 0 and gives
    // back the same bytes.
    const std::string scrambled = EncodePassword(Sjis("ﾊﾟｽ1"));
    // The keys follow under [Setup] in a fixed order with CRLF line ends. port, tls, passStore and
    // auth are written with setup's values 110, 0, 0 and 0.
    const QByteArray expected = QByteArray("[Setup]\r\n") + "host= pop.example\r\n" +
                                "user=taro\r\n" + "pass=" + scrambled.c_str() + "\r\n" +
                                "mail=/usr/bin/mutt -f inbox\r\n" + "wAdrs=\r\n" + "wSize=500\r\n" +
                                "ask=0\r\n" + "port=110\r\n" + "tls=0\r\n" + "passStore=0\r\n" +
                                "auth=0\r\n";
    EXPECT_EQ(FileText(), expected);
    std::string decoded;
    EXPECT_EQ(DecodePassword(scrambled, decoded), 0);
    EXPECT_EQ(decoded, Sjis("ﾊﾟｽ1"));
}

TEST_F(ConfigDialog, SaveKeepsOtherKeysOfAnExistingFile) {
    {
        QFile file(QString::fromStdString(setup.iniPath));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // An existing file with a key the dialog does not know, and a second section.
        file.write("[Setup]\r\nx=40\r\nhost=old\r\nask=1\r\n[Other]\r\nk=v\r\n");
    }
    FillComplete();
    Edit("edtWAdrs")->setText(QStringLiteral("ＳＰＡＭ"));
    PressEnter();
    const QByteArray text = FileText();
    // Lines already in [Setup] keep their place, and host gets its new value where it stands. Keys
    // the file lacked, starting with user, come after them, and the other section is kept.
    EXPECT_TRUE(text.startsWith("[Setup]\r\nx=40\r\nhost=pop.example\r\nask=1\r\nuser=taro\r\n"))
        << text.constData();
    EXPECT_TRUE(text.contains("[Other]\r\nk=v\r\n"));
    EXPECT_TRUE(text.contains(QByteArray("wAdrs=") + Sjis("ＳＰＡＭ").c_str() + "\r\n"));
}

TEST_F(ConfigDialog, SizeThatIsNoIntegerLeavesTheHalfSavedState) {
    // A trailing blank, empty text, a letter after the digits, and 2^31, one past the largest
    // 32-bit int: each one fails the integer check.
    for (const char* size : {"500 ", "", "5k", "2147483648"}) {
        SCOPED_TRACE(size);
        boxes.texts.clear();
        // The refusal has already taken the texts over into setup, so each case starts again from
        // the snapshot.
        setup = before;
        FillComplete();
        Edit("edtWSize")->setText(QString::fromUtf8(size));
        Ask()->setChecked(false);
        PressEnter();

        ASSERT_EQ(boxes.texts.size(), 1u);
        // The message quotes the size exactly as it was typed, blanks included.
        EXPECT_EQ(boxes.texts[0], "'" + std::string(size) + Sjis("' は整数ではありません."));
        // The texts are taken over, size and ask are not, nothing is written.
        EXPECT_EQ(setup.host, "pop.example");
        EXPECT_EQ(setup.user, "taro");
        EXPECT_EQ(setup.pass, "secret");
        EXPECT_EQ(setup.mail, "/usr/bin/mutt");
        EXPECT_EQ(setup.wAdrs, "");
        EXPECT_EQ(setup.wSize, 1000);
        EXPECT_EQ(setup.ask, 1);
        EXPECT_FALSE(FileExists());
        EXPECT_TRUE(dialog->isVisible());
    }
    // Cancelling now keeps the taken-over texts in memory, still unsaved.
    QTest::keyClick(Edit("edtHost"), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(setup.host, "pop.example");
    EXPECT_FALSE(FileExists());
}

// A save that cannot be made says so, naming the file and why, and keeps the dialog
// open with what was typed; nothing changes until a save succeeds.
TEST_F(ConfigDialog, FailedSaveIsReportedAndChangesNothing) {
    // Written before each case, so the file can be shown to be untouched after the failure.
    const QByteArray oldFile = "[Setup]\r\nhost=pop.old.example\r\ntls=0\r\n";
    struct Case {
        const char* rule;
        std::string iniPath; // empty: the test's file, with a failing device
        IniWriteStep step;
        int error;
        const char* shownPath; // as the box shows it; empty: the test's file
        const char* reason;    // the box's last line; empty: none
    };
    // Each case makes one step of the write fail with the given errno. The missing-folder case
    // passes 0 and relies on the real file system to fail.
    const std::vector<Case> cases = {
        {"disk full part-way",
         {},
         IniWriteStep::WriteData,
         ENOSPC,
         "",
         "ﾃﾞｨｽｸの空きが足りません。"},
        {"no right to write",
         {},
         IniWriteStep::CreateTemporary,
         EACCES,
         "",
         "ﾌｧｲﾙかﾌｫﾙﾀﾞへの書き込みが許可されていません。"},
        {"a read-only file system",
         {},
         IniWriteStep::CreateTemporary,
         EROFS,
         "",
         "ﾌｧｲﾙが読み取り専用の場所にあります。"},
        {"the rename fails", {}, IniWriteStep::Rename, EIO, "", ""},
        {"a folder that is not there", "/nonexistent/\xE8\xA8\xAD\xE5\xAE\x9A/\xC3\xA4.ini",
         IniWriteStep::CreateTemporary, 0, "/nonexistent/設定/?.ini", "ﾌｫﾙﾀﾞがありません。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        boxes.texts.clear();
        boxes.owners.clear();
        // Only the last case changes the path; the earlier cases keep the test's own file.
        if (!c.iniPath.empty())
            setup.iniPath = c.iniPath;
        // A fresh snapshot per case, so ExpectSettingsUnchanged compares against the state just
        // before this save.
        before = setup;
        {
            QFile file(QString::fromStdString(before.iniPath));
            if (c.iniPath.empty()) {
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(oldFile);
                file.close();
                ::chmod(before.iniPath.c_str(), 0644);
            }
        }
        // The hook fails only the case's step and returns 0 for every other step. It is cleared
        // straight after the press so that later saves are not affected.
        IniFile::SetFailureHook([&](IniWriteStep step) { return step == c.step ? c.error : 0; });
        FillComplete();
        // Choosing SSL/TLS also moves the port from 110 to 995, which is why edtPort is expected
        // to read 995 afterwards.
        dialog->findChild<QComboBox*>(QStringLiteral("cmbSecurity"))->setCurrentIndex(2);
        PressEnter();
        IniFile::SetFailureHook({});

        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.owners[0], dialog.get());
        // An empty shownPath means the setup's own path, and an empty reason means the box has no
        // last line, as when the rename fails.
        const std::string shownPath = *c.shownPath ? c.shownPath : setup.iniPath;
        const std::string reason = *c.reason ? "\n" + std::string(c.reason) : "";
        EXPECT_EQ(SjisToUtf8(boxes.texts[0]),
                  "設定を保存できませんでした。\n" + shownPath + reason);
        // Still open with the typed values; the settings as they were.
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(Edit("edtHost")->text(), QStringLiteral("pop.example"));
        EXPECT_EQ(Edit("edtPass")->text(), QStringLiteral("secret"));
        EXPECT_EQ(Edit("edtPort")->text(), QStringLiteral("995"));
        ExpectSettingsUnchanged();
        // The chosen security is not taken over either; tls stays 0.
        EXPECT_EQ(setup.tls, 0);
        if (c.iniPath.empty()) {
            EXPECT_EQ(FileText(), oldFile);
        }
    }

    // Once the device works again the same values save, and the file holding the
    // password is its owner's alone.
    setup.iniPath = dir.filePath(QStringLiteral("default.ini")).toStdString();
    boxes.texts.clear();
    PressEnter();
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(setup.host, "pop.example");
    EXPECT_EQ(setup.tls, 2);
    EXPECT_TRUE(FileText().contains("host=pop.example\r\n"));
    EXPECT_TRUE(FileText().contains("tls=2\r\n"));
    struct stat st {};
    ASSERT_EQ(::stat(setup.iniPath.c_str(), &st), 0);
    // The file was set to 0644 earlier, but after the save it is readable and writable by its
    // owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ConfigDialog, TextThatCannotBeStoredIsRefusedNamingTheField) {
    const QString a127(127, u'a');
    const QString a128(128, u'a');
    struct Case {
        const char* field;
        QString text;
        const char* message;
    };
    // The limits are in Shift_JIS bytes, and kana and kanji take two each. 40 'あ' make 80 bytes,
    // over 79, and 64 '差' make 128, over 127.
    const std::vector<Case> cases = {
        {"edtHost", a128, "Hostは127ﾊﾞｲﾄ以内で設定して下さい。"},
        {"edtUser", QString(40, u'あ'), "Userは79ﾊﾞｲﾄ以内で設定して下さい。"},
        {"edtPass", QString(40, u'p'), "Passは39ﾊﾞｲﾄ以内で設定して下さい。"},
        {"edtMail", QString(256, u'm'), "e-mailｱﾌﾟﾘｹｰｼｮﾝは255ﾊﾞｲﾄ以内で設定して下さい。"},
        {"edtWAdrs", QString(64, u'差'), "発信人の文字列は127ﾊﾞｲﾄ以内で設定して下さい。"},
        {"edtHost", QStringLiteral("pop.例え.com"), nullptr}, // representable: accepted
        {"edtUser", QStringLiteral("taro😀"), "Userに Shift_JISで表せない文字が含まれています。"},
        {"edtPass", QStringLiteral("pä"), "Passに Shift_JISで表せない文字が含まれています。"},
        {"edtMail", QStringLiteral("/usr/bin/mutt\u00A0x"),
         "e-mailｱﾌﾟﾘｹｰｼｮﾝに Shift_JISで表せない文字が含まれています。"},
        {"edtWAdrs", QStringLiteral("한국"),
         "発信人の文字列に Shift_JISで表せない文字が含まれています。"},
        {"edtWSize", QStringLiteral("5😀"), "ｻｲｽﾞに Shift_JISで表せない文字が含まれています。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field + std::string(" ") + c.text.toStdString());
        boxes.texts.clear();
        boxes.owners.clear();
        FillComplete();
        Edit(c.field)->setText(c.text);
        PressEnter();
        if (c.message) {
            ExpectRefused(Sjis(c.message));
        } else {
            // An accepted save closes the dialog, so it is shown again, setup is reset and the
            // written file is removed for the next case.
            EXPECT_TRUE(boxes.texts.empty());
            EXPECT_FALSE(dialog->isVisible());
            dialog->show();
            setup = before;
            QFile::remove(QString::fromStdString(setup.iniPath));
        }
    }
}

TEST_F(ConfigDialog, TextsThatJustFitAreSaved) {
    // Each field sits exactly at its limit. 39 'あ' plus 'u' make 79 bytes, and 63 '差' plus 'a'
    // make 127.
    Fill(QString(127, u'h'), QString(39, u'あ') + u'u', QString(39, u'p'), QString(255, u'm'),
         QStringLiteral("1"), QString(63, u'差') + u'a');
    PressEnter();
    EXPECT_TRUE(boxes.texts.empty());
    // Sizes in Shift_JIS bytes, as stored in setup.
    EXPECT_EQ(setup.host.size(), 127u);
    EXPECT_EQ(setup.user.size(), 79u);
    EXPECT_EQ(setup.pass.size(), 39u);
    EXPECT_EQ(setup.mail.size(), 255u);
    EXPECT_EQ(setup.wAdrs.size(), 127u);
    EXPECT_TRUE(FileExists());
}

TEST_F(ConfigDialog, CancelEscAndCloseBoxChangeNothing) {
    // Route 0 is the Cancel button, 1 is Escape and 2 is the close box.
    for (int route = 0; route < 3; ++route) {
        SCOPED_TRACE(route);
        // A fresh dialog each time, because the previous route closed it.
        dialog = std::make_unique<TfrmConfig>(setup);
        dialog->show();
        Fill(QStringLiteral("new"), QStringLiteral("new"), QStringLiteral("new"),
             QStringLiteral("new"), QStringLiteral("1"), QStringLiteral("new"));
        Ask()->setChecked(false);
        if (route == 0)
            QTest::mouseClick(Button("btnCancel"), Qt::LeftButton);
        else if (route == 1)
            QTest::keyClick(Edit("edtMail"), Qt::Key_Escape);
        else
            dialog->close();
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
        ExpectSettingsUnchanged();
        EXPECT_FALSE(FileExists());
        EXPECT_TRUE(boxes.texts.empty());
    }
}

TEST_F(ConfigDialog, EnterOnTheCancelButtonCancels) {
    // A focused button takes Enter; elsewhere Enter saves.
    FillComplete();
    Button("btnCancel")->setFocus();
    // A focused button takes Return itself, so Cancel wins over the save that Enter would start
    // elsewhere.
    QTest::keyClick(Button("btnCancel"), Qt::Key_Return);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    ExpectSettingsUnchanged();
}

TEST_F(ConfigDialog, BrowsePutsThePickedPathAsOneWordAndSavesNothing) {
    std::vector<QString> titles, filters;
    QString answer = QStringLiteral("/opt/My Mail/mailer");
    // Stands in for the file dialog. It checks the arguments passed, records the title and filter,
    // and returns the answer set by the test.
    dialog->SetFileChooser([&](QWidget* owner, const QString& title, const QString& directory,
                               const QString& filter, const QString& selectedFilter) {
        EXPECT_EQ(owner, dialog.get());
        // Where programs lie, every file shown: no program on Linux ends in ".exe".
        EXPECT_EQ(directory, QStringLiteral("/usr/bin"));
        EXPECT_EQ(selectedFilter, QStringLiteral("すべてのﾌｧｲﾙ (*)"));
        EXPECT_TRUE(filter.split(QStringLiteral(";;")).contains(selectedFilter));
        titles.push_back(title);
        filters.push_back(filter);
        return answer;
    });
    auto* browse = dialog->findChild<QToolButton*>(QStringLiteral("sbtnBrowse"));
    ASSERT_NE(browse, nullptr);
    QTest::mouseClick(browse, Qt::LeftButton);
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_EQ(titles[0], QStringLiteral("e-mailｱﾌﾟﾘｹｰｼｮﾝの指定"));
    EXPECT_TRUE(filters[0].startsWith(QStringLiteral("実行ﾌｧｲﾙ (*.exe);;")))
        << filters[0].toStdString();
    EXPECT_TRUE(filters[0].endsWith(QStringLiteral("(*)")));
    // The space is escaped with a backslash, so the mail command keeps the path as one word.
    EXPECT_EQ(Edit("edtMail")->text(), QStringLiteral("/opt/My\\ Mail/mailer"));
    EXPECT_FALSE(FileExists());
    EXPECT_EQ(setup.mail, before.mail);

    // An empty answer means the dialog was cancelled, and the edit keeps its text.
    answer.clear(); // the user cancels the file dialog
    QTest::mouseClick(browse, Qt::LeftButton);
    EXPECT_EQ(Edit("edtMail")->text(), QStringLiteral("/opt/My\\ Mail/mailer"));

    answer = QStringLiteral("/usr/bin/claws-mail");
    QTest::mouseClick(browse, Qt::LeftButton);
    // A path without spaces is inserted unchanged.
    EXPECT_EQ(Edit("edtMail")->text(), QStringLiteral("/usr/bin/claws-mail"));
}

TEST_F(ConfigDialog, FixedSizeTabOrderAndAccessibleNames) {
    // The designed 320 by 285, taller by rows for the port and the security, the
    // log-in and where the password is kept.
    EXPECT_EQ(dialog->size(), QSize(320, 360));
    // Equal minimum and maximum sizes keep the dialog from being resized.
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("ｾｯﾄｱｯﾌﾟ"));

    QStringList order;
    QWidget* w = Edit("edtHost");
    // Walks the focus chain and skips widgets that take no focus, hidden widgets and the dialog
    // itself. After eight names, w rests on the ninth widget.
    for (int i = 0; i < 8; ++i) {
        order << w->objectName();
        do
            w = w->nextInFocusChain();
        while (w->focusPolicy() == Qt::NoFocus || !w->isVisible() || w == dialog.get());
    }
    // The fields top to bottom, then the buttons.
    EXPECT_EQ(order, (QStringList{"edtHost", "edtUser", "edtPass", "edtMail", "chkAsk", "edtWSize",
                                  "edtWAdrs", "edtPort"}));
    EXPECT_EQ(w->objectName(), QStringLiteral("cmbSecurity"));
    // The walk goes on past the buttons and wraps round to the first field.
    for (const char* name : {"cmbAuth", "chkPassStore", "btnSave", "btnCancel", "edtHost"}) {
        do
            w = w->nextInFocusChain();
        while (w->focusPolicy() == Qt::NoFocus || !w->isVisible() || w == dialog.get());
        EXPECT_EQ(w->objectName(), QString::fromLatin1(name));
    }

    // Every line edit and every button must carry an accessible name.
    for (QWidget* child : dialog->findChildren<QWidget*>()) {
        if (qobject_cast<QLineEdit*>(child) || qobject_cast<QAbstractButton*>(child)) {
            EXPECT_FALSE(child->accessibleName().isEmpty()) << child->objectName().toStdString();
        }
    }
    // Taking no focus keeps the browse button out of the tab order checked above.
    EXPECT_EQ(dialog->findChild<QToolButton*>(QStringLiteral("sbtnBrowse"))->focusPolicy(),
              Qt::NoFocus);
    EXPECT_EQ(Edit("edtPass")->echoMode(), QLineEdit::Password);
}

} // namespace
