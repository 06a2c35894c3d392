/*
 * Tests IniFile's static ReadString, ReadInt and WriteString against a real default.ini in a
 * temporary directory; each test fills it through Put and checks it byte for byte through Content.
 * Reads are checked for case-blind section and key names, LF and CR/LF lines, trimming and quote
 * removal, first-match rules, cutting to an area size and integer parsing. Writes are checked for
 * the CR/LF lines they add, every other line kept as it was, the file's mode, and leaving nothing
 * behind when they fail.
 */
#include "platform/ini_file.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

class IniFileTest : public ::testing::Test {
protected:
    // Every test uses the same file name inside its own dir_, so tests never share a file.
    std::string Path() const { return dir_.filePath("default.ini").toStdString(); }
    // Binary mode keeps "\r\n" and "\n" exactly as given, and each call truncates, so Put replaces
    // the whole file.
    void Put(const std::string& content) const {
        std::ofstream(Path(), std::ios::binary) << content;
    }
    std::string Content() const {
        std::ifstream in(Path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    QTemporaryDir dir_;
};

TEST_F(IniFileTest, SectionAndKeyNamesIgnoreLetterCase) {
    for (const char* header : {"[Setup]", "[SETUP]", "[setup]", " [ sEtUp ] "}) {
        Put(std::string(header) + "\r\nHOST=pop.example.jp\r\n");
        EXPECT_EQ(IniFile::ReadString(Path(), "Setup", "host"), "pop.example.jp") << header;
        EXPECT_EQ(IniFile::ReadString(Path(), "setup", "Host"), "pop.example.jp") << header;
    }
}

TEST_F(IniFileTest, ReadsLfAndCrLfFilesAndTrimsValues) {
    // "last=end" has no final newline, so an unterminated last line must still be read; the quotes
    // around "quoted " go but the space inside them stays.
    Put("[Setup]\nhost =  a b  \nuser=\"quoted \"\r\nmail='x'\nlast=end");
    EXPECT_EQ(IniFile::ReadString(Path(), "Setup", "host"), "a b");
    EXPECT_EQ(IniFile::ReadString(Path(), "Setup", "user"), "quoted ");
    EXPECT_EQ(IniFile::ReadString(Path(), "Setup", "mail"), "x");
    EXPECT_EQ(IniFile::ReadString(Path(), "Setup", "last"), "end");
}

TEST_F(IniFileTest, MissingFileSectionOrKeyGivesTheDefault) {
    EXPECT_EQ(IniFile::ReadString(Path(), "Setup", "host", "dflt", 128), "dflt");
    EXPECT_EQ(IniFile::ReadInt(Path(), "Setup", "w", 350), 350);
    Put("[Other]\nhost=elsewhere\n");
    EXPECT_EQ(IniFile::ReadString(Path(), "Setup", "host", "", 128), "");
}

// Only the first [Setup] counts, so user=late, which lies only in the second, is not found.
TEST_F(IniFileTest, FirstSectionAndFirstKeyServe) {
    Put("[Setup]\nhost=first\nhost=second\n[Setup]\nhost=third\nuser=late\n");
    EXPECT_EQ(IniFile::ReadString(Path(), "Setup", "host"), "first");
    EXPECT_FALSE(IniFile::ReadString(Path(), "Setup", "user").has_value());
}

// An area of 4 leaves room for 3 bytes, so "abcdef" becomes "abc", and "a" plus the two bytes of
// "あ" just fit.
TEST_F(IniFileTest, TextsAreCutToTheAreaLessOneWithoutSplittingACharacter) {
    Put("[Setup]\nhost=abcdef\nuser=a\x82\xA0\x82\xA2\n");
    EXPECT_EQ(IniFile::ReadString(Path(), "Setup", "host", "", 4), "abc");
    // Room for 2 bytes: "a" and the first byte of "あ" would split it.
    EXPECT_EQ(IniFile::ReadString(Path(), "Setup", "user", "", 3), "a");
    EXPECT_EQ(IniFile::ReadString(Path(), "Setup", "user", "", 4), "a\x82\xA0");
}

// Parsing takes leading digits after an optional sign and space, so "12px" gives 12 and "0x10"
// stops at "x" with 0. No digits, or a value past int, gives -1, the default passed here.
TEST_F(IniFileTest, IntegerValues) {
    struct {
        const char* value;
        int expected;
    } cases[] = {{"42", 42},
                 {"-30", -30},
                 {" 7", 7},
                 {"12px", 12},
                 {"", -1},
                 {"abc", -1},
                 {"0x10", 0},
                 {"99999999999", -1},
                 {"+5", 5},
                 {"-", -1},
                 {"2147483647", 2147483647}};
    for (const auto& c : cases) {
        Put(std::string("[Setup]\nw=") + c.value + "\n");
        EXPECT_EQ(IniFile::ReadInt(Path(), "Setup", "w", -1), c.expected) << "w=" << c.value;
    }
}

// A new file gets mode 0600 and CR/LF lines; the second write appends its key to the existing
// section.
TEST_F(IniFileTest, WriteCreatesFileSectionAndKeyWithPrivateMode) {
    ASSERT_TRUE(IniFile::WriteString(Path(), "Setup", "x", "5"));
    EXPECT_EQ(Content(), "[Setup]\r\nx=5\r\n");
    struct stat st {};
    ASSERT_EQ(stat(Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(IniFile::WriteString(Path(), "Setup", "y", "6"));
    EXPECT_EQ(Content(), "[Setup]\r\nx=5\r\ny=6\r\n");
}

// The key is matched case-blind and its line is rewritten with the caller's spelling but its own
// "\n". A new key goes after the section's last non-blank line with CR/LF, and the unterminated
// "z=1" gains "\r\n" before "k=v".
TEST_F(IniFileTest, WriteKeepsEveryOtherLineByteForByte) {
    const std::string before = "; comment \xE3\x81\x82\n"
                               "[Other]\r\n"
                               "host=keep\n"
                               "\n"
                               "[setup]\n"
                               "HOST=old\n"
                               "garbage line without equals\n"
                               "wSize=5\n"
                               "\n"
                               "[Tail]\n"
                               "z=1";
    Put(before);
    ASSERT_TRUE(IniFile::WriteString(Path(), "Setup", "host", "new"));
    ASSERT_TRUE(IniFile::WriteString(Path(), "Setup", "ask", "0"));
    ASSERT_TRUE(IniFile::WriteString(Path(), "Tail", "k", "v"));
    EXPECT_EQ(Content(), "; comment \xE3\x81\x82\n"
                         "[Other]\r\n"
                         "host=keep\n"
                         "\n"
                         "[setup]\n"
                         "host=new\n"
                         "garbage line without equals\n"
                         "wSize=5\n"
                         "ask=0\r\n"
                         "\n"
                         "[Tail]\n"
                         "z=1\r\n"
                         "k=v\r\n");
}

// Values that start or end with a quote would otherwise lose it on reading, so each value here
// must come back exactly as written.
TEST_F(IniFileTest, QuotedValuesReadBackAsWritten) {
    for (const char* value :
         {"\"/opt/My Mail/run\" -x", "\"/opt/My Mail/run\"", "'a b'", "\"", "plain"}) {
        ASSERT_TRUE(IniFile::WriteString(Path(), "Setup", "mail", value));
        EXPECT_EQ(IniFile::ReadString(Path(), "Setup", "mail"), value);
    }
}

// A file that already exists keeps its mode (0640 here) instead of getting the new file's 0600.
TEST_F(IniFileTest, WriteKeepsTheModeOfAnExistingFile) {
    Put("[Setup]\n");
    chmod(Path().c_str(), 0640);
    ASSERT_TRUE(IniFile::WriteString(Path(), "Setup", "h", "1"));
    struct stat st {};
    ASSERT_EQ(stat(Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(IniFileTest, FailedWriteLeavesNoTraceAndNoHalfFile) {
    const std::string missing_dir = dir_.filePath("no/such/dir/default.ini").toStdString();
    EXPECT_FALSE(IniFile::WriteString(missing_dir, "Setup", "x", "1"));

    // A file too large to read whole is never rewritten, so nothing of it is lost.
    std::string huge(IniFile::kMaxBytes + 10, 'a');
    huge.replace(0, 9, "[Setup]\nx");
    Put(huge);
    EXPECT_FALSE(IniFile::WriteString(Path(), "Setup", "y", "1"));
    EXPECT_EQ(Content().size(), huge.size());
    // Exactly one file remains in the directory, so the failed write left no temporary file
    // behind.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files).size(), 1);
}

} // namespace
