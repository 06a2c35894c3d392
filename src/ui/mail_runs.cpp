// The check run and the delete run of the main window.
#include "mail/mail_identity.h"
#include "mail/message_location.h"
#include "net/pop3_client.h"
#include "net/tls_error.h"
#include "platform/exception.h"
#include "platform/message_boxes.h"
#include "platform/sjis_codec.h"
#include "ui/mail_list.h"
#include "ui/main_window.h"
#include "ui/repaint_throttle.h"

#include <QToolButton>

#include <cstdio>
#include <memory>
#include <optional>
#include <unordered_map>

namespace {

// Raised inside the delete run when a row's message cannot be told for certain.
class EMessageNotFound : public Exception {
public:
    EMessageNotFound() : Exception("The message of the row is no longer certain") {}
};

// The box of a failed connect; a failure of the connection's protection adds its
// reason, since only the user can fix it (the port, the security setting, cafile).
std::string ConnectFailureText(const Exception& error) {
    std::string text = Sjis("接続に失敗しました。");
    if (dynamic_cast<const ETlsError*>(&error) != nullptr)
        text += "\n" + error.Message();
    return text;
}

std::string DeleteFailureText() {
    return Sjis("ﾒｰﾙの削除に失敗しました。\n安全のため、処理を中断します。");
}

// Rows whose DELE the server accepted. POP3 deletes them only when QUIT succeeds,
// so they are kept until then: a session that ends otherwise deleted nothing, and
// the rows go back where they stood.
class PendingDeletions {
public:
    explicit PendingDeletions(MailList& list) : list_(list) {}
    PendingDeletions(const PendingDeletions&) = delete;
    PendingDeletions& operator=(const PendingDeletions&) = delete;

    void Take(MailRow* row) { rows_.push_back(list_.Take(row)); }
    bool Empty() const { return rows_.empty(); }
    void PutBack() {
        // In reverse, so that each row finds the neighbours it had.
        for (auto it = rows_.rbegin(); it != rows_.rend(); ++it)
            list_.PutBack(std::move(*it));
        rows_.clear();
    }

private:
    MailList& list_;
    std::vector<MailList::TakenRow> rows_;
};

} // namespace

// Marks a run as under way: the list keeps its selection and order, and the window
// repaints only now and then.
class TfrmMain::RunScope {
public:
    RunScope(TfrmMain& window, RunKind kind) : window_(window) {
        window_.Run_ = kind;
        window_.DeletesSent_ = 0;
        window_.MailList_->SetFrozen(true);
        window_.Throttle_->SetActive(true);
    }
    ~RunScope() {
        window_.MailList_->Flush();
        // Whatever the outcome, the rows on show have their numbers and sizes whole.
        window_.FitNumberColumns();
        window_.MailList_->SetFrozen(false);
        window_.Run_ = RunKind::None;
        window_.CloseDeadline_.stop();
        window_.Throttle_->SetActive(false);
        if (window_.CloseRequested_ && window_.isVisible()) {
            // A close waited for the run to end honestly; it goes ahead now.
            QMetaObject::invokeMethod(&window_, &QWidget::close, Qt::QueuedConnection);
        }
    }
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

private:
    TfrmMain& window_;
};

void TfrmMain::DisableToolbar() {
    for (QToolButton* button : {sbtnExit, sbtnMailer, sbtnDel, sbtnCheck, sbtnSetup})
        button->setEnabled(false);
}

void TfrmMain::RestoreToolbar(bool deleteEnabled) {
    for (QToolButton* button : {sbtnExit, sbtnMailer, sbtnCheck, sbtnSetup})
        button->setEnabled(true);
    sbtnDel->setEnabled(deleteEnabled);
}

void TfrmMain::PrepareConnection() {
    Pop3_->SetHost(SetupData_.host);
    Pop3_->UserID = SetupData_.user;
    Pop3_->Password = SetupData_.pass;
    Pop3_->SetPort(SetupData_.port);
    Pop3_->SetTlsMode(static_cast<TTlsMode>(SetupData_.tls));
    Pop3_->SetCaFile(SetupData_.cafile);
    Pop3_->SetPipelineWindow(SetupData_.pipeline);
}

void TfrmMain::CloseAfterFailure() {
    try {
        Pop3_->Disconnect();
    } catch (const Exception&) {
        // The connection is closed all the same; the run reports its own failure.
    }
}

bool TfrmMain::ConnectForRun() {
    PrepareConnection();
    SetStatusText(Sjis("接続中..."));
    try {
        Pop3_->Connect();
    } catch (const Exception& error) {
        // Both runs: the connection or the log-in failed.
        if (!CloseRequested_)
            ShowMessage(this, ConnectFailureText(error), MessageIcon::Error);
        SetStatusText("");
        RestoreToolbar(false);
        return false;
    }
    return true;
}

void TfrmMain::sbtnCheckClick() {
    RunScope run(*this, RunKind::Check);
    DisableToolbar();
    CheckVerdict_ = 1;
    SetColumnWidths(30, 40, 50, -2);
    if (!ConnectForRun())
        return;

    setCursor(Qt::WaitCursor);
    CheckVerdict_ = 0;
    std::int32_t count = 0;
    try {
        count = Pop3_->MessageCount;
        if (count < 1)
            CheckVerdict_ = -1;
        else
            FetchAllSummaries(count);
    } catch (const Exception&) {
        // Close the connection before telling, so later runs are not refused.
        CloseAfterFailure();
        unsetCursor();
        SetStatusText("");
        if (!CloseRequested_)
            ShowMessage(this, Sjis("ﾒｰﾙ取得に失敗しました。"), MessageIcon::Error);
        RestoreToolbar(false);
        return;
    }

    try {
        Pop3_->Disconnect();
    } catch (const Exception&) {
        // The window stays usable; the failure itself goes to the error display.
        unsetCursor();
        RestoreToolbar(false);
        throw;
    }
    unsetCursor();
    MailList_->SortRows(SortKind_);
    if (count > 0) {
        SetStatusText(std::to_string(count) + Sjis("件のﾒｰﾙがあります。"));
        SetColumnWidths(ColumnWidths_[0], ColumnWidths_[1], ColumnWidths_[2], ColumnWidths_[3]);
    } else {
        SetStatusText(Sjis("新しいﾒｰﾙはありません。"));
    }
    RestoreToolbar(count > 0);
}

void TfrmMain::FetchAllSummaries(std::int32_t count) {
    // The conditions as they stood when the run began.
    const std::int32_t largeKb = SetupData_.wSize;
    const std::string watchedSender = SetupData_.wAdrs;

    // The last check's rows go first, so a failure below never leaves them on show.
    SetStatusText(Sjis("ﾒｰﾙﾘｽﾄ取得中..."));
    MailList_->Clear();
    SetColumnWidths(-2, -2, -1, -2);

    // The unique ids let a later delete run find each row's message again.
    Pop3_->RetrieveUniqueIds();
    std::unordered_map<std::int32_t, std::string> uniqueIds;
    for (const auto& entry : Pop3_->UniqueIds())
        uniqueIds.emplace(entry.number, entry.id);
    Pop3_->PlanSummaries(1, count);
    SetStatusText(Sjis("ﾍｯﾀﾞ取得中..."));

    const std::string progress = Sjis("ﾍｯﾀﾞ取得中 (");
    for (std::int32_t n = 1; n <= count; ++n) {
        Pop3_->RetrieveSummary(n);
        const TSummary& summary = Pop3_->Summary;
        const int kb = MailList::KbFromBytes(summary.Bytes);
        HeaderDigest shown = DigestHeader(summary.Header);

        if (kb >= largeKb)
            CheckVerdict_ = 1;
        if (!watchedSender.empty() && shown.sender.find(watchedSender) != std::string::npos)
            CheckVerdict_ = 1;

        MailIdentity identity;
        if (auto id = uniqueIds.find(n); id != uniqueIds.end())
            identity.uniqueId = id->second;
        identity.bytes = summary.Bytes;
        identity.messageId = std::move(shown.messageId);
        MailList_->AddMailRow(n, kb, shown.sender, shown.subject, std::move(identity));

        SetStatusText(progress + std::to_string(n) + "/" + std::to_string(count) + ")");
    }
}

std::int32_t TfrmMain::LocateMessage(const ChosenMail& mail, const UniqueIdIndex* uniqueIds,
                                     const std::vector<std::int32_t>& deleted) {
    std::vector<ServerMail> candidates;
    for (const std::int32_t n : CandidateNumbers(mail, uniqueIds, deleted)) {
        ServerMail now;
        now.number = n;
        now.bytes = Pop3_->MessageSize(n);
        if (SameSize(mail, now)) {
            Pop3_->RetrieveSummary(n);
            now.header = DigestHeader(Pop3_->Summary.Header);
        }
        candidates.push_back(std::move(now));
    }
    const std::optional<std::int32_t> found = PickMessage(mail, candidates);
    if (!found)
        throw EMessageNotFound();
    return *found;
}

bool TfrmMain::CommitDeletions() {
    try {
        Pop3_->Disconnect();
        return true;
    } catch (const Exception&) {
        return false;
    }
}

void TfrmMain::sbtnDelClick() {
    if (MailList_->SelectedCount() == 0)
        Beep(BeepKind::Asterisk);
    RunScope run(*this, RunKind::Delete);
    DisableToolbar();
    // The work is fixed now: the chosen rows in their order, and what each knew of
    // its message. The list stays as it is until the run ends.
    const std::vector<MailRow*> chosen = MailList_->SelectedRows();
    if (!ConnectForRun())
        return;

    PendingDeletions pending(*MailList_);
    try {
        Pop3_->RetrieveUniqueIds();
        std::optional<UniqueIdIndex> uniqueIds;
        if (Pop3_->HasUniqueIds()) {
            uniqueIds.emplace();
            for (const auto& entry : Pop3_->UniqueIds())
                uniqueIds->Add(entry.number, entry.id);
        }
        std::vector<std::int32_t> deleted;
        for (MailRow* row : chosen) {
            if (CloseRequested_)
                break;
            if (SetupData_.ask != 0) {
                char question[64];
                std::snprintf(question, sizeof question, "%d", row->Number());
                const MessageAnswer answer =
                    ShowMessage(this, question + Sjis("番目のﾒｰﾙを削除します。よろしいですか？"),
                                MessageIcon::Question, MessageButtons::OkCancel);
                if (answer == MessageAnswer::Cancel || CloseRequested_)
                    break;
            }
            const std::int32_t target =
                LocateMessage(row->Chosen(), uniqueIds ? &*uniqueIds : nullptr, deleted);
            if (CloseRequested_)
                break;
            ++DeletesSent_;
            Pop3_->DeleteMessage(target);
            deleted.push_back(target);
            SetStatusText(row->Caption() + Sjis("番目のﾒｰﾙを削除しました。"));
            pending.Take(row);
        }
    } catch (const Exception&) {
        const bool committed = CommitDeletions();
        const bool lost = !committed && !pending.Empty();
        if (lost)
            pending.PutBack();
        // Deletions the window showed and the server did not keep are always told.
        if (!CloseRequested_ || lost)
            ShowMessage(this, DeleteFailureText(), MessageIcon::Error);
        SetStatusText("");
        RestoreToolbar(false);
        return;
    }

    if (!pending.Empty()) {
        if (!CommitDeletions()) {
            pending.PutBack();
            SetStatusText("");
            ShowMessage(this, DeleteFailureText(), MessageIcon::Error);
            RestoreToolbar(false);
            return;
        }
    } else {
        try {
            Pop3_->Disconnect();
        } catch (const Exception&) {
            RestoreToolbar(false);
            throw;
        }
    }
    SortKind_ = 0;
    MailList_->SortRows(0);
    MailList_->RenumberRows();
    RestoreToolbar(MailList_->Count() > 0);
}
