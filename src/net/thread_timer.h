#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <string>

// A timer whose ticks arrive on the thread that owns it, through its event loop,
// so a tick can only come while that thread serves events (for the transport:
// inside one of its waits). It runs while Enabled, Interval is not 0 and OnTimer is
// assigned; each change of one of them re-arms it, so the countdown starts afresh.
class TThreadTimer : public QObject {
    Q_OBJECT

public:
    using TNotifyEvent = std::function<void()>;

    explicit TThreadTimer(QObject* parent = nullptr);
    ~TThreadTimer() override;

    std::uint32_t Interval() const { return interval_; }
    // A different value re-arms; the same value changes nothing.
    void SetInterval(std::uint32_t milliseconds);

    bool Enabled() const { return enabled_; }
    // A different value re-arms; the same value leaves a running countdown alone.
    void SetEnabled(bool enabled);

    const TNotifyEvent& OnTimer() const { return onTimer_; }
    // Always re-arms.
    void SetOnTimer(TNotifyEvent handler);

    // Where a failing OnTimer handler's error goes (Shift_JIS text); by default the
    // program's display of unhandled errors.
    using TErrorHandler = std::function<void(const std::string& message)>;
    void SetErrorHandler(TErrorHandler handler) { onError_ = std::move(handler); }

private:
    // Raises Exception "No Timer" when the timer cannot be started.
    void Rearm();
    void Tick();

    std::uint32_t interval_ = 1000;
    bool enabled_ = true;
    TNotifyEvent onTimer_;
    TErrorHandler onError_;
    QTimer timer_;
};
