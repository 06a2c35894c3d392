/*
 * Tests how the main window starts from its command line and settings file, and what it writes
 * back. Each MainWindowTest writes a file into its own temporary directory and builds TfrmMain
 * from a list of arguments and that path. The second constructor argument is the settings path
 * used when the arguments name none. Tests that open the setup dialog close it from inside its
 * modal event loop so that the constructor can return.
 */
#include "platform/ini_file.h"
#include "settings/ini_location.h"
#include "settings/password_scramble.h"
#include "support/wait.h"
#include "ui/main_window.h"
#include "ui/postlet_icons.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <fstream>

namespace {

// The exact word "-auto" alone turns auto mode on: case, a trailing blank or a double dash defeat
// it. Only absolute paths count, and the last one wins, as in "/a.ini", "-auto", "/b.ini" giving
// "/b.ini".
TEST(CommandLine, Table) {
    struct {
        std::vector<std::string> args;
        bool autoMode;
        std::string path;
    } cases[] = {
        {{}, false, ""},
        {{"-auto"}, true, ""},
        {{"/etc/x.ini", "-auto"}, true, "/etc/x.ini"},
        {{"-AUTO", "/auto", "-auto "}, false, "/auto"},
        {{"--auto", "x.ini", "./y.ini", "~/z.ini", ""}, false, ""},
        {{"/a.ini", "-auto", "/b.ini"}, true, "/b.ini"},
        {{"/"}, false, "/"},
    };
    // The arguments are printed on failure, since each case is otherwise anonymous.
    for (const auto& c : cases) {
        const CommandLine line = ParseCommandLine(c.args);
        EXPECT_EQ(line.autoMode, c.autoMode) << testing::PrintToString(c.args);
        EXPECT_EQ(line.iniPath, c.path) << testing::PrintToString(c.args);
    }
}

class MainWindowTest : public ::testing::Test {
protected:
    std::string Ini() const { return dir_.filePath("default.ini").toStdString(); }
    void Put(const std::string& content) const {
        std::ofstream(Ini(), std::ios::binary) << content;
    }
    // Host, user, scrambled password and mailer, with no port or tls key; FrameAtCreation reads
    // the password back as "secret" through the scramble.
    std::string Complete() const {
        return "[Setup]\r\nhost=127.0.0.1\r\nuser=alice\r\npass=" + EncodePassword("secret") +
               "\r\nmail=/bin/true\r\n";
    }
    QTemporaryDir dir_;
};

// Pins the window's layout at construction: title, no maximize button, minimum size, the six
// buttons, the list's columns and the initial sort.
TEST_F(MainWindowTest, FrameAtCreation) {
    Put(Complete());
    TfrmMain w({}, Ini());
    EXPECT_EQ(w.windowTitle(), "Postlet");
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(w.minimumSize(), QSize(235, 155));
    struct {
        QToolButton* button;
        int left;
        const char* hint;
        const char* key; // on the tooltip's second line
        bool enabled;
    } buttons[] = {
        {w.sbtnExit, 6, "閉じる", "実行中の処理の中断: Esc", true},
        {w.sbtnMailer, 31, "ﾒｰﾗを起動して閉じる", nullptr, true},
        {w.sbtnCheck, 58, "ﾒｰﾙﾁｪｯｸ開始", "F5", true},
        {w.sbtnDel, 83, "ﾒｰﾙ削除", "Delete", false},
        {w.sbtnSetup, 110, "設定", nullptr, true},
        {w.sbtnHelp, 135, "about", nullptr, true},
    };
    // Every button is 25 by 25 at y 2, at its own left edge; delete stays disabled while the list
    // is empty.
    for (const auto& b : buttons) {
        EXPECT_EQ(b.button->geometry(), QRect(b.left, 2, 25, 25)) << b.hint;
        // The tooltip is the hint, plus a second line naming the key when the button has one.
        EXPECT_EQ(b.button->toolTip().toStdString(),
                  b.key ? std::string(b.hint) + "\n" + b.key : std::string(b.hint));
        EXPECT_EQ(b.button->accessibleName(), QString::fromUtf8(b.hint));
        EXPECT_EQ(b.button->isEnabled(), b.enabled) << b.hint;
    }
    QTreeWidgetItem* header = w.ListView->headerItem();
    EXPECT_EQ(header->text(0), "No.");
    EXPECT_EQ(header->text(1), QString::fromUtf8("ｻｲｽﾞ"));
    EXPECT_EQ(header->text(2), QString::fromUtf8("差出人"));
    EXPECT_EQ(header->text(3), QString::fromUtf8("題名"));
    EXPECT_EQ(w.ListView->topLevelItemCount(), 0);
    EXPECT_EQ(w.ListView->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(w.ListView->header()->sectionSize(0), 30);
    EXPECT_EQ(w.ListView->header()->sectionSize(1), 40);
    EXPECT_EQ(w.ListView->header()->sectionSize(2), 50);
    EXPECT_EQ(w.StatusText(), "");
    EXPECT_EQ(w.SortKind(), 1);
    EXPECT_EQ(w.Setup().pass, "secret");
}

// The path on the command line wins over the default path, and the settings are read from it.
TEST_F(MainWindowTest, SettingsPathAndAutoModeFromTheCommandLine) {
    QTemporaryDir other;
    const std::string otherIni = other.filePath("mine.ini").toStdString();
    std::ofstream(otherIni, std::ios::binary) << Complete();
    TfrmMain w({"-auto", otherIni}, Ini());
    EXPECT_EQ(w.Setup().iniPath, otherIni);
    EXPECT_EQ(w.AutoMode(), 1);
    EXPECT_EQ(w.Setup().user, "alice");
}

TEST_F(MainWindowTest, IncompleteSettingsTurnAutoModeOffAndLeaveCheckDisabled) {
    // These settings are expected to count as incomplete, so construction opens the setup dialog.
    Put("[Setup]\r\nhost=h\r\nuser=u\r\nmail=m\r\npass=Zbad\r\n");
    bool dialogOpened = false;
    // The zero-delay timer fires inside the dialog's modal loop; without it construction would
    // wait for a user.
    QTimer::singleShot(0, [&] {
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            dialogOpened = true;
            dialog->close();
        }
    });
    TfrmMain w({"-auto"}, Ini());
    EXPECT_TRUE(dialogOpened);
    EXPECT_EQ(w.AutoMode(), 0);
    EXPECT_FALSE(w.sbtnCheck->isEnabled());
}

// The setup dialog of a first start proposes SSL/TLS on port 995; a file saved
// before without a tls key keeps meaning no encryption on port 110.
TEST_F(MainWindowTest, AFirstSetupProposesSslTlsAndAnOlderFileKeepsPlainText) {
    struct {
        const char* rule;
        const char* file; // nullptr: no file
        const char* security;
        const char* port;
    } cases[] = {
        {"no settings file", nullptr, "SSL/TLS", "995"},
        {"a file with only the window's place", "[Setup]\r\nx=5\r\ny=5\r\n", "SSL/TLS", "995"},
        {"a file without a tls key", "[Setup]\r\nhost=pop.example.jp\r\n", "なし", "110"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        // Each case starts from its own file, or none: the first case needs no file at all.
        QFile::remove(QString::fromStdString(Ini()));
        if (c.file)
            Put(c.file);
        std::string security, port;
        // Once the dialog is up: start-up may first wait in the event loop for the keyring.
        WhenTrue(
            [] { return QApplication::activeModalWidget() != nullptr; },
            [&] {
                // Reads the proposed security and port before closing, because the values are
                // checked after construction returns.
                QWidget* dialog = QApplication::activeModalWidget();
                security = dialog->findChild<QComboBox*>(QStringLiteral("cmbSecurity"))
                               ->currentText()
                               .toStdString();
                port =
                    dialog->findChild<QLineEdit*>(QStringLiteral("edtPort"))->text().toStdString();
                dialog->close();
            });
        TfrmMain w({}, Ini());
        EXPECT_EQ(security, c.security);
        EXPECT_EQ(port, c.port);
    }
}

// Every picture is drawn for 1, 2 and 3 device pixels per pixel: a scaled screen gets
// a drawing of its own size, not the small one stretched.
TEST(Pictures, EachComesAtOneTwoAndThreeTimesItsSize) {
    // Every picture is listed here; one left out is never checked for its scaled drawings.
    for (Picture picture : {Picture::Program, Picture::Exit, Picture::Mailer, Picture::Check,
                            Picture::Delete, Picture::Setup, Picture::About, Picture::Browse,
                            Picture::LargeMark, Picture::WatchedMark}) {
        const QSize size = PostletPicture(picture).size();
        ASSERT_FALSE(size.isEmpty()) << static_cast<int>(picture);
        const QIcon icon = PostletIcon(picture);
        // Exactly three sizes, 1, 2 and 3 times the base, so a 16 by 16 picture lists 16, 32 and
        // 48.
        EXPECT_EQ(icon.availableSizes(), (QList<QSize>{size, size * 2, size * 3}))
            << static_cast<int>(picture);
        for (int scale : {2, 3}) {
            // Asked for scale 2, a 16 by 16 picture comes back 32 by 32 with a device pixel ratio
            // of 2, not stretched.
            const QPixmap drawn = icon.pixmap(size, scale);
            EXPECT_EQ(drawn.size(), size * scale) << static_cast<int>(picture);
            EXPECT_EQ(drawn.devicePixelRatio(), scale) << static_cast<int>(picture);
        }
    }
}

TEST_F(MainWindowTest, ClosingWritesTheGeometryAndKeepsEveryOtherKey) {
    // A comment line and another section that closing must leave in place.
    Put(Complete() + "; note\r\n[Other]\r\nkeep=1\r\n");
    {
        TfrmMain w({}, Ini());
        w.show();
        w.setGeometry(40, 50, 400, 300);
        // Minimized before closing; the saved geometry is still the normal one set just before.
        w.showMinimized();
        w.close();
    }
    EXPECT_EQ(IniFile::ReadString(Ini(), "Setup", "x"), "40");
    EXPECT_EQ(IniFile::ReadString(Ini(), "Setup", "y"), "50");
    EXPECT_EQ(IniFile::ReadString(Ini(), "Setup", "w"), "400");
    EXPECT_EQ(IniFile::ReadString(Ini(), "Setup", "h"), "300");
    EXPECT_EQ(IniFile::ReadString(Ini(), "Other", "keep"), "1");
    EXPECT_EQ(IniFile::ReadString(Ini(), "Setup", "user"), "alice");

    // The next start opens where the last one closed.
    TfrmMain again({}, Ini());
    // The second window is built after the first has closed and written its geometry.
    EXPECT_EQ(again.geometry(), QRect(40, 50, 400, 300));
}

} // namespace
