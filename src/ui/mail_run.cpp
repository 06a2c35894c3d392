#include "ui/mail_run.h"

#include "mail/mail_identity.h"
#include "net/pop3_client.h"
#include "net/tls_error.h"
#include "platform/exception.h"
#include "platform/sjis_codec.h"
#include "ui/oauth_session.h"
#include "ui/run_window.h"

std::string FailureBoxText(const std::string& firstLine, const Exception& error) {
    std::string text = firstLine;
    for (const std::string* line : {&error.Cause().reason, &error.Cause().serverWords}) {
        if (!line->empty())
            text += "\n" + *line;
    }
    return text;
}

std::string ConnectFailureText(const Exception& error) {
    if (dynamic_cast<const ETlsError*>(&error) != nullptr && error.Cause().reason.empty())
        return Sjis("接続に失敗しました。") + "\n" + error.Message();
    return FailureBoxText(Sjis("接続に失敗しました。"), error);
}

std::string CanceledText(const std::string& firstLine) {
    return firstLine + "\n" + Sjis("中断しました");
}

MailRun::MailRun(RunWindow& window, TPop3Client& pop3, const SetupData& setup)
    : window_(window), pop3_(pop3), setup_(setup) {}

bool MailRun::Connect(bool deleteEnabledAfterFailure) {
    pop3_.SetHost(setup_.host);
    pop3_.UserID = setup_.user;
    pop3_.Password = setup_.pass;
    pop3_.SetPort(setup_.port);
    pop3_.SetTlsMode(static_cast<TTlsMode>(setup_.tls));
    pop3_.SetCaFile(setup_.cafile);
    pop3_.SetPipelineWindow(setup_.pipeline);
    pop3_.SetAuthMechanism(static_cast<TAuthMechanism>(setup_.auth));
    window_.SetStatusText(Sjis("接続中..."));
    OAuthSession* oauth = setup_.UsesOAuth() ? window_.OAuth() : nullptr;
    try {
        // OAuth 2.0: the access token stands in for the password, renewed first when
        // it has run out; a refused renewal fails like a refused log-in.
        if (setup_.UsesOAuth())
            pop3_.Password = oauth ? oauth->AccessToken(setup_) : std::string();
        pop3_.Connect();
    } catch (const Exception& error) {
        if (oauth)
            oauth->ForgetAccessToken(); // refused or not, the next log-in renews it
        if (!window_.CloseRequested())
            window_.ShowErrorBox(window_.CancelRequested()
                                     ? CanceledText(Sjis("接続に失敗しました。"))
                                     : ConnectFailureText(error));
        window_.SetStatusText("");
        window_.RestoreToolbar(deleteEnabledAfterFailure);
        return false;
    }
    return true;
}

std::string MailRun::FailureText(const std::string& firstLine, const Exception& error) const {
    if (window_.CancelRequested())
        return CanceledText(firstLine);
    return FailureBoxText(firstLine, error);
}

void MailRun::CloseAfterFailure() {
    try {
        pop3_.Disconnect();
    } catch (const Exception&) {
        // The connection is closed all the same; the run reports its own failure.
    }
}

std::optional<UniqueIdIndex> MailRun::ListUniqueIds() {
    pop3_.RetrieveUniqueIds();
    if (!pop3_.HasUniqueIds())
        return std::nullopt;
    UniqueIdIndex index;
    for (const auto& entry : pop3_.UniqueIds())
        index.Add(entry.number, entry.id);
    return index;
}

std::int32_t MailRun::LocateMessage(const ChosenMail& mail, const UniqueIdIndex* uniqueIds,
                                    const std::vector<std::int32_t>& deleted) {
    std::vector<ServerMail> candidates;
    for (const std::int32_t n : CandidateNumbers(mail, uniqueIds, deleted)) {
        ServerMail now;
        now.number = n;
        now.bytes = pop3_.MessageSize(n);
        if (SameSize(mail, now)) {
            pop3_.RetrieveSummary(n);
            now.header = DigestHeader(pop3_.Summary.Header);
        }
        candidates.push_back(std::move(now));
    }
    const std::optional<std::int32_t> found = PickMessage(mail, candidates);
    if (!found)
        throw EMessageNotFound();
    return *found;
}
