#pragma once

#include "mail/mail_identity.h"
#include "mail/message_location.h"

#include <QCollatorSortKey>
#include <QList>
#include <QTimer>
#include <QTreeWidgetItem>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTreeWidget;

// The watch conditions a row's message met; such a row carries a mark (a picture in
// the number column, bold text, and a description a screen reader reads).
struct MailMarks {
    bool large = false;   // at or above the size setting
    bool watched = false; // from the watched sender
    bool Any() const { return large || watched; }
};

// One row: caption "%3d" of the message number, the size in KB, the sender and the
// subject (Shift_JIS bytes, shown decoded).
class MailRow : public QTreeWidgetItem {
public:
    MailRow(int number, int kb, std::string sender, std::string subject, MailIdentity identity,
            MailMarks marks = {});

    int Number() const { return number_; }
    int Kb() const { return kb_; }
    const std::string& Caption() const { return caption_; }
    const std::string& Sender() const { return sender_; }
    const std::string& Subject() const { return subject_; }
    const MailIdentity& Identity() const { return identity_; }
    const MailMarks& Marks() const { return marks_; }
    // Why the row is marked, as the user reads it ("ｻｲｽﾞが大きいﾒｰﾙ", "監視中の発信人",
    // or both); empty for a row without a mark. Shift_JIS.
    std::string MarkText() const;
    // The mail as a person tells it from the list: the sender, then the subject in
    // 「」; either left out when empty, and empty when both are.
    std::string Label() const;
    // What the row knows of its message, for finding it again in a later session.
    ChosenMail Chosen() const;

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
    MailMarks marks_;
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

    // The sort kind a click on the column with this caption selects: "No." 0,
    // "ｻｲｽﾞ" 1, "差出人" 2, anything else 3.
    static int SortKindForCaption(const std::string& sjisCaption);

    void Clear();
    void AddMailRow(int n, int kb, const std::string& sender, const std::string& subject,
                    MailIdentity identity = {}, MailMarks marks = {});
    // How many rows carry each mark.
    struct MarkCounts {
        int large = 0;
        int watched = 0;
    };
    MarkCounts CountMarks();
    // Sorts and shows the kind as the header's sort indicator.
    void SortRows(int kind);
    void ShowSortIndicator(int kind);
    void RenumberRows();

    int Count() const;
    MailRow* RowAt(int index) const;
    int SelectedCount() const;
    // The selected rows in the present order, top to bottom.
    std::vector<MailRow*> SelectedRows() const;
    void Remove(MailRow* row);
    // A row taken out of the list, with where it stood and whether it was selected.
    struct TakenRow {
        std::unique_ptr<MailRow> row;
        int index = 0;
        bool selected = false;
    };
    // Takes a row out of the list without destroying it.
    TakenRow Take(MailRow* row);
    // Puts a taken row back where it stood.
    void PutBack(TakenRow taken);

    // While frozen, the user can scroll the list but not change its selection.
    void SetFrozen(bool frozen);

    // The rows with the widest caption and the largest size, or null in an empty
    // list: the number and size columns must hold their texts whole.
    MailRow* WidestNumberRow();
    MailRow* LargestSizeRow();
    // Of the rows with a mark, whose picture shares the number column, the one with
    // the widest caption; null when no row has a mark.
    MailRow* WidestMarkedRow();
    // Called each time rows appended during a run have reached the widget.
    std::function<void()> OnRowsShown;

    // Hands the rows appended so far to the widget.
    void Flush();

private:
    void NoteWidest(MailRow* row);
    void ForgetWidest();

    QTreeWidget* view_;
    QList<QTreeWidgetItem*> pending_;
    QTimer flushTimer_;
    MailRow* widestNumber_ = nullptr;
    MailRow* largestSize_ = nullptr;
    MailRow* widestMarked_ = nullptr;
    // The widest rows must be looked for again among all rows.
    bool widestStale_ = false;
};
