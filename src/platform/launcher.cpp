/*
 * Splits a stored mail-program command line into words by shell-like quoting rules and starts it
 * detached, through a replaceable Launcher. StartMailProgram decodes the Shift_JIS setting with
 * FromSjis, splits it with SplitCommandLine and hands the words to CurrentLauncher. That is the
 * QProcess launcher unless SetLauncher installed another. QuoteWord writes a word so that
 * SplitCommandLine reads it back as that one word.
 */
#include "platform/launcher.h"

#include "platform/sjis_codec.h"

#include <QProcess>

namespace {

bool IsBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n';
}

class ProcessLauncher final : public Launcher {
public:
    bool Start(const QStringList& words) override {
        // Expects at least one word; StartMailProgram never calls with an empty list.
        return QProcess::startDetached(words.front(), words.mid(1));
    }
};

// Not owned: a launcher passed to SetLauncher must outlive its use, and SetLauncher(nullptr)
// brings the QProcess one back.
Launcher* g_override = nullptr;

} // namespace

std::optional<QStringList> SplitCommandLine(const QString& commandLine) {
    QStringList words;
    QString word;
    bool inWord = false; // also true for a word made only of quotes: "" is an empty word
    const qsizetype n = commandLine.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = commandLine[i];
        if (IsBlank(c)) {
            if (inWord) {
                words.append(word);
                word.clear();
                inWord = false;
            }
        } else if (c == u'\\') {
            if (i + 1 == n) {
                // A backslash at the very end has nothing to escape and stays.
                word += c;
            } else if (commandLine[i + 1] == u'\n') {
                ++i; // a line continuation joins the two lines
                continue;
            } else {
                word += commandLine[++i];
            }
            inWord = true;
        } else if (c == u'\'') {
            const qsizetype close = commandLine.indexOf(u'\'', i + 1);
            if (close < 0)
                return std::nullopt;
            word += commandLine.mid(i + 1, close - i - 1);
            i = close;
            inWord = true;
        } else if (c == u'"') {
            qsizetype j = i + 1;
            for (; j < n && commandLine[j] != u'"'; ++j) {
                const QChar d = commandLine[j];
                // Inside double quotes a backslash escapes only $, `, " and itself, or joins lines
                // before a newline; before anything else it stays as written.
                if (d == u'\\' && j + 1 < n) {
                    const QChar next = commandLine[j + 1];
                    if (next == u'\n') {
                        ++j;
                        continue;
                    }
                    if (next == u'$' || next == u'`' || next == u'"' || next == u'\\') {
                        word += next;
                        ++j;
                        continue;
                    }
                }
                word += d;
            }
            if (j == n)
                return std::nullopt;
            i = j;
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.append(word);
    return words;
}

QString QuoteWord(const QString& word) {
    if (word.isEmpty())
        return QStringLiteral("''");
    // Backslashes rather than enclosing quotes: the settings file drops one pair
    // of quotes around a whole value when it is read back.
    QString escaped;
    for (QChar c : word) {
        if (c == u'\n') {
            // The newline goes in single quotes, where SplitCommandLine keeps it as part of the
            // word.
            escaped += QStringLiteral("'\n'"); // a backslash would join the lines
            continue;
        }
        if (IsBlank(c) || c == u'\\' || c == u'\'' || c == u'"')
            escaped += u'\\';
        escaped += c;
    }
    return escaped;
}

Launcher& CurrentLauncher() {
    static ProcessLauncher real;
    return g_override ? *g_override : real;
}

void SetLauncher(Launcher* launcher) {
    g_override = launcher;
}

bool StartMailProgram(const std::string& commandLine) {
    const std::optional<QStringList> words = SplitCommandLine(FromSjis(commandLine));
    if (!words || words->isEmpty())
        return false;
    return CurrentLauncher().Start(*words);
}
