#include "platform/launcher.h"
#include "platform/sjis_codec.h"

#include "support/wait.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

struct SplitCase {
    const char* line;
    std::optional<std::vector<const char*>> words;
};

QStringList Words(const std::vector<const char*>& words) {
    QStringList list;
    for (const char* w : words)
        list << QString::fromUtf8(w);
    return list;
}

TEST(SplitCommandLine, SplitsLikeAShellWithoutExpanding) {
    const std::vector<SplitCase> cases = {
        {"", std::vector<const char*>{}},
        {" \t ", std::vector<const char*>{}},
        {"/usr/bin/thunderbird", {{"/usr/bin/thunderbird"}}},
        {"  mutt   -f  inbox ", {{"mutt", "-f", "inbox"}}},
        {"a\tb\nc", {{"a", "b", "c"}}},
        {"'/opt/My Mail/run' -x", {{"/opt/My Mail/run", "-x"}}},
        {"\"/opt/My Mail/run\"", {{"/opt/My Mail/run"}}},
        {"/opt/My\\ Mail/run", {{"/opt/My Mail/run"}}},
        {"a'b c'd", {{"ab cd"}}},
        {"''", {{""}}},
        {"a \"\" b", {{"a", "", "b"}}},
        // Inside single quotes nothing is special, not even a backslash.
        {"'a\\b\"c'", {{"a\\b\"c"}}},
        // Inside double quotes a backslash escapes only $ ` " \ and a line end.
        {"\"a\\\"b\\\\c\\$d\\`e\\nf'g\"", {{"a\"b\\c$d`e\\nf'g"}}},
        {"\"x\\\ny\"", {{"xy"}}},
        {"x\\\ny", {{"xy"}}},
        {"\\'quoted\\'", {{"'quoted'"}}},
        {"trailing\\", {{"trailing\\"}}},
        // No expansion and no operators: the words reach the program as typed.
        {"mailer $HOME ~/x *.eml `id` a;b|c",
         {{"mailer", "$HOME", "~/x", "*.eml", "`id`", "a;b|c"}}},
        // Full-width characters and the ideographic space are ordinary characters.
        {"メーラ　起動 ソフト\\表", {{"メーラ　起動", "ソフト表"}}},
        {"'unterminated", std::nullopt},
        {"\"unterminated\\\"", std::nullopt},
        {"ok 'bad", std::nullopt},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.line);
        const std::optional<QStringList> got = SplitCommandLine(QString::fromUtf8(c.line));
        ASSERT_EQ(got.has_value(), c.words.has_value());
        if (got) {
            EXPECT_EQ(*got, Words(*c.words));
        }
    }
}

TEST(QuoteWord, EveryWordReadsBackAsItself) {
    const std::vector<const char*> words = {
        "/usr/bin/mutt",
        "/opt/My Mail/run",
        "it's",
        "say \"hi\"",
        "back\\slash",
        "tab\there",
        "line\nend",
        "'",
        "\"",
        "ソフト\\表 ﾒｰﾗ",
        "",
        "$HOME",
        " lead",
        "trail ",
    };
    for (const char* w : words) {
        const QString word = QString::fromUtf8(w);
        SCOPED_TRACE(w);
        const QString quoted = QuoteWord(word);
        EXPECT_EQ(SplitCommandLine(quoted), QStringList{word});
        EXPECT_EQ(SplitCommandLine(quoted + QStringLiteral(" --arg")),
                  (QStringList{word, QStringLiteral("--arg")}));
    }
    EXPECT_EQ(QuoteWord(QStringLiteral("/usr/bin/mutt")), QStringLiteral("/usr/bin/mutt"));
    // The settings file drops one pair of enclosing quotes: a quoted path never
    // begins with one.
    EXPECT_FALSE(QuoteWord(QStringLiteral("/opt/My Mail/run")).startsWith(u'\''));
    EXPECT_FALSE(QuoteWord(QStringLiteral("/opt/My Mail/run")).startsWith(u'"'));
}

class RecordingLauncher : public Launcher {
public:
    bool Start(const QStringList& words) override {
        started.push_back(words);
        return true;
    }
    std::vector<QStringList> started;
};

class MailProgramStart : public ::testing::Test {
protected:
    void SetUp() override { SetLauncher(&launcher); }
    void TearDown() override { SetLauncher(nullptr); }
    RecordingLauncher launcher;
};

TEST_F(MailProgramStart, StoredShiftJisLineBecomesUnicodeWords) {
    // "ソ" and "表" end in the byte of a backslash in Shift_JIS; they must not escape.
    StartMailProgram(Sjis("'/opt/ﾒｰﾙ ソフト/表示' -新着"));
    ASSERT_EQ(launcher.started.size(), 1u);
    EXPECT_EQ(launcher.started[0],
              (QStringList{QStringLiteral("/opt/ﾒｰﾙ ソフト/表示"), QStringLiteral("-新着")}));
}

TEST_F(MailProgramStart, LineWithoutWordsOrUnterminatedStartsNothing) {
    StartMailProgram("");
    StartMailProgram("   ");
    StartMailProgram("'/opt/mailer");
    EXPECT_TRUE(launcher.started.empty());
}

TEST(ProcessLauncher, StartsDetachedWithExactArgumentsAndTellsAFailedStart) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("new file 'x'"));
    // The argument holds a blank and quotes: it must arrive as one word, unchanged.
    EXPECT_TRUE(
        StartMailProgram(ToSjis(QStringLiteral("/usr/bin/touch ") + QuoteWord(target)).value()));
    EXPECT_TRUE(WaitUntil([&] { return QFile::exists(target); }));

    // A program that does not exist, or cannot run, starts nothing and says so.
    EXPECT_FALSE(StartMailProgram("/nonexistent/postlet-mailer --x"));
    EXPECT_FALSE(StartMailProgram(ToSjis(dir.path()).value()));
    EXPECT_FALSE(StartMailProgram("   "));
}

} // namespace
