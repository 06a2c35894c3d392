#pragma once

#include <utility>

// Runs its action when the scope ends, however it ends: the waits use it to stop their
// timers and to clear their busy flags past an exception.
template <typename Action> class ScopeExit {
public:
    explicit ScopeExit(Action action) : action_(std::move(action)) {}
    ~ScopeExit() { action_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    Action action_;
};
