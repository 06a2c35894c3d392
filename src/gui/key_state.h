#pragma once

#include <functional>

// Whether a Shift key is held down at this moment (asked of the window system,
// not taken from the last input event).
bool IsShiftHeld();

// Puts a query of the test's own in place; an empty function restores the real one.
void SetShiftHeldQuery(std::function<bool()> query);
