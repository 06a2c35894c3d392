/*
 * Shows the program's message boxes with Qt and lets a test put its own implementation in place
 * through a pointer that is read on every call. The Qt box converts the Shift_JIS text, maps the
 * icon, adds the buttons of the requested set and turns the clicked button back into an answer.
 */
#include "gui/message_boxes.h"

#include "platform/sjis_codec.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {

class QtMessageBoxes final : public MessageBoxes {
public:
    MessageAnswer Show(QWidget* owner, const std::string& text, MessageIcon icon,
                       MessageButtons buttons) override {
        QMessageBox box(owner);
        box.setWindowTitle(QStringLiteral("Postlet"));
        box.setText(FromSjis(text));
        switch (icon) {
        case MessageIcon::Error:
            box.setIcon(QMessageBox::Critical);
            break;
        case MessageIcon::Question:
            box.setIcon(QMessageBox::Question);
            break;
        case MessageIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case MessageIcon::Exclamation:
            box.setIcon(QMessageBox::Warning);
            break;
        }
        // OK is both the default and the escape button, so with OK alone Enter and Esc both answer
        // Ok; the Cancel button added below takes Esc over.
        QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        box.setDefaultButton(ok);
        box.setEscapeButton(ok);
        QPushButton* all = nullptr;
        if (buttons == MessageButtons::OkAllCancel)
            all = box.addButton(FromSjis(Sjis("すべて削除")), QMessageBox::YesRole);
        if (buttons == MessageButtons::OkCancel || buttons == MessageButtons::OkAllCancel) {
            QPushButton* cancel = box.addButton(FromSjis(Sjis("ｷｬﾝｾﾙ")), QMessageBox::RejectRole);
            box.setEscapeButton(cancel);
        }
        box.exec();
        if (box.clickedButton() == ok)
            return MessageAnswer::Ok;
        if (all != nullptr && box.clickedButton() == all)
            return MessageAnswer::All;
        // Any other way out, Cancel included, answers Cancel.
        return MessageAnswer::Cancel;
    }

    void Beep(BeepKind) override { QApplication::beep(); }
};

MessageBoxes* g_override = nullptr;

} // namespace

MessageBoxes& CurrentMessageBoxes() {
    // Built on first use; a null override falls back to it.
    static QtMessageBoxes real;
    return g_override ? *g_override : real;
}

void SetMessageBoxes(MessageBoxes* boxes) {
    g_override = boxes;
}
