/*
 * Builds a window of its own with read-only header fields, a plain text area, an attachment list
 * and a close button. The constructor creates every part and then calls Clear, so the window
 * starts empty. ShowPreview also clears first, then fills the fields, the text and one row per
 * attachment, sizes the list to its rows, and brings the window to the front with focus in the
 * text. The attachment label and list are shown only while the shown message has attachments.
 */
#include "ui/preview_window.h"

#include "mail/message_preview.h"
#include "ui/postlet_font.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kAttachmentRowsShown = 4;

// Makes a read-only field owned by `parent` and adds it to `form` under its caption. The caption's
// label has the field as its buddy, which ties the two together for keyboard and screen-reader
// use.
QLineEdit* AddField(QWidget* parent, QFormLayout* form, const char* name, const char* caption,
                    const char* accessibleName) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setReadOnly(true);
    edit->setAccessibleName(QString::fromUtf8(accessibleName));
    auto* label = new QLabel(QString::fromUtf8(caption), parent);
    label->setBuddy(edit);
    form->addRow(label, edit);
    return edit;
}

// A declared size in KB as the mail list counts it: bytes / 1024 + 1.
QString KbText(std::int64_t bytes) {
    // Integer division, then one more: 0 bytes gives "1", 1023 gives "1", 1024 gives "2" and 2048
    // gives "3".
    return QString::number(bytes / 1024 + 1);
}

} // namespace

// Qt::Window makes this a top-level window even though it has an owner, and Qt deletes it together
// with that owner.
TfrmPreview::TfrmPreview(QWidget* owner) : QWidget(owner, Qt::Window) {
    setObjectName(QStringLiteral("frmPreview"));
    setAccessibleName(QString::fromUtf8("ﾒｰﾙの内容"));
    setFont(PostletFont());
    // Closing the preview never ends the program; the main window does.
    setAttribute(Qt::WA_QuitOnClose, false);
    setMinimumSize(235, 155);
    resize(560, 480);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);

    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    form->setVerticalSpacing(2);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    edtFrom = AddField(this, form, "edtFrom", "差出人:", "差出人");
    edtTo = AddField(this, form, "edtTo", "宛先:", "宛先");
    edtCc = AddField(this, form, "edtCc", "Cc:", "Cc");
    edtDate = AddField(this, form, "edtDate", "日付:", "日付");
    edtSubject = AddField(this, form, "edtSubject", "題名:", "題名");
    layout->addLayout(form);

    memText = new QPlainTextEdit(this);
    memText->setObjectName(QStringLiteral("memText"));
    memText->setReadOnly(true);
    memText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    memText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memText->setAccessibleName(QString::fromUtf8("本文"));
    // Tab leaves the text for the next part, as in the rest of the window.
    memText->setTabChangesFocus(true);
    // Stretch factor 1: the text takes all the height that the fields, the list and the button
    // leave.
    layout->addWidget(memText, 1);

    lblAttachments = new QLabel(QString::fromUtf8("添付ﾌｧｲﾙ:"), this);
    lblAttachments->setObjectName(QStringLiteral("lblAttachments"));
    layout->addWidget(lblAttachments);
    lstAttachments = new QTreeWidget(this);
    lstAttachments->setObjectName(QStringLiteral("lstAttachments"));
    lstAttachments->setAccessibleName(QString::fromUtf8("添付ﾌｧｲﾙ"));
    lstAttachments->setColumnCount(2);
    lstAttachments->setHeaderLabels({QString::fromUtf8("ﾌｧｲﾙ名"), QString::fromUtf8("ｻｲｽﾞ(KB)")});
    lstAttachments->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    lstAttachments->setRootIsDecorated(false);
    lstAttachments->setItemsExpandable(false);
    lstAttachments->setUniformRowHeights(true);
    lstAttachments->setAllColumnsShowFocus(true);
    lstAttachments->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The last section does not stretch, so the name column takes the spare width and the size
    // column stays only as wide as its contents.
    lstAttachments->header()->setStretchLastSection(false);
    lstAttachments->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    lstAttachments->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    lblAttachments->setBuddy(lstAttachments);
    layout->addWidget(lstAttachments);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnClose = new QPushButton(QString::fromUtf8("閉じる"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setAccessibleName(QString::fromUtf8("閉じる"));
    buttons->addWidget(btnClose);
    layout->addLayout(buttons);
    connect(btnClose, &QPushButton::clicked, this, &QWidget::close);

    // Esc closes the window from any of its parts.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // WindowShortcut lets Esc fire whichever child of the window has focus.
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    // The tab order follows the layout from top to bottom and ends at Close.
    setTabOrder(edtFrom, edtTo);
    setTabOrder(edtTo, edtCc);
    setTabOrder(edtCc, edtDate);
    setTabOrder(edtDate, edtSubject);
    setTabOrder(edtSubject, memText);
    setTabOrder(memText, lstAttachments);
    setTabOrder(lstAttachments, btnClose);

    // Runs last because Clear uses every part, so each pointer must already be set.
    Clear();
}

void TfrmPreview::Clear() {
    for (QLineEdit* field : {edtFrom, edtTo, edtCc, edtDate, edtSubject})
        field->clear();
    memText->clear();
    lstAttachments->clear();
    // The attachment label and list stay hidden until a ShowPreview with attachments shows them
    // again.
    lblAttachments->hide();
    lstAttachments->hide();
    setWindowTitle(QStringLiteral("Postlet"));
}

void TfrmPreview::ShowPreview(const MessagePreview& preview) {
    // Clearing first keeps the attachment rows of the previous message from adding up, and leaves
    // a field empty when the new message has no value for it.
    Clear();
    const auto fill = [](QLineEdit* field, const std::string& text) {
        field->setText(QString::fromStdString(text));
        // The start of a long value, not its end.
        field->setCursorPosition(0);
    };
    fill(edtFrom, preview.from);
    fill(edtTo, preview.to);
    fill(edtCc, preview.cc);
    fill(edtDate, preview.date);
    fill(edtSubject, preview.subject);
    // With no subject, the title stays "Postlet" as Clear set it.
    if (!preview.subject.empty())
        setWindowTitle(QString::fromStdString(preview.subject));
    memText->setPlainText(QString::fromStdString(preview.text));
    // The text opens at its first line, not at the end where setPlainText may leave the cursor.
    memText->moveCursor(QTextCursor::Start);

    for (const PreviewAttachment& attachment : preview.attachments) {
        auto* item = new QTreeWidgetItem(lstAttachments);
        item->setText(0, QString::fromStdString(attachment.name));
        // With no declared size, the size cell stays blank.
        if (attachment.declaredSize)
            item->setText(1, KbText(*attachment.declaredSize));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
    const bool attachments = !preview.attachments.empty();
    lblAttachments->setVisible(attachments);
    lstAttachments->setVisible(attachments);
    if (attachments) {
        // As high as its rows, up to four; the text keeps the rest of the window.
        const int rows = std::min<int>(lstAttachments->topLevelItemCount(), kAttachmentRowsShown);
        lstAttachments->setFixedHeight(lstAttachments->header()->sizeHint().height() +
                                       rows * lstAttachments->sizeHintForRow(0) +
                                       2 * lstAttachments->frameWidth());
    }

    // raise and activateWindow bring a window that is already open to the front as well.
    show();
    raise();
    activateWindow();
    memText->setFocus();
}
