/*
 * Routes an error that escaped every handler of its own to one display that can be swapped at any
 * time, or to standard error while none is set.
 */
#include "platform/error_report.h"

#include <cstdio>
#include <utility>

namespace {

std::function<void(const std::string&)>& Display() {
    // Built on first call, so a report made before start-up still finds it.
    static std::function<void(const std::string&)> display;
    return display;
}

} // namespace

void ReportUnhandledError(const std::string& message) {
    if (Display())
        Display()(message);
    else
        std::fprintf(stderr, "%s\n", message.c_str());
}

void SetUnhandledErrorDisplay(std::function<void(const std::string&)> display) {
    Display() = std::move(display);
}
