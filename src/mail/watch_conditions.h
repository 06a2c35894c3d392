#pragma once

#include <cstdint>
#include <string>

// The size the list shows and the conditions test, in KB: bytes / 1024 + 1, so exactly
// 1024 bytes is 2 KB and an empty message 1 KB.
inline int KbFromBytes(std::int32_t bytes) {
    return bytes / 1024 + 1;
}

// The two conditions that keep the automatic mode from starting the mail program: a
// message of at least `largeKb`, or a sender whose shown text contains `watchedSender`.
struct WatchConditions {
    std::int32_t largeKb = 1000;
    std::string watchedSender; // Shift_JIS; empty: never met

    // `shownSender` is the converted sender, as the list shows it. The sender test
    // compares bytes exactly: case-sensitive, and it may match across the bytes of two
    // double-byte characters.
    bool MetBy(int kb, const std::string& shownSender) const {
        return Large(kb) || Watched(shownSender);
    }
    bool Large(int kb) const { return kb >= largeKb; }
    bool Watched(const std::string& shownSender) const {
        return !watchedSender.empty() && shownSender.find(watchedSender) != std::string::npos;
    }
};
