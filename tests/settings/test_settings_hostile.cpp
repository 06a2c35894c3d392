// Settings files that are huge, binary or not Shift_JIS: read as far as they
// sensibly go, defaults for the rest, and never rewritten beyond the keys written.
#include "platform/ini_file.h"
#include "settings/settings_file.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>

namespace {

using namespace std::string_literals;

// The fixture's helpers: Read builds a fresh block on each call, so every read starts from the
// defaults rather than from earlier values. Content returns the file's exact bytes, and FilesInDir
// shows whether a save left a temporary file behind.
class SettingsHostileTest : public ::testing::Test {
protected:
    void SetUp() override { data_.iniPath = dir_.filePath("default.ini").toStdString(); }
    void Put(const std::string& content) const {
        std::ofstream(data_.iniPath, std::ios::binary) << content;
    }
    std::string Content() const {
        std::ifstream in(data_.iniPath, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    SetupData Read() const {
        SetupData data;
        data.iniPath = data_.iniPath;
        ReadSettings(data);
        return data;
    }
    int FilesInDir() const {
        return static_cast<int>(QDir(dir_.path()).entryList(QDir::Files).size());
    }

    QTemporaryDir dir_;
    SetupData data_;
};

// The fixed seed 1 gives the same 64 KiB of bytes on every run, so a failure can be repeated.
std::string RandomBytes(std::size_t size) {
    std::mt19937 random(1);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Prefixes the FF FE mark and follows each ASCII byte with a zero byte, which is that text in
// UTF-16 little-endian.
std::string Utf16Le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// Each case is read, then the geometry is saved into it, and the result is compared byte for byte
// and read again. Where no [Setup] section can be read, the four keys go into a new section at the
// end. Otherwise they are added after the section's last line.
TEST_F(SettingsHostileTest, OddFilesReadWhatTheyCanAndKeepEveryOtherByte) {
    const std::string random = RandomBytes(65536);
    const std::string yamadaUtf8 = "\xE5\xB1\xB1\xE7\x94\xB0";
    // The window's place at close: the keys the save sets, and a new section for them
    // where the file has none it can read.
    const std::string geometry = "x=1\r\ny=2\r\nw=3\r\nh=4\r\n";
    // The leading CR LF starts the new section on its own line, even after bytes that do not end
    // in a newline.
    const std::string appended = "\r\n[Setup]\r\n" + geometry;
    // The zero-byte case uses the s suffix so that the string keeps the bytes after the zero; a
    // plain literal would end at it.
    struct Case {
        const char* rule;
        std::string content;
        std::string host; // as read
        std::string wAdrs;
        std::string afterWrite; // the whole file after saving the window's place
    } cases[] = {
        {"binary bytes give the defaults", random, "", "", random + appended},
        {"a UTF-16 file gives the defaults", Utf16Le("[Setup]\r\nhost=h\r\n"), "", "",
         Utf16Le("[Setup]\r\nhost=h\r\n") + appended},
        {"UTF-8 with a byte order mark reads as bytes",
         "\xEF\xBB\xBF[Setup]\r\nhost=pop.example.jp\r\nwAdrs=" + yamadaUtf8 + "\r\n",
         "pop.example.jp", yamadaUtf8,
         "\xEF\xBB\xBF[Setup]\r\nhost=pop.example.jp\r\nwAdrs=" + yamadaUtf8 + "\r\n" + geometry},
        {"a zero byte ends a value", "[Setup]\r\nhost=pop\0junk\r\n"s, "pop", "",
         "[Setup]\r\nhost=pop\0junk\r\n"s + geometry},
        {"a line of a megabyte is cut to its area",
         "[Setup]\nhost=" + std::string(1 << 20, 'h') + "\nwAdrs=a@b\n", std::string(127, 'h'),
         "a@b", "[Setup]\nhost=" + std::string(1 << 20, 'h') + "\nwAdrs=a@b\n" + geometry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        Put(c.content);
        SetupData read = Read();
        EXPECT_EQ(read.host, c.host);
        EXPECT_EQ(read.wAdrs, c.wAdrs);
        EXPECT_EQ(read.wSize, 1000);
        EXPECT_EQ(read.port, 110);

        // Saving must not disturb what was read: the rereads below expect the same host and wAdrs
        // as before.
        ASSERT_TRUE(WriteWindowGeometry(data_.iniPath, {1, 2, 3, 4}));
        EXPECT_EQ(Content(), c.afterWrite);
        read = Read();
        EXPECT_EQ(read.host, c.host);
        EXPECT_EQ(read.wAdrs, c.wAdrs);
        EXPECT_EQ(ReadWindowGeometry(data_.iniPath, 1024, 768).w, 3);
    }
}

TEST_F(SettingsHostileTest, HugeFileReadsItsWholeLinesUpToTheLimitAndIsNeverRewritten) {
    std::string content = "[Setup]\r\nhost=pop.example.jp\r\nuser=alice\r\n";
    const std::string comment = "; " + std::string(1000, 'c') + "\r\n";
    // The file is filled with 1004-byte comment lines while another still fits under the limit.
    while (content.size() + comment.size() < IniFile::kMaxBytes)
        content += comment;
    // The last comment line adds 4 bytes plus its padding, so the padding is chosen to bring the
    // file to exactly kMaxBytes - 10. The 37-byte mail line then straddles the limit with 10 bytes
    // inside, and wSize=7 lies wholly past it.
    content += "; " + std::string(IniFile::kMaxBytes - 10 - content.size() - 4, 'c') + "\r\n";
    ASSERT_EQ(content.size(), IniFile::kMaxBytes - 10);
    // A line cut by the limit, and lines wholly past it.
    content += "mail=/usr/bin/mailer --with-options\r\n";
    content += "wSize=7\r\n";
    content += std::string(1 << 20, 'z');
    ASSERT_GT(content.size(), IniFile::kMaxBytes);
    Put(content);

    const SetupData read = Read();
    EXPECT_EQ(read.host, "pop.example.jp");
    EXPECT_EQ(read.user, "alice");
    EXPECT_EQ(read.mail, "") << "a value cut by the limit is not read";
    EXPECT_EQ(read.wSize, 1000);

    // Both saves refuse, saying the file is too large, rather than cut it.
    errno = 0;
    EXPECT_FALSE(WriteWindowGeometry(data_.iniPath, {10, 10, 300, 200}));
    EXPECT_EQ(errno, EFBIG);
    SetupData changed = read;
    changed.host = "other.example.jp";
    errno = 0;
    EXPECT_FALSE(WriteSetup(changed));
    EXPECT_EQ(errno, EFBIG);
    // EXPECT_TRUE on == keeps a failure from printing two megabyte-long strings.
    EXPECT_TRUE(Content() == content) << "rewritten";
    // A refused save must leave no temporary file next to the settings file.
    EXPECT_EQ(FilesInDir(), 1);
}

} // namespace
