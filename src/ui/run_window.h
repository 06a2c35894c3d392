#pragma once

#include "gui/message_boxes.h"

#include <string>

class MailList;

// What a check or delete run needs of the window it works for. The window stays the
// view and the owner of everything that lasts; a run asks it for these alone.
class RunWindow {
public:
    virtual ~RunWindow() = default;

    // The status bar's one text (Shift_JIS).
    virtual void SetStatusText(const std::string& text) = 0;
    // A question box with OK and Cancel, owned by the window; with `offerAll`, also
    // "すべて削除" (MessageAnswer::All).
    virtual MessageAnswer AskQuestion(const std::string& text, bool offerAll = false) = 0;
    // An error box with OK, owned by the window.
    virtual void ShowErrorBox(const std::string& text) = 0;
    // Mailer, delete, check and setup disabled; exit and about stay enabled, exit so
    // that a run can always be left.
    virtual void DisableToolbar() = 0;
    // Mailer, check and setup enabled; delete as given.
    virtual void RestoreToolbar(bool deleteEnabled) = 0;
    // The hour-glass over the window (not over its dialogs).
    virtual void SetBusyCursor(bool busy) = 0;
    // Column widths in pixels, -1 (widest entry) or -2 (the caption; on the last
    // column, the rest of the list's width); the current ones applied again.
    virtual void SetColumnWidths(int no, int size, int sender, int subject) = 0;
    virtual void ReapplyColumnWidths() = 0;
    virtual MailList& Mails() = 0;
    // The user closed the window: the run ends as soon as it honestly can, quietly.
    virtual bool CloseRequested() const = 0;
    // The user stopped the run (Esc): it ends as soon as it honestly can, as a failure
    // that says so.
    virtual bool CancelRequested() const = 0;
};
