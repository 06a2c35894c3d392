#include "ui/mail_run.h"

#include "mail/jpconv.h"
#include "mail/mail_identity.h"
#include "net/pop3_client.h"
#include "platform/exception.h"
#include "platform/sjis_codec.h"
#include "platform/text_util.h"
#include "ui/oauth_session.h"
#include "ui/run_window.h"

#include <QDateTime>

#include <algorithm>

namespace {

// The server's words stay one line of the box, however much it said.
constexpr std::size_t kServerWordsBytes = 200;

std::string OneLine(std::string_view words) {
    if (words.empty())
        return {};
    // Converted as a header is: encoded words decoded, Japanese in any code the
    // converter knows. A control character (a line end, binary data) ends the line;
    // Shift_JIS never uses one inside a character.
    std::string line = ConvertToShiftJis(words, 511);
    const auto control = std::find_if(line.begin(), line.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
    line.erase(control, line.end());
    std::replace(line.begin(), line.end(), '\t', ' ');
    return Trim(CutSjis(line, kServerWordsBytes));
}

std::int64_t Now() {
    return QDateTime::currentSecsSinceEpoch();
}

} // namespace

std::string FailureBoxText(const std::string& firstLine, const Exception& error) {
    const std::string& reason = error.Cause().reason;
    const std::string words = OneLine(error.Cause().serverWords);
    std::string text = firstLine;
    for (const std::string* line : {&reason, &words}) {
        if (!line->empty())
            text += "\n" + *line;
    }
    return text;
}

std::string ConnectFailureText(const Exception& error) {
    return FailureBoxText(Sjis("接続に失敗しました。"), error);
}

std::int64_t SecondsBeforeNextCheck(const SetupData& setup) {
    return ReadServerMemory(ServerStatePath(), setup.host, setup.user).SecondsToWait(Now());
}

std::string CanceledText(const std::string& firstLine) {
    return firstLine + "\n" + Sjis("中断しました");
}

MailRun::MailRun(RunWindow& window, TPop3Client& pop3, const SetupData& setup)
    : window_(window), pop3_(pop3), setup_(setup), statePath_(ServerStatePath()),
      memory_(ReadServerMemory(statePath_, setup.host, setup.user)) {}

bool MailRun::Connect(bool deleteEnabledAfterFailure) {
    // A connect that an earlier run gave up on (time-out, Esc) is not withdrawn and
    // may have completed since. Nothing was said over it; it is closed without QUIT,
    // or this run would fail with "Already connected".
    if (pop3_.Connected())
        pop3_.TSocketTransport::Disconnect();
    pop3_.SetHost(setup_.host);
    pop3_.UserID = setup_.user;
    pop3_.Password = setup_.pass;
    pop3_.SetPort(setup_.port);
    pop3_.SetTlsMode(static_cast<TTlsMode>(setup_.tls));
    pop3_.SetCaFile(setup_.cafile);
    pop3_.SetPipelineWindow(setup_.pipeline);
    pop3_.SetAuthMechanism(static_cast<TAuthMechanism>(setup_.auth));
    // Every run lists the unique ids first.
    pop3_.SetUniqueIdsWithLogIn(true);
    if (memory_.loginDelay > 0)
        pop3_.RememberedLoginDelay = memory_.loginDelay;
    else
        pop3_.RememberedLoginDelay.reset();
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
    NoteLogIn();
    return true;
}

void MailRun::NoteLogIn() {
    const std::int32_t delay = std::max(pop3_.Capabilities().loginDelay.value_or(0), 0);
    // Written only for a server that asks for a pause, or asked for one last time.
    const std::int64_t lastLogIn = delay > 0 ? Now() : 0;
    if (delay == memory_.loginDelay && lastLogIn == memory_.lastLogIn)
        return;
    memory_.loginDelay = delay;
    memory_.lastLogIn = lastLogIn;
    RememberServer();
}

void MailRun::RememberServer() {
    WriteServerMemory(statePath_, setup_.host, setup_.user, memory_);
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

EMessageNotFound::EMessageNotFound()
    : Exception("The message of the row is no longer certain",
                {Sjis("前回のﾁｪｯｸの後にﾒｰﾙﾎﾞｯｸｽが変わったため、ﾒｰﾙを確かめられません。"), {}}) {}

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
