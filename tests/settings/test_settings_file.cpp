#include "platform/ini_file.h"
#include "settings/password_scramble.h"
#include "settings/settings_file.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

namespace {

class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override { data_.iniPath = dir_.filePath("default.ini").toStdString(); }
    void Put(const std::string& content) {
        std::ofstream(data_.iniPath, std::ios::binary) << content;
    }
    QTemporaryDir dir_;
    SetupData data_;
};

TEST_F(SettingsFileTest, NoFileGivesTheDefaults) {
    ReadSettings(data_);
    const WindowGeometry g = ReadWindowGeometry(data_.iniPath, 1024, 768);
    EXPECT_EQ(g.x, 5);
    EXPECT_EQ(g.y, 5);
    EXPECT_EQ(g.w, 350);
    EXPECT_EQ(g.h, 280);
    EXPECT_EQ(data_.wSize, 1000);
    EXPECT_EQ(data_.ask, 1);
    EXPECT_EQ(data_.port, 110);
    EXPECT_EQ(data_.pipeline, 256);
    EXPECT_TRUE(data_.host.empty() && data_.user.empty() && data_.pass.empty() &&
                data_.mail.empty() && data_.wAdrs.empty());
    EXPECT_FALSE(data_.IsComplete());
}

TEST_F(SettingsFileTest, GeometryBoundsAgainstTheScreen) {
    struct {
        const char* file;
        int x, y, w, h;
    } cases[] = {
        {"[Setup]\nx=-30\ny=2000\n", 5, 748, 350, 280},
        {"[Setup]\nx=-7\ny=-1\n", 5, 5, 350, 280},
        {"[Setup]\nx=5000\ny=748\nw=10\nh=-3\n", 1004, 748, 10, -3},
        {"[SETUP]\nx=0\ny=749\n", 0, 748, 350, 280},
    };
    for (const auto& c : cases) {
        Put(c.file);
        const WindowGeometry g = ReadWindowGeometry(data_.iniPath, 1024, 768);
        EXPECT_EQ(g.x, c.x) << c.file;
        EXPECT_EQ(g.y, c.y) << c.file;
        EXPECT_EQ(g.w, c.w) << c.file;
        EXPECT_EQ(g.h, c.h) << c.file;
    }
}

TEST_F(SettingsFileTest, ReadsEveryKeyWithItsWidth) {
    Put("[setup]\r\nhost=" + std::string(200, 'h') + "\r\nuser=" + std::string(100, 'u') +
        "\r\nmail=/usr/bin/thunderbird -mail\r\nwAdrs=" + std::string(130, 'w') +
        "\r\nwSize=500\r\nask=5\r\npass=" + EncodePassword("secret") +
        "\r\nport=1110\r\npipeline=-3\r\n");
    ReadSettings(data_);
    EXPECT_EQ(data_.host, std::string(127, 'h'));
    EXPECT_EQ(data_.user, std::string(79, 'u'));
    EXPECT_EQ(data_.mail, "/usr/bin/thunderbird -mail");
    EXPECT_EQ(data_.wAdrs, std::string(127, 'w'));
    EXPECT_EQ(data_.wSize, 500);
    EXPECT_EQ(data_.ask, 5);
    EXPECT_EQ(data_.pass, "secret");
    EXPECT_EQ(data_.port, 1110);
    EXPECT_EQ(data_.pipeline, 0);
    EXPECT_TRUE(data_.IsComplete());
}

TEST_F(SettingsFileTest, PasswordThatDoesNotDecode) {
    struct {
        std::string stored;
        std::string plain;
    } cases[] = {
        {EncodePassword("abc") + "b", "abc"}, // odd length: the bytes before it
        {"Q" + EncodePassword("abc"), ""},    // bad first symbol: empty
        {EncodePassword(std::string(39, 'p')), std::string(39, 'p')}, // the longest that fits
        {EncodePassword(std::string(40, 'p')), ""}, // longer than the member: not taken
    };
    for (const auto& c : cases) {
        Put("[Setup]\npass=" + c.stored + "\n");
        ReadSettings(data_);
        EXPECT_EQ(data_.pass, c.plain) << c.stored;
    }
}

TEST_F(SettingsFileTest, WriteIntSettingUsesDecimalAndKeepsOtherKeys) {
    Put("[Setup]\nhost=pop\nx=1\n");
    WriteIntSetting(data_.iniPath, "Setup", "x", -12);
    WriteIntSetting(data_.iniPath, "Setup", "h", 2147483647);
    EXPECT_EQ(IniFile::ReadString(data_.iniPath, "Setup", "x"), "-12");
    EXPECT_EQ(IniFile::ReadString(data_.iniPath, "Setup", "h"), "2147483647");
    EXPECT_EQ(IniFile::ReadString(data_.iniPath, "Setup", "host"), "pop");
}

} // namespace
