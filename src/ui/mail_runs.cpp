// The check run and the delete run of the main window.
#include "mail/header_fields.h"
#include "mail/jpconv.h"
#include "mail/message_id.h"
#include "net/pop3_client.h"
#include "net/tls_error.h"
#include "platform/exception.h"
#include "platform/message_boxes.h"
#include "platform/sjis_codec.h"
#include "platform/text_util.h"
#include "ui/mail_list.h"
#include "ui/main_window.h"
#include "ui/repaint_throttle.h"

#include <QApplication>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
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

} // namespace

// Marks a run as under way and lets the window repaint only now and then meanwhile.
class TfrmMain::RunScope {
public:
    explicit RunScope(TfrmMain& window) : window_(window) {
        window_.RunActive_ = true;
        window_.Throttle_->SetActive(true);
    }
    ~RunScope() {
        window_.MailList_->Flush();
        window_.RunActive_ = false;
        window_.Throttle_->SetActive(false);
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
        // Case A of both runs.
        if (!CloseRequested_)
            ShowMessage(this, ConnectFailureText(error), MessageIcon::Error);
        SetStatusText("");
        RestoreToolbar(false);
        return false;
    }
    return true;
}

void TfrmMain::sbtnCheckClick() {
    RunScope run(*this);
    DisableToolbar();
    CheckVerdict_ = 1;
    SetColumnWidths(30, 40, 50, -2);
    if (!ConnectForRun())
        return;

    QApplication::setOverrideCursor(Qt::WaitCursor);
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
        QApplication::restoreOverrideCursor();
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
        QApplication::restoreOverrideCursor();
        RestoreToolbar(false);
        throw;
    }
    QApplication::restoreOverrideCursor();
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
    // The unique ids let a later delete run find each row's message again.
    Pop3_->RetrieveUniqueIds();
    std::unordered_map<std::int32_t, std::string> uniqueIds;
    for (const auto& entry : Pop3_->UniqueIds())
        uniqueIds.emplace(entry.number, entry.id);
    Pop3_->PlanSummaries(1, count);

    SetStatusText(Sjis("ﾒｰﾙﾘｽﾄ取得中..."));
    MailList_->Clear();
    SetColumnWidths(-2, -2, -1, -2);
    SetStatusText(Sjis("ﾍｯﾀﾞ取得中..."));

    const std::string progress = Sjis("ﾍｯﾀﾞ取得中 (");
    for (std::int32_t n = 1; n <= count; ++n) {
        Pop3_->RetrieveSummary(n);
        const TSummary& summary = Pop3_->Summary;
        std::string sender;
        std::string subject;
        const int kb = MailList::KbFromBytes(summary.Bytes);
        ExtractHeaderFields(HandOverHeaderLines(summary.Header), sender, subject);
        sender = Trim(sender);
        const std::string shownSender = ConvertToShiftJis(sender);
        const std::string shownSubject = ConvertToShiftJis(subject);

        if (kb >= SetupData_.wSize)
            CheckVerdict_ = 1;
        if (!SetupData_.wAdrs.empty() && shownSender.find(SetupData_.wAdrs) != std::string::npos)
            CheckVerdict_ = 1;

        MailIdentity identity;
        if (auto id = uniqueIds.find(n); id != uniqueIds.end())
            identity.uniqueId = id->second;
        identity.bytes = summary.Bytes;
        identity.messageId = FindMessageId(summary.Header);
        MailList_->AddMailRow(n, kb, shownSender, shownSubject, std::move(identity));

        SetStatusText(progress + std::to_string(n) + "/" + std::to_string(count) + ")");
    }
}

std::int32_t TfrmMain::LocateMessage(const MailRow& row, std::vector<std::int32_t>& deleted) {
    const MailIdentity& identity = row.Identity();
    auto alreadyDeleted = [&](std::int32_t n) {
        return std::find(deleted.begin(), deleted.end(), n) != deleted.end();
    };
    // Size and Message-ID of message n, read from the server now.
    auto sameMessageId = [&](std::int32_t n) {
        Pop3_->RetrieveSummary(n);
        return Pop3_->Summary.Bytes == identity.bytes &&
               FindMessageId(Pop3_->Summary.Header) == identity.messageId;
    };

    if (!Pop3_->HasUniqueIds() || identity.uniqueId.empty()) {
        // No unique ids: the message at the row's number must still be the same one.
        const std::int32_t n = row.Number();
        if (alreadyDeleted(n) || !sameMessageId(n))
            throw EMessageNotFound();
        return n;
    }

    std::vector<std::int32_t> candidates;
    for (const auto& entry : Pop3_->UniqueIds()) {
        if (entry.id == identity.uniqueId && !alreadyDeleted(entry.number))
            candidates.push_back(entry.number);
    }
    // Ids are not always unique: narrow down by size, then by Message-ID. Never guess.
    if (candidates.size() == 1) {
        if (Pop3_->MessageSize(candidates[0]) != identity.bytes)
            throw EMessageNotFound();
        return candidates[0];
    }
    std::erase_if(candidates,
                  [&](std::int32_t n) { return Pop3_->MessageSize(n) != identity.bytes; });
    if (candidates.size() > 1)
        std::erase_if(candidates, [&](std::int32_t n) { return !sameMessageId(n); });
    if (candidates.size() != 1)
        throw EMessageNotFound();
    return candidates[0];
}

void TfrmMain::sbtnDelClick() {
    if (MailList_->SelectedCount() == 0)
        Beep(BeepKind::Asterisk);
    RunScope run(*this);
    DisableToolbar();
    if (!ConnectForRun())
        return;

    const int count = MailList_->SelectedCount();
    try {
        Pop3_->RetrieveUniqueIds();
        std::vector<std::int32_t> deleted;
        for (int i = 0; i < count; ++i) {
            MailRow* row = MailList_->FirstSelected();
            if (!row)
                break;
            const int n = row->Number();
            if (SetupData_.ask != 0) {
                char question[64];
                std::snprintf(question, sizeof question, "%d", n);
                const MessageAnswer answer =
                    ShowMessage(this, question + Sjis("番目のﾒｰﾙを削除します。よろしいですか？"),
                                MessageIcon::Question, MessageButtons::OkCancel);
                if (answer == MessageAnswer::Cancel || CloseRequested_)
                    break;
            }
            const std::int32_t target = LocateMessage(*row, deleted);
            Pop3_->DeleteMessage(target);
            deleted.push_back(target);
            SetStatusText(row->Caption() + Sjis("番目のﾒｰﾙを削除しました。"));
            MailList_->Remove(row);
        }
    } catch (const Exception&) {
        CloseAfterFailure();
        if (!CloseRequested_)
            ShowMessage(this, Sjis("ﾒｰﾙの削除に失敗しました。\n安全のため、処理を中断します。"),
                        MessageIcon::Error);
        SetStatusText("");
        RestoreToolbar(false);
        return;
    }

    try {
        Pop3_->Disconnect();
    } catch (const Exception&) {
        RestoreToolbar(false);
        throw;
    }
    SortKind_ = 0;
    MailList_->SortRows(0);
    MailList_->RenumberRows();
    RestoreToolbar(MailList_->Count() > 0);
}
