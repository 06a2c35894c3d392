/*
 * Drives one start of the program under test. The constructor makes a temporary folder (and,
 * unless one is shared, a runtime folder) and writes a recording shell script to serve as the mail
 * program. Start launches the binary with its runtime, config and locale variables pointed at
 * those folders. The Wait methods poll the X display for this process's windows, and
 * MailProgramWords reads what the script recorded. The destructor kills and reaps a process that
 * is still running.
 */
#include "postlet_run.h"

#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

const char kRecord[] = "/mail-program.words";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

// Each byte becomes two alphabet symbols, at indexes byte / 19 and byte % 19. For example, byte 65
// gives indexes 3 and 8. For byte 255 the first index is at most 13, so the 19 symbols cover every
// byte value.
std::string ScramblePassword(const std::string& plain) {
    static const char alphabet[] = "ngxwrbpjvm71%&*!>8d";
    std::string out;
    for (unsigned char byte : plain) {
        out += alphabet[byte / 19];
        out += alphabet[byte % 19];
    }
    return out;
}

PostletRun::PostletRun(const QString& runtimeDir) : runtimeDir_(runtimeDir) {
    if (!dir_.isValid())
        throw std::runtime_error("PostletRun: no temporary folder");
    if (runtimeDir_.isEmpty()) {
        // Mode 0700, as a runtime folder must be.
        ownRuntime_ = std::make_unique<QTemporaryDir>();
        runtimeDir_ = ownRuntime_->path();
    }
    // Records its words NUL-separated, whole or not at all.
    std::ofstream script(MailProgram(), std::ios::binary);
    // printf repeats its format for each argument, so every word ends with a NUL: the arguments a
    // and b give "a\0b\0". The words are written to a .part file, and mv then renames it to the
    // record.
    script << "#!/bin/sh\n"
           << "printf '%s\\0' \"$@\" > \"" << Dir() << kRecord << ".part\"\n"
           << "mv \"" << Dir() << kRecord << ".part\" \"" << Dir() << kRecord << "\"\n";
    script.close();
    // Owner read, write and execute, so the program can run the script directly.
    QFile::setPermissions(QString::fromStdString(MailProgram()),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

PostletRun::~PostletRun() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished();
    }
}

std::string PostletRun::Dir() const {
    return dir_.path().toStdString();
}

void PostletRun::WriteIni(const std::vector<std::string>& lines) const {
    // Truncates the file. Every line gets CR LF, the last one included.
    std::ofstream out(IniPath(), std::ios::binary);
    for (const std::string& line : lines)
        out << line << "\r\n";
}

std::vector<std::string> PostletRun::IniLines() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(IniPath()));
    // getline splits at LF, and a trailing CR is dropped so that CR LF and LF lines compare the
    // same. An empty file gives no lines.
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool PostletRun::IniUsesCrLf() const {
    const std::string text = ReadFile(IniPath());
    // Any LF without a CR before it makes the answer false. The file must also end with LF, so
    // that its last line is ended too; an empty file counts as true.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            return false;
    }
    return text.empty() || text.back() == '\n';
}

void PostletRun::SetEnvironment(const QString& name, const QString& value) {
    environment_.insert(name, value);
}

void PostletRun::Start(const std::vector<std::string>& arguments) {
    // The layers go in order: the X display's environment, then the folder and locale variables,
    // then SetEnvironment's values, which override any of the same name.
    QProcessEnvironment environment = XDisplay::Shared().Environment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir_);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.insert(environment_);
    process_.setProcessEnvironment(environment);
    // Merged channels make Output hold stderr and stdout together.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    QStringList list;
    for (const std::string& argument : arguments)
        list << QString::fromStdString(argument);
    process_.start(QStringLiteral(POSTLET_BINARY), list);
    if (!process_.waitForStarted(30000))
        throw std::runtime_error("PostletRun: " + process_.errorString().toStdString());
}

qint64 PostletRun::Pid() const {
    return process_.processId();
}

bool PostletRun::Running() const {
    return process_.state() != QProcess::NotRunning;
}

std::optional<int> PostletRun::WaitForExit(int timeout_ms) {
    // Waits only while the process still runs. A crash, or no end within the deadline, gives
    // nullopt.
    if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(timeout_ms))
        return std::nullopt;
    if (process_.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return process_.exitCode();
}

std::string PostletRun::Output() const {
    // readAll is not const. Reading empties Qt's buffer, so a later call returns only newer
    // output.
    return const_cast<QProcess&>(process_).readAll().toStdString();
}

unsigned long PostletRun::WaitForMainWindow(int timeout_ms) {
    unsigned long window = 0;
    WaitUntil(
        [&] {
            // Ends the wait early once the process has gone, leaving 0.
            if (!Running())
                return true;
            const std::vector<unsigned long> found =
                XDisplay::Shared().Windows(Pid(), QStringLiteral("Postlet"));
            if (!found.empty())
                window = found.front();
            return window != 0;
        },
        timeout_ms);
    return window;
}

unsigned long PostletRun::WaitForMessageBox(unsigned long mainWindow, unsigned long except,
                                            int timeout_ms) {
    unsigned long box = 0;
    WaitUntil(
        [&] {
            if (!Running())
                return true;
            for (unsigned long window :
                 XDisplay::Shared().Windows(Pid(), QStringLiteral("Postlet"))) {
                // Takes the last window that is neither excluded one. With both arguments 0, any
                // window of the process counts.
                if (window != mainWindow && window != except)
                    box = window;
            }
            return box != 0;
        },
        timeout_ms);
    return box;
}

bool PostletRun::MailProgramAlive() const {
    // A started copy runs as "/bin/sh <script> ..." until it has written its record.
    const QByteArray script = QByteArray::fromStdString(MailProgram());
    // Looks at each numeric /proc entry, whose cmdline holds the NUL-separated argv, for one word
    // equal to the script path.
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().split('\0').contains(script))
            return true;
    }
    return false;
}

std::optional<std::vector<std::string>> PostletRun::MailProgramWords(int timeout_ms) const {
    const std::string record = Dir() + kRecord;
    // The program starts its mail program before it closes, and a detached start returns
    // only once the program runs: so after the close, no record and no running copy
    // means it was never started.
    WaitUntil(
        [&] { return QFileInfo::exists(QString::fromStdString(record)) || !MailProgramAlive(); },
        timeout_ms);
    if (!QFileInfo::exists(QString::fromStdString(record)))
        return std::nullopt;
    std::vector<std::string> words;
    const std::string text = ReadFile(record);
    size_t start = 0;
    // Each word is the text before a NUL, and text after the last NUL is dropped:
    // "--check\0it's\0" gives two words.
    for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        words.push_back(text.substr(start, end - start));
    return words;
}
