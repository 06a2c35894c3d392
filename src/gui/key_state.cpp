/*
 * Reports whether Shift is held, asking a test's own query while one is set and the window system
 * otherwise.
 */
#include "gui/key_state.h"

#include <QGuiApplication>

#include <utility>

namespace {

std::function<bool()>& Override() {
    static std::function<bool()> query;
    return query;
}

} // namespace

bool IsShiftHeld() {
    if (Override())
        return Override()();
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
}

void SetShiftHeldQuery(std::function<bool()> query) {
    Override() = std::move(query);
}
