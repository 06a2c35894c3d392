#pragma once

#include <QImage>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <string>
#include <vector>

// A private X server (Xvfb) for the programs a test starts, on a display number the
// server picks itself, so test executables running side by side never collide. It is
// stopped when the test executable ends, and goes by itself should the test die.
// Windows are driven and seen with xdotool and ImageMagick's import, as a user's
// mouse, keyboard and eyes would.
class XDisplay {
public:
    XDisplay();
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    // One server for the whole test executable, started on first use.
    static XDisplay& Shared();

    QString Name() const { return name_; }
    // The test's own environment with this display and the X platform plugin in place
    // of the offscreen one the tests themselves run with.
    QProcessEnvironment Environment() const;

    // Viewable top-level windows of process `pid` whose title is exactly `title`.
    std::vector<unsigned long> Windows(qint64 pid, const QString& title) const;
    // Moves the pointer to (x, y) inside `window` and clicks the left button, with Ctrl
    // held when `ctrl` is set.
    void Click(unsigned long window, int x, int y, bool ctrl = false) const;
    // Gives `window` the keyboard focus, then presses and releases the keys (xdotool names).
    void Key(unsigned long window, const QString& keys) const;
    // The window's current picture; a null image when the window is gone.
    QImage Grab(unsigned long window) const;

private:
    // Runs a tool against this display; its standard output, or throws on failure.
    QByteArray Run(const QString& program, const QStringList& arguments,
                   bool mayFail = false) const;
    void Stop();

    pid_t pid_ = -1;
    QString name_;
};
