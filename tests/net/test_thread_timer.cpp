// The time-out timer: when it runs, and what re-arms it.
#include "gui/message_boxes.h"
#include "net/thread_timer.h"
#include "platform/exception.h"
#include "support/wait.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Each test builds its own TThreadTimer, with count as a handler that adds one to ticks.
class ThreadTimerTest : public ::testing::Test {
protected:
    // Serves the event loop until a reference timer of `interval` ms has ticked
    // `ticks` times, so "no tick came" is checked over a known stretch.
    void ServeForTicksOf(int interval, int ticks) {
        // A separate QTimer measures the stretch by its own ticks, so "no tick" is checked over a
        // known time.
        QTimer reference;
        int seen = 0;
        QObject::connect(&reference, &QTimer::timeout, [&] { ++seen; });
        reference.start(interval);
        ASSERT_TRUE(WaitUntil([&] { return seen >= ticks; }));
    }
    // Reads the TThreadTimer's child QTimer so its remainingTime can be checked.
    QTimer* Inner() { return timer.findChild<QTimer*>(); }
    // Serves events until at least `ms` have passed since `clock` started.
    static void ServeUntilElapsed(const QElapsedTimer& clock, int ms) {
        ASSERT_TRUE(WaitUntil([&] { return clock.elapsed() >= ms; }));
    }

    TThreadTimer timer;
    int ticks = 0;
    TThreadTimer::TNotifyEvent count = [this] { ++ticks; };
};

TEST_F(ThreadTimerTest, StartsEnabledWithASecondAndTicksOnceAHandlerIsSet) {
    EXPECT_TRUE(timer.Enabled());
    EXPECT_EQ(timer.Interval(), 1000u);
    timer.SetInterval(20);
    // The interval is set but no handler is, so no ticks come.
    ServeForTicksOf(10, 5);
    EXPECT_EQ(ticks, 0) << "no handler, no timer";
    timer.SetOnTimer(count);
    EXPECT_TRUE(WaitUntil([&] { return ticks >= 3; })) << "it repeats until disabled";
    timer.SetEnabled(false);
    const int atStop = ticks;
    ServeForTicksOf(10, 5);
    EXPECT_EQ(ticks, atStop);
}

TEST_F(ThreadTimerTest, IntervalZeroNeverTicks) {
    // A zero interval keeps the timer silent even with a handler set.
    timer.SetInterval(0);
    timer.SetOnTimer(count);
    ServeForTicksOf(20, 5);
    EXPECT_EQ(ticks, 0);
}

TEST_F(ThreadTimerTest, SameValueKeepsTheCountdownAndTheHandlerRestartsIt) {
    timer.SetInterval(400);
    timer.SetOnTimer(count);
    QElapsedTimer clock;
    clock.start();
    ServeUntilElapsed(clock, 150);
    // Setting Enabled and Interval to their current values must keep the countdown, so about 400 -
    // 150 = 250 ms remain, within a 5 ms margin.
    timer.SetEnabled(true);
    timer.SetInterval(400);
    EXPECT_LE(Inner()->remainingTime(), 400 - 150 + 5) << "an unchanged value restarted it";
    // Setting the handler again restarts the countdown to nearly the full 400 ms.
    timer.SetOnTimer(count);
    EXPECT_GE(Inner()->remainingTime(), 400 - 20) << "setting the handler must restart it";
    ServeUntilElapsed(clock, 300);
    timer.SetInterval(401);
    EXPECT_GE(Inner()->remainingTime(), 401 - 20) << "a new interval must restart it";
    // Each restart came before 400 ms had passed, so the handler never ran.
    EXPECT_EQ(ticks, 0);
}

TEST_F(ThreadTimerTest, AnIntervalQtCannotRunRaisesNoTimer) {
    timer.SetOnTimer(count);
    try {
        // 0x80000000 is one more than the largest int, a value QTimer cannot take.
        timer.SetInterval(0x80000000u);
        FAIL() << "no exception";
    } catch (const Exception& error) {
        EXPECT_EQ(error.Message(), "No Timer");
    }
}

// Records each message instead of showing it and answers Ok, so the test can read what the default
// error path shows.
class RecordingBoxes : public MessageBoxes {
public:
    MessageAnswer Show(QWidget*, const std::string& text, MessageIcon, MessageButtons) override {
        shown.push_back(text);
        return MessageAnswer::Ok;
    }
    void Beep(BeepKind) override {}
    std::vector<std::string> shown;
};

TEST_F(ThreadTimerTest, AFailingHandlerGoesToTheErrorHandlerAndTheWaitGoesOn) {
    std::vector<std::string> reported;
    timer.SetErrorHandler([&](const std::string& message) { reported.push_back(message); });
    timer.SetInterval(10);
    timer.SetOnTimer([this] {
        // Disabling the timer inside the handler keeps it from raising again on later ticks.
        timer.SetEnabled(false);
        throw Exception("boom");
    });
    ASSERT_TRUE(WaitUntil([&] { return !reported.empty(); }));
    EXPECT_EQ(reported, std::vector<std::string>{"boom"});
}

// Without a handler of its own, the error reaches the application's error display.
TEST_F(ThreadTimerTest, AFailingHandlerIsShownByDefault) {
    RecordingBoxes boxes;
    SetMessageBoxes(&boxes);
    timer.SetInterval(10);
    timer.SetOnTimer([this] {
        timer.SetEnabled(false);
        throw Exception("boom");
    });
    const bool shown = WaitUntil([&] { return !boxes.shown.empty(); });
    // The global message boxes are reset before asserting, so a failed assert does not leave a
    // pointer to the local boxes.
    SetMessageBoxes(nullptr);
    ASSERT_TRUE(shown);
    // The default display adds a period after the message.
    EXPECT_EQ(boxes.shown.front(), "boom.");
}

} // namespace
