#include "ui/check_run.h"

#include "mail/mail_identity.h"
#include "mail/watch_conditions.h"
#include "net/failure_cause.h"
#include "net/pop3_client.h"
#include "platform/exception.h"
#include "platform/sjis_codec.h"
#include "ui/mail_list.h"
#include "ui/run_window.h"

#include <QDateTime>

#include <unordered_map>

namespace {

std::string ExpiryQuestion(std::int32_t days) {
    const std::string policy =
        days == 0 ? Sjis("このｻｰﾊﾞは、読まれたﾒｰﾙを削除することがあります (EXPIRE 0)。")
                  : Sjis("このｻｰﾊﾞは、読まれたﾒｰﾙを") + std::to_string(days) +
                        Sjis("日後に削除することがあります (EXPIRE ") + std::to_string(days) +
                        Sjis(")。");
    return policy + "\n" + Sjis("ﾍｯﾀﾞを見るだけでも読まれたものとされることがあります。") + "\n" +
           Sjis("ﾁｪｯｸを続けますか？");
}

} // namespace

CheckRun::CheckRun(RunWindow& window, TPop3Client& pop3, const SetupData& setup, bool automatic)
    : MailRun(window, pop3, setup), automatic_(automatic) {}

void CheckRun::Run(std::int32_t& verdict, int sortKind) {
    verdict = 1;
    // Not even a log-in: the server would refuse it, or count it against the user.
    if (const std::int64_t wait = memory_.SecondsToWait(QDateTime::currentSecsSinceEpoch());
        wait > 0) {
        window_.SetStatusText(Sjis("ﾛｸﾞｲﾝ間隔の制限のため、あと") + WaitText(wait) +
                              Sjis("はﾁｪｯｸできません。"));
        return;
    }
    window_.DisableToolbar();
    window_.SetColumnWidths(30, 40, 50, -2);
    if (!Connect())
        return;

    window_.SetBusyCursor(true);
    verdict = 0;
    std::int32_t count = 0;
    bool maySee = true;
    try {
        count = pop3_.MessageCount;
        // An empty mailbox has nothing that could be seen: nothing to ask about.
        if (count < 1)
            verdict = -1;
        else if (!(maySee = FetchAllSummaries(count, verdict)))
            count = 0;
    } catch (const Exception& error) {
        // A failure after log-in. The connection closes before the box, so later
        // runs are not refused.
        CloseAfterFailure();
        window_.SetBusyCursor(false);
        window_.SetStatusText("");
        if (!window_.CloseRequested())
            window_.ShowErrorBox(FailureText(Sjis("ﾒｰﾙ取得に失敗しました。"), error));
        window_.RestoreToolbar(false);
        return;
    }

    if (!maySee) {
        // Nothing was looked at.
        verdict = 1;
        CloseAfterFailure();
        window_.SetBusyCursor(false);
        window_.SetStatusText(Sjis("ﾁｪｯｸを取りやめました。"));
        window_.RestoreToolbar(false);
        return;
    }

    try {
        pop3_.Disconnect();
    } catch (const Exception&) {
        // The window stays usable; the failure itself goes to the error display.
        window_.SetBusyCursor(false);
        window_.RestoreToolbar(false);
        throw;
    }
    window_.SetBusyCursor(false);
    MailList& mails = window_.Mails();
    mails.SortRows(sortKind);
    if (count > 0) {
        window_.SetStatusText(std::to_string(count) + Sjis("件のﾒｰﾙがあります。"));
        window_.ReapplyColumnWidths();
    } else {
        window_.SetStatusText(Sjis("新しいﾒｰﾙはありません。"));
    }
    window_.RestoreToolbar(count > 0);
}

bool CheckRun::MaySeeMessages() {
    const std::optional<std::int32_t> days = pop3_.Capabilities().expireDays;
    if (!days || *days == Pop3Capabilities::kExpireNever)
        return true;
    // An answer given for another policy of the server does not hold for this one.
    if (memory_.expireAsked == days && (memory_.expireAccepted || automatic_))
        return memory_.expireAccepted;
    const MessageAnswer answer = window_.AskQuestion(ExpiryQuestion(*days));
    if (window_.CloseRequested())
        return false;
    memory_.expireAsked = days;
    memory_.expireAccepted = answer == MessageAnswer::Ok;
    RememberServer();
    return memory_.expireAccepted;
}

bool CheckRun::FetchAllSummaries(std::int32_t count, std::int32_t& verdict) {
    const WatchConditions conditions{setup_.wSize, setup_.wAdrs};
    MailList& mails = window_.Mails();

    // The last check's rows go first, so a failure below never leaves them on show.
    window_.SetStatusText(Sjis("ﾒｰﾙﾘｽﾄ取得中..."));
    mails.Clear();
    window_.SetColumnWidths(-2, -2, -1, -2);

    // The unique ids let a later delete run find each row's message again.
    pop3_.RetrieveUniqueIds();
    std::unordered_map<std::int32_t, std::string> uniqueIds;
    for (const auto& entry : pop3_.UniqueIds())
        uniqueIds.emplace(entry.number, entry.id);
    // What the server says after the log-in decides on LOGIN-DELAY and EXPIRE; asked
    // where the pipelining of the headers always asked it.
    pop3_.RetrieveCapabilities();
    NoteLogIn();
    if (!MaySeeMessages())
        return false;
    pop3_.PlanSummaries(1, count);
    window_.SetStatusText(Sjis("ﾍｯﾀﾞ取得中..."));

    const std::string progress = Sjis("ﾍｯﾀﾞ取得中 (");
    for (std::int32_t n = 1; n <= count; ++n) {
        pop3_.RetrieveSummary(n);
        const TSummary& summary = pop3_.Summary;
        const int kb = KbFromBytes(summary.Bytes);
        HeaderDigest shown = DigestHeader(summary.Header);
        // Both conditions are tested for every message; the verdict never falls back.
        const MailMarks marks{conditions.Large(kb), conditions.Watched(shown.sender)};
        if (marks.Any())
            verdict = 1;

        MailIdentity identity;
        if (auto id = uniqueIds.find(n); id != uniqueIds.end())
            identity.uniqueId = id->second;
        identity.bytes = summary.Bytes;
        identity.messageId = std::move(shown.messageId);
        mails.AddMailRow(n, kb, shown.sender, shown.subject, std::move(identity), marks);

        window_.SetStatusText(progress + std::to_string(n) + "/" + std::to_string(count) + ")");
    }
    return true;
}
