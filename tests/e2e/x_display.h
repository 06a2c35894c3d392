#pragma once

#include <QImage>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <map>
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
    // The title the X server holds for `window` as window managers show it
    // (_NET_WM_NAME), read with xprop; empty when it has none.
    QString Title(unsigned long window) const;
    // Viewable top-level windows of process `pid` that have a title, with their titles.
    std::map<unsigned long, QString> TitledWindows(qint64 pid) const;
    // Viewable windows of any program whose name (WM_NAME or _NET_WM_NAME) is exactly `title`.
    std::vector<unsigned long> WindowsNamed(const QString& title) const;
    // The top-level windows from the topmost down, as they lie over each other.
    std::vector<unsigned long> Stacking() const;
    // Puts `window` over every other.
    void Raise(unsigned long window) const;
    // Moves the pointer to (x, y) inside `window` and clicks the left button, with Ctrl
    // held when `ctrl` is set.
    void Click(unsigned long window, int x, int y, bool ctrl = false) const;
    // Gives `window` the keyboard focus, then presses and releases the keys (xdotool names).
    void Key(unsigned long window, const QString& keys) const;
    // The window's current picture; a null image when the window is gone.
    QImage Grab(unsigned long window) const;
    // Whether the toolbar button whose top-left corner is at (left, top) in `window`
    // shows its picture in colour, as an enabled button does (a disabled one is grey,
    // and a window not yet drawn shows nothing).
    bool ButtonShowsEnabled(unsigned long window, int left, int top) const;

private:
    // Runs a tool against this display; its standard output, or throws on failure.
    QByteArray Run(const QString& program, const QStringList& arguments,
                   bool mayFail = false) const;
    void Stop();

    pid_t pid_ = -1;
    QString name_;
};
