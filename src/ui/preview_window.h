#pragma once

#include <QWidget>

struct MessagePreview;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

// The preview of one message: its decoded From, To, Cc, Date and Subject, the first
// lines of its text and the attachments seen in them. A window of its own, owned by
// the main window, which shows one message at a time in it. Every part has a name a
// screen reader reads, the text is a plain text area, and Esc closes the window.
class TfrmPreview : public QWidget {
    Q_OBJECT

public:
    explicit TfrmPreview(QWidget* owner);

    // Shows this message in place of the one before, and brings the window up with
    // the text at its start.
    void ShowPreview(const MessagePreview& preview);
    // Empties every part, so that nothing of a message outlives its showing.
    void Clear();

    // The window's parts, named as the window names them.
    QLineEdit* edtFrom = nullptr;
    QLineEdit* edtTo = nullptr;
    QLineEdit* edtCc = nullptr;
    QLineEdit* edtDate = nullptr;
    QLineEdit* edtSubject = nullptr;
    QPlainTextEdit* memText = nullptr;
    QLabel* lblAttachments = nullptr;
    QTreeWidget* lstAttachments = nullptr;
    QPushButton* btnClose = nullptr;
};
