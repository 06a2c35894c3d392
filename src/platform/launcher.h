#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

// Starting the user's mail program from its stored command line. The line is
// split into words the way a POSIX shell splits a simple command, and the first
// word is started with the rest as its arguments: no shell runs, nothing is
// expanded, Postlet does not wait, and a failed start is not reported.

// Blanks (space, tab, line end) separate words; single quotes keep everything up
// to the next single quote; double quotes keep everything up to the next double
// quote, where a backslash escapes only $ ` " \ and a line end; outside quotes a
// backslash keeps the next character (and with a line end, removes both).
// Nothing else is special. An unterminated quote makes the line unusable: nullopt.
std::optional<QStringList> SplitCommandLine(const QString& commandLine);

// The word written so that SplitCommandLine reads it back as one word: blanks,
// quotes and backslashes get a backslash ('' for an empty word).
QString QuoteWord(const QString& word);

class Launcher {
public:
    virtual ~Launcher() = default;
    // Starts words[0] with the other words as arguments, detached. `words` is never empty.
    virtual void Start(const QStringList& words) = 0;
};

// The launcher in force: the real one unless a test has put its own in place.
Launcher& CurrentLauncher();
// Puts `launcher` in place (not owned); null restores the real one.
void SetLauncher(Launcher* launcher);

// Starts the mail program from its stored command line (Shift_JIS). A line with
// no words, or one that does not split, starts nothing.
void StartMailProgram(const std::string& commandLine);
