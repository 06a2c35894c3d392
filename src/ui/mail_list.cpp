/*
 * Keeps the mail rows of a list widget and the list-wide logic over them. A MailRow holds one
 * message's facts and shows them in four columns. MailList holds new rows in `pending_` until a
 * single-shot timer or an explicit Flush hands them to the widget, and Count and RowAt see pending
 * rows as if they were shown. Sorting passes its kind to operator< through `g_sortKind`. The
 * widest-row pointers are updated as rows arrive, dropped by any removal or renumbering, and found
 * again lazily on the next query.
 */
#include "ui/mail_list.h"

#include "platform/sjis_codec.h"
#include "platform/text_util.h"
#include "ui/postlet_icons.h"

#include <QCollator>
#include <QHeaderView>
#include <QLocale>
#include <QTreeWidget>

namespace {

// The kind of the sort in progress; QTreeWidget sorts through operator<.
int g_sortKind = 1;

// Built once, on the first call, so the locale in force at that moment holds for every later sort
// key.
QCollator& UserCollator() {
    // The user's locale, case-sensitive, as the designed comparison was.
    static QCollator collator = [] {
        QCollator c{QLocale()};
        c.setCaseSensitivity(Qt::CaseSensitive);
        return c;
    }();
    return collator;
}

// Folds any comparison result to -1, 0 or 1, so that CompareRows returns the same range for every
// kind.
int Sign(int v) {
    return (v > 0) - (v < 0);
}

} // namespace

// SetNumber fills column 0 and `caption_`; the decoded texts of columns 2 and 3 are also what the
// sort keys are later built from.
MailRow::MailRow(int number, int kb, std::string sender, std::string subject, MailIdentity identity,
                 MailMarks marks)
    : QTreeWidgetItem(UserType), number_(number), kb_(kb), sender_(std::move(sender)),
      subject_(std::move(subject)), identity_(std::move(identity)), marks_(marks) {
    SetNumber(number);
    setText(1, QString::number(kb_));
    setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    setText(2, FromSjis(sender_));
    setText(3, FromSjis(subject_));
    // A text cut at the column's edge ends in "…"; the cell's tooltip shows it whole.
    setToolTip(2, text(2));
    setToolTip(3, text(3));
    if (marks_.Any()) {
        // Seen (the picture), felt in a glance down the list (bold), and read out.
        const QString why = FromSjis(MarkText());
        setIcon(0, PostletIcon(marks_.watched ? Picture::WatchedMark : Picture::LargeMark));
        setToolTip(0, why);
        for (int column = 0; column < 4; ++column) {
            QFont bold = font(column);
            bold.setBold(true);
            setFont(column, bold);
            setData(column, Qt::AccessibleDescriptionRole, why);
        }
    }
}

// With both marks the two reasons are joined by "、", large first.
std::string MailRow::MarkText() const {
    std::string text;
    if (marks_.large)
        text = Sjis("ｻｲｽﾞが大きいﾒｰﾙ");
    if (marks_.watched)
        text += (text.empty() ? "" : Sjis("、")) + Sjis("監視中の発信人");
    return text;
}

// For example, sender "a" and subject "b" give "a 「b」"; with no sender the result starts with 「
// and has no space.
std::string MailRow::Label() const {
    std::string label = sender_;
    if (!subject_.empty()) {
        if (!label.empty())
            label += " ";
        label += Sjis("「") + subject_ + Sjis("」");
    }
    return label;
}

ChosenMail MailRow::Chosen() const {
    return ChosenMail{number_, identity_, sender_, subject_};
}

// The caption is also kept as bytes because NoteWidest compares caption lengths to find the widest
// number.
void MailRow::SetNumber(int number) {
    number_ = number;
    caption_ = FormatNumber3(number);
    setText(0, QString::fromLatin1(caption_.c_str()));
}

// Computed on first use and cached; the shown code sets columns 2 and 3 only in the constructor,
// so the cache stays valid.
const QCollatorSortKey& MailRow::SenderKey() const {
    if (!senderKey_)
        senderKey_ = UserCollator().sortKey(text(2));
    return *senderKey_;
}

const QCollatorSortKey& MailRow::SubjectKey() const {
    if (!subjectKey_)
        subjectKey_ = UserCollator().sortKey(text(3));
    return *subjectKey_;
}

// Kind 1 subtracts the other way round, so the larger size sorts first: kb 10 against kb 4 gives
// -6, and the 10 KB row comes before.
int MailRow::CompareRows(const MailRow& first, const MailRow& second, int kind) {
    switch (kind) {
    case 0:
        return first.number_ - second.number_;
    case 1:
        return second.kb_ - first.kb_;
    case 2:
        return Sign(first.SenderKey().compare(second.SenderKey()));
    case 3:
        return Sign(first.SubjectKey().compare(second.SubjectKey()));
    default:
        return 0;
    }
}

// Every item the list adds is a MailRow. `g_sortKind` is set by SortRows just before the widget
// sorts.
bool MailRow::operator<(const QTreeWidgetItem& other) const {
    return CompareRows(*this, static_cast<const MailRow&>(other), g_sortKind) < 0;
}

// Compared as Shift_JIS bytes, the same encoding the header captions are given in.
int MailList::SortKindForCaption(const std::string& sjisCaption) {
    if (sjisCaption == "No.")
        return 0;
    if (sjisCaption == Sjis("ｻｲｽﾞ"))
        return 1;
    if (sjisCaption == Sjis("差出人"))
        return 2;
    return 3;
}

// 33 ms gives at most about 30 flushes a second. The timer fires once, and the next append starts
// it again.
MailList::MailList(QTreeWidget* view) : view_(view) {
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(33);
    QObject::connect(&flushTimer_, &QTimer::timeout, [this] { Flush(); });
}

MailList::~MailList() {
    qDeleteAll(pending_);
}

// OnRowsShown is called only when rows actually reached the widget.
void MailList::Flush() {
    flushTimer_.stop();
    if (pending_.isEmpty())
        return;
    view_->addTopLevelItems(pending_);
    pending_.clear();
    if (OnRowsShown)
        OnRowsShown();
}

// Pending rows belong to MailList until they are flushed, so they are deleted here. An empty list
// has no widest row, so nothing is stale.
void MailList::Clear() {
    qDeleteAll(pending_);
    pending_.clear();
    view_->clear();
    widestNumber_ = nullptr;
    largestSize_ = nullptr;
    widestMarked_ = nullptr;
    widestStale_ = false;
}

MailList::MarkCounts MailList::CountMarks() {
    Flush();
    MarkCounts counts;
    for (int i = 0; i < Count(); ++i) {
        counts.large += RowAt(i)->Marks().large ? 1 : 0;
        counts.watched += RowAt(i)->Marks().watched ? 1 : 0;
    }
    return counts;
}

// The timer is started only when idle, so a steady stream of rows is still flushed every 33 ms
// instead of being put off again and again.
void MailList::AddMailRow(int n, int kb, const std::string& sender, const std::string& subject,
                          MailIdentity identity, MailMarks marks) {
    auto* row = new MailRow(n, kb, sender, subject, std::move(identity), marks);
    pending_.append(row);
    NoteWidest(row);
    if (!flushTimer_.isActive())
        flushTimer_.start();
}

void MailList::SortRows(int kind) {
    Flush();
    g_sortKind = kind;
    // A stable sort: rows that compare equal keep their order. The selection and the
    // current row follow their rows.
    view_->sortItems(0, Qt::AscendingOrder);
    ShowSortIndicator(kind);
}

void MailList::ShowSortIndicator(int kind) {
    // The kinds are the columns' indices; only the size sorts largest first.
    view_->header()->setSortIndicator(kind, kind == 1 ? Qt::DescendingOrder : Qt::AscendingOrder);
}

// New numbers change the caption widths, so the widest rows must be found again.
void MailList::RenumberRows() {
    Flush();
    for (int i = 0; i < Count(); ++i)
        RowAt(i)->SetNumber(i + 1);
    ForgetWidest();
}

int MailList::Count() const {
    return view_->topLevelItemCount() + static_cast<int>(pending_.size());
}

// Indices past the shown rows go into `pending_`. QList::value gives null for an index past its
// end.
MailRow* MailList::RowAt(int index) const {
    const int shown = view_->topLevelItemCount();
    if (index >= shown)
        return static_cast<MailRow*>(pending_.value(index - shown));
    return static_cast<MailRow*>(view_->topLevelItem(index));
}

int MailList::SelectedCount() const {
    return static_cast<int>(view_->selectedItems().size());
}

std::vector<MailRow*> MailList::SelectedRows() const {
    // Rows not yet handed to the widget cannot be selected.
    std::vector<MailRow*> rows;
    for (int i = 0; i < view_->topLevelItemCount(); ++i) {
        if (RowAt(i)->isSelected())
            rows.push_back(RowAt(i));
    }
    return rows;
}

// The cache is dropped before the delete, so no pointer to the row can survive it.
void MailList::Remove(MailRow* row) {
    ForgetWidest();
    delete row;
}

// The index is recorded before the row is taken out. Putting rows back in reverse order of taking
// returns each row to its own place.
MailList::TakenRow MailList::Take(MailRow* row) {
    Flush();
    TakenRow taken;
    taken.index = view_->indexOfTopLevelItem(row);
    taken.selected = row->isSelected();
    taken.row.reset(static_cast<MailRow*>(view_->takeTopLevelItem(taken.index)));
    ForgetWidest();
    return taken;
}

// Ownership goes back to the widget.
void MailList::PutBack(TakenRow taken) {
    Flush();
    MailRow* row = taken.row.release();
    view_->insertTopLevelItem(taken.index, row);
    row->setSelected(taken.selected);
    ForgetWidest();
}

void MailList::SetFrozen(bool frozen) {
    // The selection model keeps what is selected; the view only stops changing it.
    view_->setSelectionMode(frozen ? QAbstractItemView::NoSelection
                                   : QAbstractItemView::ExtendedSelection);
}

// While the cache is stale, single rows are not noted, because the full rescan will see them. On
// equal caption length, the higher number wins.
void MailList::NoteWidest(MailRow* row) {
    if (widestStale_)
        return;
    if (!widestNumber_ || row->Caption().size() > widestNumber_->Caption().size() ||
        (row->Caption().size() == widestNumber_->Caption().size() &&
         row->Number() > widestNumber_->Number()))
        widestNumber_ = row;
    if (!largestSize_ || row->Kb() > largestSize_->Kb())
        largestSize_ = row;
    if (row->Marks().Any() &&
        (!widestMarked_ || row->Caption().size() > widestMarked_->Caption().size()))
        widestMarked_ = row;
}

void MailList::ForgetWidest() {
    widestNumber_ = nullptr;
    largestSize_ = nullptr;
    widestMarked_ = nullptr;
    widestStale_ = true;
}

// The flag is cleared before the loop, or NoteWidest would return at once for every row.
MailRow* MailList::WidestNumberRow() {
    Flush();
    if (widestStale_) {
        widestStale_ = false;
        for (int i = 0; i < Count(); ++i)
            NoteWidest(RowAt(i));
    }
    return widestNumber_;
}

// Called for its rescan, which also refreshes `largestSize_`.
MailRow* MailList::LargestSizeRow() {
    WidestNumberRow();
    return largestSize_;
}

MailRow* MailList::WidestMarkedRow() {
    WidestNumberRow();
    return widestMarked_;
}
