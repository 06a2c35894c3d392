/*
 * Starts a private Xvfb server in a forked child, learns the display number it picked through a
 * pipe, and drives or inspects windows on that display by running command-line X tools (xdotool,
 * xprop, xwininfo, ImageMagick's import). Every tool goes through Run, which gives it
 * Environment() so that DISPLAY names this server. Query methods pass mayFail, so a tool that
 * finds nothing yields empty output and an empty result, while Stacking, Raise, Click and Key
 * throw when their tool fails. Shared() creates one instance on first use and registers
 * StopShared, and the destructor's Stop() sends SIGTERM and reaps the server.
 */
#include "x_display.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// Upper bound on the constructor's wait for Xvfb to write its display number; past it the
// constructor stops the server and throws.
const int kStartTimeoutMs = 30000;
// Run kills a tool still running after this long, and the tool then counts as failed.
const int kToolTimeoutMs = 30000;

// Created by Shared() and deleted only by StopShared.
XDisplay* shared = nullptr;

// Resetting to null lets a later Shared() start a fresh server instead of returning a deleted one.
void StopShared() {
    delete shared;
    shared = nullptr;
}

// Message for a failed system call: `what`, then the text for the current errno.
std::string Errno(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

XDisplay::XDisplay() {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        throw std::runtime_error("XDisplay: Xvfb is not installed (tools/install-deps)");
    const QByteArray program = xvfb.toLocal8Bit();

    // Both ends close on exec; the write end survives in Xvfb only as descriptor 3, because dup2
    // clears close-on-exec on the copy. Once the parent closes its own write end, a read sees end
    // of file when Xvfb exits without writing.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(Errno("XDisplay: pipe"));
    // Taken before fork so the child can tell whether its parent already died before
    // PR_SET_PDEATHSIG was set.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw std::runtime_error(Errno("XDisplay: fork"));
    }
    if (pid == 0) {
        // Only async-signal-safe calls until exec. The server ends with this process.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that died before prctl took effect would never send the death signal, so the
        // child gives up instead of leaving a server running.
        if (::getppid() != parent)
            ::_exit(127);
        // Xvfb writes the display number it chose to descriptor 3.
        if (::dup2(fds[1], 3) < 0)
            ::_exit(127);
        // If /dev/null cannot be opened, the child keeps the descriptors it inherited.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        // -displayfd makes Xvfb choose a free display and write its number and a newline to
        // descriptor 3; -noreset keeps the server from resetting when its last client disconnects.
        const char* argv[] = {program.constData(), "-displayfd", "3",   "-screen",  "0",
                              "1024x768x24",       "-nolisten",  "tcp", "-noreset", nullptr};
        ::execv(program.constData(), const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(fds[1]);
    // Set before the read loop so the failure path's Stop() can kill and reap the child.
    pid_ = pid;

    std::string number;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    // The number may arrive in several reads, so reading goes on until a newline ends it; for
    // example "99\n" becomes the name ":99".
    while (number.empty() || number.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        // Once the deadline has passed, poll is skipped and ready stays 0, which leads to the
        // timeout error.
        const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        char buffer[32];
        // n is -1 after a timeout or a poll error, and 0 at end of file when Xvfb closed
        // descriptor 3 without writing a full line.
        const ssize_t n = ready > 0 ? ::read(fds[0], buffer, sizeof buffer) : -1;
        if (n <= 0) {
            ::close(fds[0]);
            // The destructor does not run for a throwing constructor, so the server is stopped
            // here by hand.
            Stop();
            throw std::runtime_error(ready == 0 ? "XDisplay: Xvfb named no display in time"
                                                : "XDisplay: Xvfb ended without a display");
        }
        number.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    // Drops the newline the loop waited for.
    number.pop_back();
    name_ = QStringLiteral(":") + QString::fromStdString(number);
}

XDisplay::~XDisplay() {
    Stop();
}

XDisplay& XDisplay::Shared() {
    // If the constructor throws, `shared` stays null and the next call tries again.
    if (!shared) {
        shared = new XDisplay();
        // Before the application object goes, like the shared mail server.
        qAddPostRoutine(StopShared);
    }
    return *shared;
}

// pid_ becomes -1, so calling this again (the failure path, then the destructor) does nothing;
// waitpid is retried on EINTR so the child is always reaped.
void XDisplay::Stop() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

// A copy of the test's environment with DISPLAY and the Qt platform set and WAYLAND_DISPLAY and
// XAUTHORITY taken out.
QProcessEnvironment XDisplay::Environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), name_);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("XAUTHORITY"));
    return environment;
}

// Success needs a normal exit with code 0 before the timeout. With mayFail a failure returns an
// empty array, so callers cannot tell a failure from a tool that printed nothing.
QByteArray XDisplay::Run(const QString& program, const QStringList& arguments, bool mayFail) const {
    QProcess process;
    process.setProcessEnvironment(Environment());
    process.start(program, arguments);
    const bool finished = process.waitForFinished(kToolTimeoutMs);
    // A timed-out tool is killed and waited for, so no process outlives the call.
    if (!finished) {
        process.kill();
        process.waitForFinished();
    }
    const bool succeeded =
        finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!succeeded && !mayFail) {
        throw std::runtime_error(QStringLiteral("%1 %2 failed: %3")
                                     .arg(program, arguments.join(' '),
                                          QString::fromLocal8Bit(process.readAllStandardError()))
                                     .toStdString());
    }
    return succeeded ? process.readAllStandardOutput() : QByteArray();
}

// The title is wrapped in ^ and $ so xdotool's name pattern must match the whole title. Each
// output line is one decimal window id; lines that do not parse, such as the empty one after the
// last newline, are skipped.
std::vector<unsigned long> XDisplay::Windows(qint64 pid, const QString& title) const {
    // xdotool's search fails when nothing matches; that is an answer here.
    const QByteArray out =
        Run(QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
             QString::number(pid), QStringLiteral("--name"),
             QLatin1Char('^') + title + QLatin1Char('$')},
            true);
    std::vector<unsigned long> windows;
    for (const QByteArray& line : out.split('\n')) {
        bool ok = false;
        const unsigned long id = line.trimmed().toULong(&ok);
        if (ok)
            windows.push_back(id);
    }
    return windows;
}

// The title is taken between the first and the last quote, so quotes inside it survive. A
// backslash is dropped and the character after it is kept, so \" becomes ". Output with no pair of
// quotes gives an empty title.
QString XDisplay::Title(unsigned long window) const {
    // _NET_WM_NAME = "ｾｯﾄｱｯﾌﾟ", with quotes and backslashes escaped.
    const QString line =
        QString::fromUtf8(Run(QStringLiteral("xprop"),
                              {QStringLiteral("-notype"), QStringLiteral("-id"),
                               QString::number(window), QStringLiteral("_NET_WM_NAME")},
                              true));
    const qsizetype open = line.indexOf(QLatin1Char('"'));
    const qsizetype close = line.lastIndexOf(QLatin1Char('"'));
    if (open < 0 || close <= open)
        return {};
    QString title;
    for (qsizetype i = open + 1; i < close; ++i) {
        if (line[i] == QLatin1Char('\\') && i + 1 < close)
            ++i;
        title += line[i];
    }
    return title;
}

// Runs one xprop per window found; windows whose title comes back empty are left out. The map is
// ordered by window id.
std::map<unsigned long, QString> XDisplay::TitledWindows(qint64 pid) const {
    std::map<unsigned long, QString> titled;
    const QByteArray out = Run(QStringLiteral("xdotool"),
                               {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                QStringLiteral("--pid"), QString::number(pid), QString()},
                               true);
    for (const QByteArray& line : out.split('\n')) {
        bool ok = false;
        const unsigned long id = line.trimmed().toULong(&ok);
        if (!ok)
            continue;
        const QString title = Title(id);
        if (!title.isEmpty())
            titled[id] = title;
    }
    return titled;
}

// Same parsing as Windows(), but the search is not limited to one process.
std::vector<unsigned long> XDisplay::WindowsNamed(const QString& title) const {
    const QByteArray out =
        Run(QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
             QLatin1Char('^') + title + QLatin1Char('$')},
            true);
    std::vector<unsigned long> windows;
    for (const QByteArray& line : out.split('\n')) {
        bool ok = false;
        const unsigned long id = line.trimmed().toULong(&ok);
        if (ok)
            windows.push_back(id);
    }
    return windows;
}

// Throws if xwininfo fails. Only lines whose first word starts with 0x are taken, so xwininfo's
// header lines are skipped.
std::vector<unsigned long> XDisplay::Stacking() const {
    // One line per child of the root window, the topmost first:
    //      0x200009 "ｾｯﾄｱｯﾌﾟ": ("postlet" "Postlet")  320x312+352+228  +352+228
    const QByteArray out =
        Run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")});
    std::vector<unsigned long> windows;
    for (const QByteArray& line : out.split('\n')) {
        const QByteArray word = line.trimmed().split(' ').front();
        bool ok = false;
        // The id is hex after the prefix; for example 0x200009 gives 2097161.
        const unsigned long id = word.startsWith("0x") ? word.mid(2).toULong(&ok, 16) : 0;
        if (ok)
            windows.push_back(id);
    }
    return windows;
}

void XDisplay::Raise(unsigned long window) const {
    Run(QStringLiteral("xdotool"), {QStringLiteral("windowraise"), QString::number(window)});
}

// One xdotool call chains the pointer move, the optional Ctrl press, the click and the release;
// --sync waits until the pointer has arrived before clicking.
void XDisplay::Click(unsigned long window, int x, int y, bool ctrl) const {
    QStringList arguments{QStringLiteral("mousemove"), QStringLiteral("--sync"),
                          QStringLiteral("--window"),  QString::number(window),
                          QString::number(x),          QString::number(y)};
    if (ctrl)
        arguments << QStringLiteral("keydown") << QStringLiteral("ctrl");
    arguments << QStringLiteral("click") << QStringLiteral("1");
    if (ctrl)
        arguments << QStringLiteral("keyup") << QStringLiteral("ctrl");
    // Then away to a corner, so no tooltip opens over the windows.
    arguments << QStringLiteral("mousemove") << QStringLiteral("1020") << QStringLiteral("760");
    Run(QStringLiteral("xdotool"), arguments);
}

void XDisplay::Key(unsigned long window, const QString& keys) const {
    // No window manager hands out the focus here; a key must not go astray.
    Run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                                    QString::number(window), QStringLiteral("key"), keys});
}

// import writes a PNG to standard output; a failed run gives no bytes and a null image.
QImage XDisplay::Grab(unsigned long window) const {
    const QByteArray png =
        Run(QStringLiteral("import"),
            {QStringLiteral("-window"), QString::number(window), QStringLiteral("png:-")}, true);
    QImage image;
    if (!png.isEmpty())
        image.loadFromData(png, "PNG");
    return image;
}

// Counts pixels in a 25 by 25 square whose strongest and weakest colour channels differ by more
// than 80. Grey has a spread of 0 and (200, 50, 50) has 150, so it counts. At least 8 such pixels
// count as enabled, and an image too small for the square as not.
bool XDisplay::ButtonShowsEnabled(unsigned long window, int left, int top) const {
    const QImage image = Grab(window);
    constexpr int kButtonSize = 25;
    if (image.isNull() || image.width() < left + kButtonSize || image.height() < top + kButtonSize)
        return false;
    int coloured = 0;
    for (int y = top; y < top + kButtonSize; ++y) {
        for (int x = left; x < left + kButtonSize; ++x) {
            const QColor c = image.pixelColor(x, y);
            const int spread =
                std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()});
            if (spread > 80)
                ++coloured;
        }
    }
    return coloured >= 8;
}
