// The password in the desktop's keyring, through the setup dialog and the start-up,
// against a real gnome-keyring-daemon on private session buses (keyring_session.sh):
// unlocked, locked, refusing new items, without a Secret Service, without a bus.
#include "platform/ini_file.h"
#include "platform/launcher.h"
#include "platform/secret_store.h"
#include "platform/sjis_codec.h"
#include "settings/password_scramble.h"
#include "support/keyring_session_main.h"
#include "support/pop3_script_server.h"
#include "support/recording_launcher.h"
#include "support/scripted_boxes.h"
#include "support/wait.h"
#include "ui/config_dialog.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// A user name of this process's own: the runs on one daemon (GLib's event loop and
// Qt's) never see each other's entries.
std::string User() {
    return "alice-" + std::to_string(QCoreApplication::applicationPid());
}

struct ToolResult {
    int exitCode = -1;
    std::string out;
};

ToolResult RunTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput().toStdString()};
}

// What secret-tool finds under the program's schema for the server and user.
ToolResult KeyringLookup(int port) {
    return RunTool("secret-tool",
                   {"lookup", "xdg:schema", "jp.postlet.Password", "host", "127.0.0.1", "port",
                    QString::number(port), "user", QString::fromStdString(User())});
}

// Answers the setup dialog once it is up; start-up may first wait in the event loop
// for the keyring.
void OnSetupDialog(std::function<void(TfrmConfig&)> answer) {
    WhenTrue([] { return qobject_cast<TfrmConfig*>(QApplication::activeModalWidget()); },
             [answer = std::move(answer)] {
                 answer(*qobject_cast<TfrmConfig*>(QApplication::activeModalWidget()));
             });
}

QLineEdit* Edit(TfrmConfig& dialog, const char* name) {
    return dialog.findChild<QLineEdit*>(QString::fromLatin1(name));
}
QCheckBox* PassStore(TfrmConfig& dialog) {
    return dialog.findChild<QCheckBox*>(QStringLiteral("chkPassStore"));
}
void Save(TfrmConfig& dialog) {
    dialog.findChild<QPushButton*>(QStringLiteral("btnSave"))->click();
}

class KeyringTest : public ::testing::Test {
protected:
    // One server for the suite, so that an entry stored before the keyring is locked
    // names its port.
    static void SetUpTestSuite() {
        Pop3ScriptOptions options;
        options.user = User();
        server_ = std::make_unique<Pop3ScriptServer>(
            std::vector<Pop3ScriptServer::Message>{Pop3ScriptServer::MakeMessage({"From: a"})},
            options);
    }
    static void TearDownTestSuite() { server_.reset(); }

    std::string Ini() const { return dir_.filePath("default.ini").toStdString(); }
    // A complete settings file for the server; `password` empty: none in the file.
    void PutSettings(const std::string& extra, const std::string& password = {}) const {
        std::ofstream(Ini(), std::ios::binary)
            << "[Setup]\r\nhost=127.0.0.1\r\nuser=" << User()
            << "\r\npass=" << EncodePassword(password)
            << "\r\nmail=/usr/bin/mailer\r\nport=" << server_->Port() << "\r\n"
            << extra;
    }
    QByteArray FileText() const {
        QFile file(QString::fromStdString(Ini()));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no file)");
    }
    // Fills the dialog for the server, with the keyring box as `keyring` says.
    void Fill(TfrmConfig& dialog, bool keyring) const {
        Edit(dialog, "edtHost")->setText("127.0.0.1");
        Edit(dialog, "edtUser")->setText(QString::fromStdString(User()));
        Edit(dialog, "edtPass")->setText("secret");
        Edit(dialog, "edtMail")->setText("/usr/bin/mailer");
        // A first setup proposes SSL/TLS; the test's server speaks clear text.
        dialog.findChild<QComboBox*>(QStringLiteral("cmbSecurity"))->setCurrentIndex(0);
        Edit(dialog, "edtPort")->setText(QString::number(server_->Port()));
        PassStore(dialog)->setChecked(keyring);
    }

    QTemporaryDir dir_;
    ScriptedBoxes boxes_;
    RecordingLauncher launcher_;
    static inline std::unique_ptr<Pop3ScriptServer> server_;
};

const std::string kSaveFailed = Sjis("ﾊﾟｽﾜｰﾄﾞをｷｰﾘﾝｸﾞに保存できませんでした。設定はﾌｧｲﾙに"
                                     "保存せず、今回の起動の間だけ使います。");
const std::string kReadFailed = Sjis("ｷｰﾘﾝｸﾞからﾊﾟｽﾜｰﾄﾞを読み出せませんでした。"
                                     "今回使うﾊﾟｽﾜｰﾄﾞを入力して下さい。");

// The one box: its first line, then a reason holding `cause`.
void ExpectBox(const ScriptedBoxes& boxes, const std::string& firstLine, const std::string& cause) {
    ASSERT_EQ(boxes.shown.size(), 1u);
    const std::string& text = boxes.shown[0].text;
    EXPECT_EQ(boxes.shown[0].icon, MessageIcon::Error);
    ASSERT_TRUE(text.starts_with(firstLine + "\n")) << SjisToUtf8(text);
    const std::string reason = text.substr(firstLine.size() + 1);
    EXPECT_NE(reason.find(cause), std::string::npos) << SjisToUtf8(text);
    EXPECT_EQ(reason.find('\n'), std::string::npos) << "one line: " << SjisToUtf8(text);
}

// ---- The keyring unlocked ----------------------------------------------------------

using KeyringUnlocked = KeyringTest;

TEST_F(KeyringUnlocked, SavedThroughTheDialogAndReadBackAtTheNextStart) {
    // A new settings file: the box is ticked, since a Secret Service answers.
    bool ticked = false;
    OnSetupDialog([&](TfrmConfig& dialog) {
        ticked = PassStore(dialog)->isChecked();
        Fill(dialog, ticked);
        Save(dialog);
    });
    {
        TfrmMain first({Ini()}, "/nonexistent");
        EXPECT_TRUE(ticked);
        EXPECT_TRUE(boxes_.shown.empty());
        EXPECT_EQ(first.Setup().pass, "secret");
        EXPECT_TRUE(first.sbtnCheck->isEnabled());
    }
    // In the keyring, and nowhere in the file.
    const ToolResult stored = KeyringLookup(server_->Port());
    EXPECT_EQ(stored.exitCode, 0);
    EXPECT_EQ(stored.out, "secret");
    const QByteArray text = FileText();
    EXPECT_TRUE(text.contains("\r\npass=\r\n")) << text.constData();
    EXPECT_TRUE(text.contains("\r\npassStore=1\r\n")) << text.constData();
    EXPECT_FALSE(text.contains(EncodePassword("secret").c_str()));
    EXPECT_FALSE(text.contains("secret"));

    // The next start reads it from the keyring: complete, and the log-in uses it.
    TfrmMain next({Ini()}, "/nonexistent");
    EXPECT_EQ(next.Setup().pass, "secret");
    EXPECT_TRUE(next.sbtnCheck->isEnabled());
    next.sbtnCheckClick();
    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_EQ(next.ListView->topLevelItemCount(), 1);
    const Strings commands = server_->Commands(server_->Connections() - 1);
    EXPECT_NE(std::find(commands.begin(), commands.end(), "PASS secret"), commands.end());
}

TEST_F(KeyringUnlocked, AFileFromBeforeKeepsItsPasswordAndLeavesTheKeyringAlone) {
    PutSettings("", "filepass");
    const QByteArray before = FileText();
    const std::string inKeyring = KeyringLookup(server_->Port()).out;
    TfrmMain w({Ini()}, "/nonexistent");
    EXPECT_EQ(w.Setup().passStore, 0);
    EXPECT_EQ(w.Setup().pass, "filepass");
    EXPECT_TRUE(w.sbtnCheck->isEnabled());
    TfrmConfig dialog(w.Setup());
    EXPECT_FALSE(PassStore(dialog)->isChecked());
    EXPECT_EQ(KeyringLookup(server_->Port()).out, inKeyring);
    EXPECT_NE(inKeyring, "filepass");
    EXPECT_EQ(FileText(), before);
}

// ---- The keyring locked, and no prompt can unlock it --------------------------------

class KeyringLocked : public KeyringTest {
protected:
    // The entry is there, in a keyring locked since.
    static void SetUpTestSuite() {
        KeyringTest::SetUpTestSuite();
        SecretStore(20000).Store("127.0.0.1", server_->Port(), User(), "secret");
        const ToolResult lock = RunTool(
            "gdbus", {"call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                      "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                      "['/org/freedesktop/secrets/collection/login']"});
        ASSERT_EQ(lock.exitCode, 0);
    }
};

const std::string kLocked = Sjis("ﾛｯｸ");

TEST_F(KeyringLocked, AutoModeShowsTheReasonOpensTheWindowAndStartsNoMailer) {
    PutSettings("passStore=1\r\n");
    const QByteArray before = FileText();
    bool asked = false;
    QString typed = "(not shown)";
    OnSetupDialog([&](TfrmConfig& dialog) {
        asked = true;
        typed = Edit(dialog, "edtPass")->text();
        dialog.reject();
    });
    TfrmMain w({"-auto", Ini()}, "/nonexistent");
    EXPECT_TRUE(asked) << "the setup dialog asks for the password";
    EXPECT_EQ(typed, QString());
    ExpectBox(boxes_, kReadFailed, kLocked);
    EXPECT_EQ(w.AutoMode(), 0);
    EXPECT_FALSE(w.sbtnCheck->isEnabled());

    const int connections = server_->Connections();
    w.show();
    ASSERT_TRUE(WaitUntil([&] { return w.isVisible(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.isMinimized());
    EXPECT_TRUE(launcher_.started.empty());
    EXPECT_EQ(server_->Connections(), connections) << "no check ran";
    EXPECT_EQ(FileText(), before);
}

TEST_F(KeyringLocked, ThePasswordTypedAtStartServesThisRunAndReachesNoFile) {
    PutSettings("passStore=1\r\n");
    const QByteArray before = FileText();
    OnSetupDialog([&](TfrmConfig& dialog) {
        EXPECT_TRUE(PassStore(dialog)->isChecked());
        Edit(dialog, "edtPass")->setText("secret");
        Save(dialog);
    });
    TfrmMain w({Ini()}, "/nonexistent");
    ASSERT_EQ(boxes_.shown.size(), 2u);
    EXPECT_TRUE(boxes_.shown[0].text.starts_with(kReadFailed + "\n"));
    EXPECT_TRUE(boxes_.shown[1].text.starts_with(kSaveFailed + "\n"));
    EXPECT_NE(boxes_.shown[1].text.find(kLocked), std::string::npos);
    EXPECT_EQ(FileText(), before);
    EXPECT_EQ(w.Setup().pass, "secret");
    ASSERT_TRUE(w.sbtnCheck->isEnabled());
    boxes_.shown.clear();
    w.sbtnCheckClick();
    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_EQ(w.ListView->topLevelItemCount(), 1);
}

// The same save with the box off puts the password in the file, as the user chose.
TEST_F(KeyringLocked, TurningTheBoxOffWritesThePasswordToTheFile) {
    PutSettings("passStore=1\r\n");
    OnSetupDialog([&](TfrmConfig& dialog) {
        Fill(dialog, false);
        Save(dialog);
    });
    TfrmMain w({Ini()}, "/nonexistent");
    ASSERT_EQ(boxes_.shown.size(), 1u) << "only the start's";
    EXPECT_EQ(IniFile::ReadString(Ini(), "Setup", "pass"), EncodePassword("secret"));
    EXPECT_EQ(IniFile::ReadString(Ini(), "Setup", "passStore"), "0");
    EXPECT_TRUE(w.sbtnCheck->isEnabled());
}

// ---- A service that refuses to store -----------------------------------------------

using KeyringRefusing = KeyringTest;

TEST_F(KeyringRefusing, SaveShowsTheRefusalAndWritesNothing) {
    PutSettings("", "filepass");
    const QByteArray before = FileText();
    SetupData setup;
    setup.iniPath = Ini();
    setup.passStore = 0;
    TfrmConfig dialog(setup);
    dialog.show();
    Fill(dialog, true);
    Save(dialog);
    ExpectBox(boxes_, kSaveFailed, "CreateItem");
    EXPECT_EQ(FileText(), before);
    EXPECT_EQ(setup.pass, "secret") << "for this run";
    EXPECT_EQ(setup.passStore, 1);
    EXPECT_FALSE(dialog.isVisible());
}

// ---- No Secret Service, or no session bus at all -------------------------------------

// The reason names what is missing.
std::string MissingCause() {
    return std::string(std::getenv("POSTLET_KEYRING_SESSION")) == "no-bus" ? "D-Bus"
                                                                           : "Secret Service";
}

using KeyringMissing = KeyringTest;

TEST_F(KeyringMissing, ANewFileKeepsThePasswordInTheFile) {
    bool ticked = true;
    OnSetupDialog([&](TfrmConfig& dialog) {
        ticked = PassStore(dialog)->isChecked();
        Fill(dialog, ticked);
        Save(dialog);
    });
    TfrmMain w({Ini()}, "/nonexistent");
    EXPECT_FALSE(ticked);
    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_EQ(IniFile::ReadString(Ini(), "Setup", "pass"), EncodePassword("secret"));
    EXPECT_EQ(IniFile::ReadString(Ini(), "Setup", "passStore"), "0");
}

TEST_F(KeyringMissing, StartAndSaveGiveTheReasonAndLeaveTheFileUnchanged) {
    PutSettings("passStore=1\r\n");
    const QByteArray before = FileText();
    OnSetupDialog([&](TfrmConfig& dialog) { dialog.reject(); });
    TfrmMain w({"-auto", Ini()}, "/nonexistent");
    ExpectBox(boxes_, kReadFailed, MissingCause());
    EXPECT_EQ(w.AutoMode(), 0);
    EXPECT_FALSE(w.sbtnCheck->isEnabled());

    boxes_.shown.clear();
    TfrmConfig dialog(w.Setup());
    dialog.show();
    Fill(dialog, true);
    Save(dialog);
    ExpectBox(boxes_, kSaveFailed, MissingCause());
    EXPECT_EQ(FileText(), before);
}

const char* SuiteFor(const std::string& session) {
    if (session == "keyring")
        return "KeyringUnlocked.*";
    if (session == "locked")
        return "KeyringLocked.*";
    if (session == "refusing")
        return "KeyringRefusing.*";
    if (session == "no-service" || session == "no-bus")
        return "KeyringMissing.*";
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    return RunInKeyringSessions(argc, argv, POSTLET_KEYRING_SESSION_SCRIPT, SuiteFor);
}
