#pragma once

#include "net/transport_events.h"

#include <cstdint>
#include <string>
#include <string_view>

// The transport's trace: status texts, each with a level (1 replies, 4 socket traffic,
// 8 operation steps, 16 error checks). A text is recorded and handed to OnStatus only
// when its level is at most the report level. The program leaves the level at 0, so
// nothing passes there; the trace serves whoever watches the transport from outside,
// and the test of the gate.
class TStatusReport {
public:
    // `onStatus` is the transport's event, read at each delivery.
    explicit TStatusReport(const TTransportEvents::TOnStatus& onStatus) : onStatus_(onStatus) {}

    std::int32_t Level() const { return level_; }
    void SetLevel(std::int32_t level) { level_ = level; }
    // The last text that passed the level.
    const std::string& Last() const { return last_; }

    // Cheap for a text that does not pass: the layers report on their busiest paths.
    void Show(std::uint8_t level, std::string_view text) {
        if (level <= level_)
            Deliver(text);
    }
    // From now on texts are still recorded but no handler is called: the transport is
    // being destroyed.
    void Silence() { silenced_ = true; }

private:
    void Deliver(std::string_view text);

    const TTransportEvents::TOnStatus& onStatus_;
    std::int32_t level_ = 0;
    std::string last_;
    bool silenced_ = false;
};
