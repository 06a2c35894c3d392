#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

// Serves the event loop until `condition` holds or the deadline passes; returns
// whether it holds. Each round blocks until the next event, or at most 10 ms so a
// condition changed by another thread (a test server) is seen promptly.
inline bool WaitUntil(const std::function<bool()>& condition, int timeout_ms = 5000) {
    QDeadlineTimer deadline(timeout_ms);
    QTimer wake;
    wake.start(10);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Runs `action` once, from the event loop, as soon as `condition` holds (tested every
// few milliseconds): for acting in the middle of a run that is itself waiting. Gives
// up silently after `timeout_ms`; the test then fails on what did not happen.
inline void WhenTrue(std::function<bool()> condition, std::function<void()> action,
                     int timeout_ms = 5000) {
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout,
                     [poll, deadline = QDeadlineTimer(timeout_ms), condition = std::move(condition),
                      action = std::move(action)] {
                         const bool holds = condition();
                         if (!holds && !deadline.hasExpired())
                             return;
                         poll->stop();
                         poll->deleteLater();
                         if (holds)
                             action();
                     });
    poll->start();
}
