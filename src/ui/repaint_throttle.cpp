/*
 * Holds back the window's UpdateRequest events while active, so that paints come at least
 * intervalMs apart. When a request is held back, a single-shot timer posts one later request, and
 * that request paints everything held back. Turning the throttle off flushes a held-back request
 * at once.
 */
#include "ui/repaint_throttle.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

RepaintThrottle::RepaintThrottle(QWidget* window, int intervalMs)
    : window_(window), intervalMs_(intervalMs) {
    flushTimer_.setSingleShot(true);
    connect(&flushTimer_, &QTimer::timeout, this, &RepaintThrottle::Flush);
    sincePaint_.start();
    window_->installEventFilter(this);
}

RepaintThrottle::~RepaintThrottle() {
    window_->removeEventFilter(this);
}

void RepaintThrottle::SetActive(bool active) {
    active_ = active;
    if (!active_ && pending_)
        Flush();
}

bool RepaintThrottle::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_ || event->type() != QEvent::UpdateRequest)
        return false;
    // Example with an interval of 33: a request 20 ms after the last paint is held back, and the
    // timer is set to 13 ms.
    if (!active_ || passNext_ || sincePaint_.elapsed() >= intervalMs_) {
        pending_ = false;
        passNext_ = false;
        sincePaint_.restart();
        return false;
    }
    // Held back: the dirty regions stay recorded and are painted by the next request.
    if (!pending_) {
        pending_ = true;
        flushTimer_.start(static_cast<int>(intervalMs_ - sincePaint_.elapsed()));
    }
    return true;
}

void RepaintThrottle::Flush() {
    if (!pending_)
        return;
    pending_ = false;
    flushTimer_.stop();
    // Lets Flush's own posted request through even when it arrives before the interval has passed.
    passNext_ = true;
    QCoreApplication::postEvent(window_, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}
