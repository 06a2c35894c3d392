#pragma once

#include <string>

class QWidget;

// Every message box and beep of the program goes through this one interface, so
// that tests can answer the boxes and hear the beeps. Texts are Shift_JIS bytes;
// the title is always "Postlet".
enum class MessageIcon { Error, Question, Information, Exclamation };
// OkAllCancel: OK and Cancel, and between them "すべて削除", which answers All.
enum class MessageButtons { Ok, OkCancel, OkAllCancel };
enum class MessageAnswer { Ok, Cancel, All };
enum class BeepKind { Asterisk, Exclamation };

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // A modal box owned by `owner` (may be null); OK answers Enter, Cancel answers Esc.
    virtual MessageAnswer Show(QWidget* owner, const std::string& text, MessageIcon icon,
                               MessageButtons buttons) = 0;
    virtual void Beep(BeepKind kind) = 0;
};

// The boxes in force: the real ones unless a test has put its own in place.
MessageBoxes& CurrentMessageBoxes();
// Puts `boxes` in place (not owned); null restores the real ones.
void SetMessageBoxes(MessageBoxes* boxes);

inline MessageAnswer ShowMessage(QWidget* owner, const std::string& text,
                                 MessageIcon icon = MessageIcon::Error,
                                 MessageButtons buttons = MessageButtons::Ok) {
    return CurrentMessageBoxes().Show(owner, text, icon, buttons);
}
inline void Beep(BeepKind kind) {
    CurrentMessageBoxes().Beep(kind);
}
