#pragma once

#include "x_display.h"

#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// One start of the built program on the private X server, in a folder of its own: its
// runtime folder (where the single-instance lock lies), its settings file and a mail
// program that records the words it was started with. Everything is seen from outside:
// the exit code, the mail program's record, the settings file's bytes.
class PostletRun {
public:
    // `runtimeDir`: share another run's runtime folder (a second copy of the same user);
    // empty for a folder of this run's own.
    explicit PostletRun(const QString& runtimeDir = {});
    ~PostletRun();
    PostletRun(const PostletRun&) = delete;
    PostletRun& operator=(const PostletRun&) = delete;

    std::string Dir() const;
    QString RuntimeDir() const { return runtimeDir_; }
    std::string IniPath() const { return Dir() + "/default.ini"; }
    // The path of the mail program, a shell script with a blank in its name.
    std::string MailProgram() const { return Dir() + "/mail program.sh"; }

    // Writes the settings file: the lines as given (Shift_JIS bytes), CR LF ended.
    void WriteIni(const std::vector<std::string>& lines) const;
    // The settings file's lines now, without their line ends.
    std::vector<std::string> IniLines() const;
    // Whether every line of the file ends with CR LF.
    bool IniUsesCrLf() const;

    // An environment variable for the program, in place of the test's own.
    void SetEnvironment(const QString& name, const QString& value);
    void Start(const std::vector<std::string>& arguments);
    qint64 Pid() const;
    bool Running() const;
    // The exit code, once the program ended within the deadline; nullopt otherwise or
    // when it crashed.
    std::optional<int> WaitForExit(int timeout_ms = 30000);
    std::string Output() const;

    // The main window, once it is on the screen (0 when it did not come in time).
    unsigned long WaitForMainWindow(int timeout_ms = 30000);
    // A message box of the program other than `mainWindow` and `except`, once shown.
    unsigned long WaitForMessageBox(unsigned long mainWindow, unsigned long except = 0,
                                    int timeout_ms = 30000);

    // The words the mail program was started with, once it has recorded them;
    // nullopt when it was not started. Waits while a started copy still runs.
    std::optional<std::vector<std::string>> MailProgramWords(int timeout_ms = 30000) const;

private:
    bool MailProgramAlive() const;

    QTemporaryDir dir_;
    std::unique_ptr<QTemporaryDir> ownRuntime_;
    QString runtimeDir_;
    QProcessEnvironment environment_;
    QProcess process_;
};

// The password scramble of the settings file: each byte as two symbols.
std::string ScramblePassword(const std::string& plain);
