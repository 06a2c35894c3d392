#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// Lets a window repaint at most about 30 times a second while it is active. Every
// wait of a run serves the window's events, so without it the list and the status
// bar would be painted after every reply of the server and painting, not the
// server, would set the pace of a check.
class RepaintThrottle : public QObject {
public:
    explicit RepaintThrottle(QWidget* window, int intervalMs = 33);
    ~RepaintThrottle() override;

    void SetActive(bool active);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Flush();

    QWidget* window_;
    int intervalMs_;
    bool active_ = false;
    bool pending_ = false;
    bool passNext_ = false;
    QElapsedTimer sincePaint_;
    QTimer flushTimer_;
};
