#include "net/thread_timer.h"

#include "platform/error_report.h"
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
    // A failing handler's error goes to the error handler; it must not unwind into
    // whatever code happened to be serving events.
    const TErrorHandler report = onError_ ? onError_ : TErrorHandler(ReportUnhandledError);
    try {
        handler();
    } catch (const Exception& error) {
        report(error.Message());
    } catch (const std::exception& error) {
        report(error.what());
    }
}
