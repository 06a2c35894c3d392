/*
 * Runs a Dovecot test server in its own temporary folder through the bash script
 * tools/dovecot-instance, and fills and reads its Maildir directly. Start turns the options into
 * script arguments and parses the key=value lines the script prints into values_. The ports and
 * the mail user's ids are read from there. SetMessages deletes every message and writes new files
 * into cur, with names in Dovecot's Maildir form. Messages reads new and cur back in the order
 * Dovecot gives them. Shared keeps one server per process and reuses it while the options match; a
 * Qt post routine stops it.
 */
#include "support/dovecot_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <tuple>

namespace fs = std::filesystem;

namespace {

struct ScriptRun {
    bool succeeded = false;
    std::string out;
    std::string report; // exit status, stdout and stderr, for error messages
};

// Runs the script under bash with the given arguments. If it does not finish within timeout_ms, it
// is killed and given 5 more seconds so its output can still be collected. The run counts as
// succeeded only after a normal exit with code 0. The report names the first cause found: bash not
// starting, the timeout, a crash, then the exit code, followed by all the output.
ScriptRun RunScript(const QStringList& arguments, int timeout_ms) {
    QProcess process;
    process.setProgram("bash");
    process.setArguments(QStringList{QString::fromStdString(DovecotServer::ScriptPath())} +
                         arguments);
    process.start();
    const bool finished = process.waitForFinished(timeout_ms);
    if (!finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    ScriptRun run;
    run.out = process.readAllStandardOutput().toStdString();
    const std::string err = process.readAllStandardError().toStdString();
    run.succeeded =
        finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    std::ostringstream report;
    report << "tools/dovecot-instance " << arguments.join(' ').toStdString() << ": ";
    if (process.error() == QProcess::FailedToStart)
        report << "could not run bash: " << process.errorString().toStdString();
    else if (!finished)
        report << "no end within " << timeout_ms << " ms";
    else if (process.exitStatus() != QProcess::NormalExit)
        report << "crashed";
    else
        report << "exit code " << process.exitCode();
    report << "\n" << run.out << err;
    run.report = report.str();
    return run;
}

// The size Dovecot reports for a message: every bare LF counts as CR LF.
size_t CrLfSize(const std::string& message) {
    size_t size = message.size();
    for (size_t i = 0; i < message.size(); ++i) {
        if (message[i] == '\n' && (i == 0 || message[i - 1] != '\r'))
            ++size;
    }
    return size;
}

// Dovecot's order for new Maildir files: the seconds the name begins with, then the
// number after ".M", then the rest of the name.
std::tuple<long long, long long, std::string> MaildirOrderKey(const std::string& name) {
    size_t i = 0;
    long long seconds = 0;
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i)
        seconds = seconds * 10 + (name[i] - '0');
    long long micro = 0;
    if (name.compare(i, 2, ".M") == 0) {
        for (i += 2; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i)
            micro = micro * 10 + (name[i] - '0');
    }
    return {seconds, micro, name.substr(i)};
}

// The message is built from errno as it stands at the throw, so callers restore errno after any
// close.
[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// O_EXCL makes an existing file an error rather than overwriting it. The loop resumes after short
// writes and after EINTR. errno is saved across close so that the exception names the error that
// really happened.
void WriteMessageFile(const fs::path& path, const std::string& message, uid_t uid, gid_t gid) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        ThrowErrno("cannot create " + path.string());
    size_t written = 0;
    while (written < message.size()) {
        const ssize_t n = ::write(fd, message.data() + written, message.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
            ThrowErrno("cannot write " + path.string());
        }
        written += static_cast<size_t>(n);
    }
    // As root the server reads and deletes mail as the mail user.
    if (::geteuid() == 0 && ::fchown(fd, uid, gid) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        ThrowErrno("cannot hand " + path.string() + " to the mail user");
    }
    // close can report an earlier write error, so its failure also counts as a failed write.
    if (::close(fd) != 0)
        ThrowErrno("cannot write " + path.string());
}

// A function-local static, built on the first call and shared by Shared and StopShared.
DovecotServer& SharedInstance() {
    static DovecotServer server;
    return server;
}

// The error is printed rather than thrown, since the routine runs while the application object is
// being destroyed.
void StopShared() {
    try {
        SharedInstance().Stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "DovecotServer: %s\n", e.what());
    }
}

} // namespace

DovecotServer::DovecotServer() = default;

// Stop can throw, and an exception leaving a destructor ends the program, so it is caught and
// printed here.
DovecotServer::~DovecotServer() {
    try {
        Stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "DovecotServer: %s\n", e.what());
    }
}

// A running server is reused only when its options are equal to the ones asked for; otherwise this
// is a logic_error. stop_registered makes sure the post routine is added once, even if the server
// is later stopped and started again.
DovecotServer& DovecotServer::Shared(const DovecotOptions& options) {
    static bool stop_registered = false;
    DovecotServer& server = SharedInstance();
    if (server.Running()) {
        if (!(server.options_ == options))
            throw std::logic_error("DovecotServer::Shared: asked for other options than "
                                   "the running shared server has");
        return server;
    }
    server.Start(options);
    if (!stop_registered) {
        // Runs while the application object is destroyed, before static destructors.
        qAddPostRoutine(StopShared);
        stop_registered = true;
    }
    return server;
}

// The macro is a string literal joined to the suffix at compile time, and cleanPath folds away the
// "..".
std::string DovecotServer::ScriptPath() {
    return QDir::cleanPath(QStringLiteral(POSTLET_TEST_DATA_DIR "/../tools/dovecot-instance"))
        .toStdString();
}

void DovecotServer::Start(const DovecotOptions& options) {
    if (Running())
        throw std::logic_error("DovecotServer::Start: the server already runs in " + Dir());
    // QTemporaryDir replaces the XXXXXX with unique characters, so each start gets a folder of its
    // own.
    auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/postlet-dovecot-XXXXXX");
    if (!dir->isValid())
        throw std::runtime_error("DovecotServer: cannot make a temporary folder: " +
                                 dir->errorString().toStdString());

    QStringList arguments{"start", dir->path()};
    // Each flag is passed only when its option is set, while both string options are always
    // passed.
    if (options.tls)
        arguments << "--tls";
    if (options.tls_required)
        arguments << "--tls-required";
    if (options.penalty_listener)
        arguments << "--penalty-listener";
    arguments << "--auth-mechanisms" << QString::fromStdString(options.auth_mechanisms)
              << "--password-scheme" << QString::fromStdString(options.password_scheme);
    // Should this process die without stopping the server, the server goes too.
    arguments << "--owner-pid" << QString::number(QCoreApplication::applicationPid());
    const ScriptRun run = RunScript(arguments, 30000);
    if (!run.succeeded) {
        // A start cut short may have left the server running.
        RunScript({"stop", dir->path()}, 30000);
        throw std::runtime_error("DovecotServer: the server did not start.\n" + run.report);
    }

    // Lines without '=' are skipped, and each is split at its first '=', so a value may itself
    // contain '='. A key printed twice keeps its last value.
    std::map<std::string, std::string> values;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    if (!values.contains("port") || !values.contains("maildir") || !values.contains("dir"))
        throw std::runtime_error("DovecotServer: the start script said too little.\n" + run.report);
    // The members are set only after every check has passed. A failed Start therefore leaves the
    // object not running, and the local dir removes its folder.
    dir_ = std::move(dir);
    values_ = std::move(values);
    options_ = options;
    batch_ = 0;
}

// values_ is emptied whether or not the script succeeds. On success, resetting dir_ deletes the
// folder.
void DovecotServer::Stop() {
    if (!Running())
        return;
    const ScriptRun run = RunScript({"stop", QString::fromStdString(Dir())}, 30000);
    values_.clear();
    if (!run.succeeded) {
        // Its files stay for a look at the log; the server may still be running.
        dir_->setAutoRemove(false);
        dir_.reset();
        throw std::runtime_error("DovecotServer: the server did not stop.\n" + run.report);
    }
    dir_.reset();
}

// An empty string stands for a missing key; PortValue relies on this to report what is missing.
std::string DovecotServer::Value(const std::string& key) const {
    const auto it = values_.find(key);
    return it == values_.end() ? std::string() : it->second;
}

quint16 DovecotServer::PortValue(const std::string& key) const {
    const std::string value = Value(key);
    if (value.empty())
        throw std::logic_error("DovecotServer: no " + key +
                               (Running() ? " (not asked for at the start)" : " (not running)"));
    // stoul throws when the value is not a number.
    return static_cast<quint16>(std::stoul(value));
}

quint16 DovecotServer::Port() const {
    return PortValue("port");
}
quint16 DovecotServer::TlsPort() const {
    return PortValue("tls_port");
}
quint16 DovecotServer::PenaltyPort() const {
    return PortValue("penalty_port");
}

void DovecotServer::SetMessages(const std::vector<std::string>& messages) {
    if (!Running())
        throw std::logic_error("DovecotServer::SetMessages: the server is not running");
    const fs::path maildir = Maildir();
    // The three Maildir folders are emptied first, so only the given messages remain.
    for (const char* folder : {"cur", "new", "tmp"}) {
        for (const auto& entry : fs::directory_iterator(maildir / folder))
            fs::remove(entry.path());
    }
    // Names Dovecot has never seen, so nothing it remembers about earlier messages
    // applies; within the batch they sort in message order.
    ++batch_;
    const long long seconds = static_cast<long long>(std::time(nullptr));
    // These throw through stoul when the script did not print the mail user's ids.
    const auto uid = static_cast<uid_t>(std::stoul(Value("mail_uid")));
    const auto gid = static_cast<gid_t>(std::stoul(Value("mail_gid")));
    const fs::path cur = maildir / "cur";
    char name[160];
    for (size_t i = 0; i < messages.size(); ++i) {
        // For message 2 of batch 3 in process 42 with body "a\nb", the name is
        // "<seconds>.M000002P42Q3.fixture,S=3,W=4:2,". S is the byte size, W the size with CR LF
        // line ends, and ":2," carries no flags. All files share the same seconds, so the index
        // after ".M" sets their order.
        std::snprintf(name, sizeof name, "%lld.M%06zuP%dQ%d.fixture,S=%zu,W=%zu:2,", seconds, i,
                      static_cast<int>(::getpid()), batch_, messages[i].size(),
                      CrLfSize(messages[i]));
        WriteMessageFile(cur / name, messages[i], uid, gid);
    }
}

// Reads regular files from new and cur, sorts them as Dovecot orders them, and returns each file's
// bytes unchanged.
std::vector<std::string> DovecotServer::Messages() const {
    if (!Running())
        throw std::logic_error("DovecotServer::Messages: the server is not running");
    const fs::path maildir = Maildir();
    std::vector<std::pair<std::tuple<long long, long long, std::string>, fs::path>> files;
    for (const char* folder : {"new", "cur"}) {
        for (const auto& entry : fs::directory_iterator(maildir / folder)) {
            if (entry.is_regular_file())
                files.emplace_back(MaildirOrderKey(entry.path().filename().string()), entry.path());
        }
    }
    // Pairs with equal keys are ordered by their full path.
    std::sort(files.begin(), files.end());
    std::vector<std::string> messages;
    messages.reserve(files.size());
    for (const auto& file : files) {
        std::ifstream in(file.second, std::ios::binary);
        if (!in)
            throw std::runtime_error("DovecotServer: cannot read " + file.second.string());
        messages.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return messages;
}
