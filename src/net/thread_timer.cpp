#include "net/thread_timer.h"

#include "platform/application.h"
#include "platform/exception.h"

#include <limits>

TThreadTimer::TThreadTimer(QObject* parent) : QObject(parent), timer_(this) {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &TThreadTimer::Tick);
}

TThreadTimer::~TThreadTimer() {
    enabled_ = false;
    timer_.stop();
}

void TThreadTimer::SetInterval(std::uint32_t milliseconds) {
    if (milliseconds == interval_)
        return;
    interval_ = milliseconds;
    Rearm();
}

void TThreadTimer::SetEnabled(bool enabled) {
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    Rearm();
}

void TThreadTimer::SetOnTimer(TNotifyEvent handler) {
    onTimer_ = std::move(handler);
    Rearm();
}

void TThreadTimer::Rearm() {
    timer_.stop();
    if (interval_ == 0 || !enabled_ || !onTimer_)
        return;
    // QTimer counts in int milliseconds; a longer interval cannot be started.
    if (interval_ <= static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
        timer_.start(static_cast<int>(interval_));
    if (!timer_.isActive())
        throw Exception("No Timer");
}

void TThreadTimer::Tick() {
    if (!onTimer_)
        return;
    // A copy, so that a handler that replaces OnTimer does not destroy itself.
    const TNotifyEvent handler = onTimer_;
    // A failing handler is reported by the application's error display; it must
    // not unwind into whatever code happened to be serving events.
    try {
        handler();
    } catch (const Exception& error) {
        ShowErrorMessage(error.Message());
    } catch (const std::exception& error) {
        ShowErrorMessage(error.what());
    }
}
