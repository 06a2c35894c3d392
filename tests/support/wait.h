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
