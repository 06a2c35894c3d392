#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

// Starting the user's mail program from its stored command line. The line is
// split into words the way a POSIX shell splits a simple command, and the first
// word is started with the rest as its arguments: no shell runs, nothing is
// expanded, and Postlet does not wait. Whether the program could be started at all
// is told, so that the user hears of a mail program that does not exist.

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
    // Starts words[0] with the other words as arguments, detached; false when it
    // could not be started (no such program, not executable). `words` is never empty.
    virtual bool Start(const QStringList& words) = 0;
};

// The launcher in force: the real one unless a test has put its own in place.
Launcher& CurrentLauncher();
// Puts `launcher` in place (not owned); null restores the real one.
void SetLauncher(Launcher* launcher);

// Starts the mail program from its stored command line (Shift_JIS); false when
// nothing was started: a line with no words, one that does not split, or a program
// that could not be started.
bool StartMailProgram(const std::string& commandLine);
