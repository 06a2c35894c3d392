// The settings of the log-in: where the password is kept (passStore) and the log-in
// mechanism (auth), and how a file from before them reads.
#include "platform/ini_file.h"
#include "settings/password_scramble.h"
#include "settings/settings_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Put writes raw bytes, and FileText reads the saved file back through Qt so the tests can search
// it for exact byte sequences.
class LoginSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { data_.iniPath = dir_.filePath("default.ini").toStdString(); }
    void Put(const std::string& content) {
        std::ofstream(data_.iniPath, std::ios::binary) << content;
    }
    QByteArray FileText() const {
        QFile file(QString::fromStdString(data_.iniPath));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }
    QTemporaryDir dir_;
    SetupData data_;
};

// A file with neither passStore nor auth reads both as 0, takes its password from pass=, and
// counts as complete.
TEST_F(LoginSettingsTest, AFileFromBeforeKeepsItsPasswordAndTheBestLogIn) {
    Put("[Setup]\r\nhost=pop\r\nuser=u\r\npass=" + EncodePassword("secret") + "\r\nmail=m\r\n");
    ReadSettings(data_);
    EXPECT_EQ(data_.passStore, 0);
    EXPECT_EQ(data_.auth, 0);
    EXPECT_EQ(data_.pass, "secret");
    EXPECT_TRUE(data_.IsComplete());
}

// passStore outside 0 and 1 reads as 1, and auth outside 0 to 4 reads as 4, while auth=3 is kept.
// An unknown value is never read as the one that puts the password in the file or sends it in the
// clear.
TEST_F(LoginSettingsTest, ValuesThisProgramDoesNotKnowNeverExposeThePassword) {
    struct {
        const char* line;
        std::int32_t SetupData::*member;
        std::int32_t read;
    } cases[] = {
        {"passStore=1", &SetupData::passStore, 1},
        {"passStore=2", &SetupData::passStore, 1}, // kept out of the file
        {"passStore=-1", &SetupData::passStore, 1},
        {"auth=3", &SetupData::auth, 3},
        {"auth=5", &SetupData::auth, 4}, // SCRAM-SHA-256: fails rather than shows it
        {"auth=-1", &SetupData::auth, 4},
    };
    for (const auto& c : cases) {
        Put(std::string("[Setup]\n") + c.line + "\n");
        ReadSettings(data_);
        EXPECT_EQ(data_.*c.member, c.read) << c.line;
    }
}

// With the keyring chosen, the file neither gives nor takes a password.
TEST_F(LoginSettingsTest, KeyringChosenKeepsThePasswordOutOfTheFile) {
    // With passStore=1, the encoded password in the file is ignored when reading.
    Put("[Setup]\r\npass=" + EncodePassword("stale") + "\r\npassStore=1\r\n");
    ReadSettings(data_);
    EXPECT_EQ(data_.pass, "") << "the keyring holds the password";

    data_.host = "pop";
    data_.user = "u";
    data_.pass = "secret";
    data_.mail = "m";
    data_.auth = 4;
    // The save writes an empty pass= line, keeps passStore=1, and adds auth after the keys the
    // file already had, so it ends the file.
    ASSERT_TRUE(WriteSetup(data_));
    EXPECT_EQ(data_.pass, "secret") << "the block keeps it for this run";
    const QByteArray text = FileText();
    EXPECT_TRUE(text.contains("\r\npass=\r\n")) << text.constData();
    EXPECT_FALSE(text.contains(EncodePassword("secret").c_str()));
    EXPECT_FALSE(text.contains(EncodePassword("stale").c_str()));
    EXPECT_TRUE(text.contains("\r\npassStore=1\r\n")) << text.constData();
    EXPECT_TRUE(text.endsWith("\r\nauth=4\r\n")) << text.constData();

    // Turned off again, the password goes back into the file.
    data_.passStore = 0;
    ASSERT_TRUE(WriteSetup(data_));
    SetupData read;
    read.iniPath = data_.iniPath;
    ReadSettings(read);
    EXPECT_EQ(read.pass, "secret");
    EXPECT_EQ(read.passStore, 0);
}

// SetupSaved is true once any of host, pass, ask or passStore is in [Setup], even with an empty
// value. The geometry keys alone, a host under another section, or cafile do not count.
TEST_F(LoginSettingsTest, AFileIsNewUntilTheSetupDialogSavesIntoIt) {
    EXPECT_FALSE(SetupSaved(data_.iniPath)) << "no file";
    Put("[Setup]\r\nx=40\r\ny=5\r\nw=350\r\nh=280\r\n[Other]\r\nhost=elsewhere\r\n");
    EXPECT_FALSE(SetupSaved(data_.iniPath)) << "the window's place alone";
    for (const char* line : {"host=pop", "pass=", "ask=1", "passStore=0"}) {
        Put(std::string("[Setup]\r\nx=40\r\n") + line + "\r\n");
        EXPECT_TRUE(SetupSaved(data_.iniPath)) << line;
    }
    Put("[Setup]\r\ncafile=/etc/ca.pem\r\n");
    EXPECT_FALSE(SetupSaved(data_.iniPath)) << "set by hand, never by the dialog";
}

} // namespace
