/*
 * Tests for reading and writing the settings file through ReadSettings, ReadWindowGeometry,
 * WriteWindowGeometry and WriteSetup, using a default.ini in a temporary folder. Each test writes
 * the raw file with Put, reads it into a SetupData or WindowGeometry, and checks the values that
 * come out: defaults, bounds against the screen, cut string widths, clamped integers and decoded
 * passwords. SetUp points data_.iniPath at the file before any test body runs, and the folder goes
 * away with the fixture.
 */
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
    // Binary mode keeps "\r\n" and every other byte as written. The stream is a temporary, so it
    // is flushed and closed at the end of the statement, before the code under test reads the
    // file.
    void Put(const std::string& content) {
        std::ofstream(data_.iniPath, std::ios::binary) << content;
    }
    QTemporaryDir dir_;
    SetupData data_;
};

// The same checks run on a new block and on a block read from a missing file. Both must hold the
// defaults: x and y 5, 350 by 280, wSize 1000, ask 1, port 110, tls 0, pipeline 256, and every
// string empty, so the block is not complete.
TEST_F(SettingsFileTest, NoFileGivesTheDefaults) {
    // A new block holds the defaults before anything is read, and reading no file keeps them.
    for (bool read : {false, true}) {
        SCOPED_TRACE(read ? "read from no file" : "new block");
        SetupData data;
        data.iniPath = data_.iniPath;
        // Only the read pass asks for the geometry, against a 1024 by 768 screen; the other pass
        // takes a default-built WindowGeometry.
        const WindowGeometry g =
            read ? ReadWindowGeometry(data.iniPath, 1024, 768) : WindowGeometry();
        if (read)
            ReadSettings(data);
        EXPECT_EQ(g.x, 5);
        EXPECT_EQ(g.y, 5);
        EXPECT_EQ(g.w, 350);
        EXPECT_EQ(g.h, 280);
        EXPECT_EQ(data.wSize, 1000);
        EXPECT_EQ(data.ask, 1);
        EXPECT_EQ(data.port, 110);
        EXPECT_EQ(data.tls, 0);
        EXPECT_EQ(data.pipeline, 256);
        EXPECT_TRUE(data.host.empty() && data.user.empty() && data.pass.empty() &&
                    data.mail.empty() && data.wAdrs.empty() && data.cafile.empty());
        EXPECT_FALSE(data.IsComplete());
    }
}

// With a 1024 by 768 screen, the largest x and y kept are 1004 and 748, which is 20 below the
// width and the height. So x=5000 becomes 1004, and y=2000 or 749 becomes 748. Negative x or y
// becomes 5, while 0 stays 0. w and h are taken as stored, even 10 and -3, and the section name
// matches in any case.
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
    // Put replaces the whole file for each case, so no key carries over from the case before.
    for (const auto& c : cases) {
        Put(c.file);
        const WindowGeometry g = ReadWindowGeometry(data_.iniPath, 1024, 768);
        EXPECT_EQ(g.x, c.x) << c.file;
        EXPECT_EQ(g.y, c.y) << c.file;
        EXPECT_EQ(g.w, c.w) << c.file;
        EXPECT_EQ(g.h, c.h) << c.file;
    }
}

// Lines end in CR LF and the section is written in lower case. Long values are cut to each
// member's width: host 200 to 127, user 100 to 79, wAdrs 130 to 127. mail keeps its spaces, and
// pipeline=-3 is raised to 0.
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

// Cases, in order: an odd trailing symbol is dropped and the pairs before it decode; a bad first
// symbol gives an empty password; 39 characters is the most that is kept; 40 characters is refused
// whole rather than cut.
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

// pipeline is held to 0 through 1000, and a tls outside 0 to 2 reads as 2. port, wSize and ask are
// taken as stored, down to the smallest int. That value is written -2147483647 - 1 because the
// literal 2147483648 does not fit an int.
TEST_F(SettingsFileTest, IntegersHeldToTheirRangesOnReading) {
    struct {
        const char* line;
        // A pointer to member lets one table check a different field in each case.
        std::int32_t SetupData::*member;
        std::int32_t read;
    } cases[] = {
        {"pipeline=-3", &SetupData::pipeline, 0},
        {"pipeline=5000", &SetupData::pipeline, 1000},
        {"pipeline=0", &SetupData::pipeline, 0},
        {"tls=1", &SetupData::tls, 1},
        {"tls=3", &SetupData::tls, 2}, // unknown: never clear text
        {"tls=-1", &SetupData::tls, 2},
        {"port=0", &SetupData::port, 0}, // as stored; only the setup dialog refuses it
        {"port=70000", &SetupData::port, 70000},
        {"wSize=-5", &SetupData::wSize, -5},
        {"ask=-2147483648", &SetupData::ask, -2147483647 - 1},
    };
    for (const auto& c : cases) {
        Put(std::string("[Setup]\n") + c.line + "\n");
        ReadSettings(data_);
        // data_ is reused across cases, so each case's check also depends on ReadSettings setting
        // that member on every read.
        EXPECT_EQ(data_.*c.member, c.read) << c.line;
    }
}

// Both saves write integers with "%d" and set only their own keys.
TEST_F(SettingsFileTest, IntegersAreWrittenInDecimalAndOtherKeysKept) {
    // The file already has host, an x to be replaced, and zone, a key these saves never set, which
    // must survive both writes.
    Put("[Setup]\nhost=pop\nx=1\nzone=9\n");
    // The extremes of int must come back as plain decimal text, including the sign.
    ASSERT_TRUE(WriteWindowGeometry(data_.iniPath, {-12, 0, 2147483647, -2147483647 - 1}));
    auto stored = [&](const char* key) {
        // value_or tells an absent key apart from a key present with an empty value.
        return IniFile::ReadString(data_.iniPath, "Setup", key).value_or("(missing)");
    };
    EXPECT_EQ(stored("x"), "-12");
    EXPECT_EQ(stored("y"), "0");
    EXPECT_EQ(stored("w"), "2147483647");
    EXPECT_EQ(stored("h"), "-2147483648");
    EXPECT_EQ(stored("host"), "pop");
    EXPECT_EQ(stored("zone"), "9");

    data_.host = "pop2";
    data_.wSize = -2147483647 - 1;
    data_.ask = 0;
    data_.port = 65535;
    data_.cafile = "/etc/ca.pem";
    data_.pipeline = 7;
    // This save must update host and the integers without touching the geometry written just
    // before it or the foreign zone key.
    ASSERT_TRUE(WriteSetup(data_));
    EXPECT_EQ(stored("wSize"), "-2147483648");
    EXPECT_EQ(stored("ask"), "0");
    EXPECT_EQ(stored("port"), "65535");
    EXPECT_EQ(stored("host"), "pop2");
    EXPECT_EQ(stored("x"), "-12");
    EXPECT_EQ(stored("zone"), "9");
    // Set by hand in the file only: the setup save leaves them out.
    EXPECT_EQ(stored("cafile"), "(missing)");
    EXPECT_EQ(stored("pipeline"), "(missing)");
}

} // namespace
