#pragma once

#include <QCollatorSortKey>
#include <QList>
#include <QTimer>
#include <QTreeWidgetItem>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QTreeWidget;

// What identifies a row's message on the server beyond its number, kept with the
// row (not shown) so the delete run can find the message again.
struct MailIdentity {
    std::string uniqueId;   // empty when the server has no UIDL
    std::int32_t bytes = 0; // size from LIST
    std::string messageId;  // Message-ID header value, trimmed; empty when none
};

// One row: caption "%3d" of the message number, the size in KB, the sender and the
// subject (Shift_JIS bytes, shown decoded).
class MailRow : public QTreeWidgetItem {
public:
    MailRow(int number, int kb, std::string sender, std::string subject, MailIdentity identity);

    int Number() const { return number_; }
    int Kb() const { return kb_; }
    const std::string& Caption() const { return caption_; }
    const std::string& Sender() const { return sender_; }
    const std::string& Subject() const { return subject_; }
    const MailIdentity& Identity() const { return identity_; }

    void SetNumber(int number);

    // The list's order for a sort kind: negative when this row belongs first.
    static int CompareRows(const MailRow& first, const MailRow& second, int kind);

    bool operator<(const QTreeWidgetItem& other) const override;

private:
    const QCollatorSortKey& SenderKey() const;
    const QCollatorSortKey& SubjectKey() const;

    int number_;
    int kb_;
    std::string caption_;
    std::string sender_;
    std::string subject_;
    MailIdentity identity_;
    mutable std::optional<QCollatorSortKey> senderKey_;
    mutable std::optional<QCollatorSortKey> subjectKey_;
};

// The mail list's logic over the window's list widget. Rows appended during a run
// reach the widget in batches, at most about 30 times a second: the widget lays out
// all its rows after every insertion it sees, which would make filling a long list
// take quadratic time. Every operation here sees all rows appended so far.
class MailList {
public:
    explicit MailList(QTreeWidget* view);
    ~MailList();

    // KB shown and tested: bytes / 1024 + 1, so exactly 1024 bytes is 2 KB.
    static int KbFromBytes(std::int32_t bytes) { return bytes / 1024 + 1; }

    // The sort kind a click on the column with this caption selects: "No." 0,
    // "ｻｲｽﾞ" 1, "差出人" 2, anything else 3.
    static int SortKindForCaption(const std::string& sjisCaption);

    void Clear();
    void AddMailRow(int n, int kb, const std::string& sender, const std::string& subject,
                    MailIdentity identity = {});
    void SortRows(int kind);
    void RenumberRows();

    int Count() const;
    MailRow* RowAt(int index) const;
    int SelectedCount() const;
    // The first selected row in the present order, top to bottom.
    MailRow* FirstSelected() const;
    void Remove(MailRow* row);

    // Hands the rows appended so far to the widget.
    void Flush();

private:
    QTreeWidget* view_;
    QList<QTreeWidgetItem*> pending_;
    QTimer flushTimer_;
};
