#include "ui/delete_run.h"

#include "mail/message_location.h"
#include "net/pop3_client.h"
#include "platform/exception.h"
#include "platform/sjis_codec.h"
#include "ui/mail_list.h"
#include "ui/run_window.h"

#include <cstdio>
#include <memory>
#include <optional>

namespace {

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

DeleteRun::DeleteRun(RunWindow& window, TPop3Client& pop3, const SetupData& setup,
                     std::vector<MailRow*> chosen)
    : MailRun(window, pop3, setup), chosen_(std::move(chosen)) {}

bool DeleteRun::Stopping() const {
    return window_.CloseRequested() || window_.CancelRequested();
}

bool DeleteRun::CommitDeletions(std::string* failureText) {
    try {
        pop3_.Disconnect();
        return true;
    } catch (const Exception& error) {
        if (failureText)
            *failureText = FailureText(DeleteFailureText(), error);
        return false;
    }
}

void DeleteRun::Run(std::int32_t& sortKind) {
    window_.DisableToolbar();
    if (!Connect())
        return;

    MailList& mails = window_.Mails();
    PendingDeletions pending(mails);
    try {
        const std::optional<UniqueIdIndex> uniqueIds = ListUniqueIds();
        std::vector<std::int32_t> deleted;
        bool ask = setup_.ask != 0;
        for (std::size_t i = 0; i < chosen_.size(); ++i) {
            MailRow* row = chosen_[i];
            if (Stopping())
                break;
            if (ask) {
                char number[16];
                std::snprintf(number, sizeof number, "%d", row->Number());
                // The number alone may no longer be the one on the server, and the
                // box covers the rows: the second line says which mail it is.
                std::string question = number + Sjis("番目のﾒｰﾙを削除します。よろしいですか？");
                if (const std::string label = row->Label(); !label.empty())
                    question += "\n" + label;
                // With more rows to go, one answer may do for all of them.
                const MessageAnswer answer = window_.AskQuestion(question, i + 1 < chosen_.size());
                if (answer == MessageAnswer::Cancel || Stopping())
                    break;
                if (answer == MessageAnswer::All)
                    ask = false;
            }
            const std::int32_t target =
                LocateMessage(row->Chosen(), uniqueIds ? &*uniqueIds : nullptr, deleted);
            if (Stopping())
                break;
            ++deletesSent_;
            pop3_.DeleteMessage(target);
            deleted.push_back(target);
            // The number is renumbered away after the run; the mail's name stays true.
            std::string status = row->Caption() + Sjis("番目のﾒｰﾙを削除しました。");
            if (const std::string label = row->Label(); !label.empty())
                status += " " + label;
            window_.SetStatusText(status);
            pending.Take(row);
        }
    } catch (const Exception& error) {
        // A deletion failed, or the row's message was no longer certain.
        std::string commitFailure;
        const bool committed = CommitDeletions(&commitFailure);
        const bool lost = !committed && !pending.Empty();
        if (lost)
            pending.PutBack();
        // Deletions the window showed and the server did not keep are always told, with
        // the failed log-out's cause when the failure that ended the loop has none (the
        // window closing).
        if (!window_.CloseRequested() || lost)
            window_.ShowErrorBox(lost && error.Cause().reason.empty()
                                     ? commitFailure
                                     : FailureText(DeleteFailureText(), error));
        window_.SetStatusText("");
        window_.RestoreToolbar(false);
        return;
    }

    if (!pending.Empty()) {
        std::string failureText;
        if (!CommitDeletions(&failureText)) {
            pending.PutBack();
            window_.SetStatusText("");
            window_.ShowErrorBox(failureText);
            window_.RestoreToolbar(false);
            return;
        }
    } else {
        try {
            pop3_.Disconnect();
        } catch (const Exception&) {
            window_.RestoreToolbar(false);
            throw;
        }
    }
    sortKind = 0;
    mails.SortRows(0);
    mails.RenumberRows();
    window_.RestoreToolbar(mails.Count() > 0);
}
