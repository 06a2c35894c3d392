#pragma once

#include <functional>
#include <string>

// Where an error goes that escaped every handler of its own (a timer's handler, say)
// and must not unwind into whatever code happened to be serving events. The
// application puts its error display in place at start; until then, and in programs
// without one, the text goes to standard error.
void ReportUnhandledError(const std::string& message);

// Puts `display` in place; an empty function restores standard error.
void SetUnhandledErrorDisplay(std::function<void(const std::string&)> display);
