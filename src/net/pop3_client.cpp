#include "net/pop3_client.h"

#include "net/failure_cause.h"
#include "net/sock_error.h"
#include "net/tls_error.h"
#include "platform/exception.h"
#include "platform/integer_text.h"
#include "platform/text_util.h"

#include <algorithm>

namespace {

const char kAuthenticationFailed[] = "Authentication failed";
// What a line kept in Header counts against its bound: its bytes with CR LF, and
// at least the room of its entry in the list, so that a header of very short
// lines stays within the bound too.
std::size_t KeptLineCost(std::string_view bare) {
    return std::max(bare.size() + 2, sizeof(std::string));
}

} // namespace

// Sets Busy for one operation and puts back what was there before on every way out.
class TPop3Client::BusyScope {
public:
    explicit BusyScope(TPop3Client& client) : client_(client), was_(client.busy_) {
        client_.busy_ = true;
    }
    ~BusyScope() { client_.busy_ = was_; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    TPop3Client& client_;
    bool was_;
};

TPop3Client::TPop3Client(QObject* parent) : TSocketTransport(parent) {
    SetPort(110);
    // A read notification while canceled: drop the connection without QUIT.
    OnReadCanceled = [this] {
        TSocketTransport::Disconnect();
        ReceiveBuffer.Clear();
    };
}

TPop3Client::~TPop3Client() {
    AbortOperation();
}

void TPop3Client::Connect() {
    // Credentials: nothing is sent before they are there.
    bool asked = false;
    while (UserID.empty() || Password.empty()) {
        if (!OnAuthenticationNeeded)
            throw Exception(kAuthenticationFailed);
        if (asked)
            break;
        bool handled = false;
        OnAuthenticationNeeded(handled);
        asked = true;
        if (!handled)
            throw Exception(kAuthenticationFailed);
    }

    const bool wasBusy = busy_;
    busy_ = true;
    bool loggedIn = false;
    capabilitiesAfterLogIn_ = false;
    capabilities_ = {};
    ResetPipeline();
    // Busy is put back, then OnConnect fires when the log-in itself succeeded: also
    // when the count failed after it, once the connection has been closed.
    auto finish = [&] {
        busy_ = wasBusy;
        if (loggedIn && OnConnect)
            OnConnect();
    };
    try {
        // Bytes a failed earlier connection left unread are not this server's greeting.
        ReceiveBuffer.Clear();
        TSocketTransport::Connect(); // its failures leave without QUIT
        try {
            RequirePassing(ReadLn(), ReplyTest::Containment, Pop3Step::Greeting);
            if (TlsMode() == TTlsMode::StartTls)
                NegotiateStls();
            LogIn();
            loggedIn = true;
            // C: STAT
            // S: +OK 2 320
            const std::string reply = Transaction("STAT");
            RequirePassing(reply, ReplyTest::Containment, Pop3Step::Stat);
            MessageCount = TryParseInteger(ReplyWord(reply, 2)).value_or(0);
        } catch (const ETlsError&) {
            // Nothing more goes over a connection whose protection failed, not even QUIT.
            if (Connected())
                TSocketTransport::Disconnect();
            throw;
        } catch (const Exception& error) {
            // QUIT and close; a failure here leaves instead, with the cause of the
            // failure that ended the log-in (a server that refuses often closes at once).
            try {
                Disconnect();
            } catch (Exception& quitFailure) {
                if (!error.Cause().reason.empty())
                    quitFailure.SetCause(error.Cause());
                throw;
            }
            throw;
        } catch (...) {
            Disconnect(); // QUIT and close; a failure here leaves instead
            throw;
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

void TPop3Client::NegotiateStls() {
    // C: STLS
    // S: +OK Begin TLS negotiation
    const std::string reply = Transaction("STLS");
    if (!PassesReplyTest(reply, ReplyTest::Exact))
        throw ETlsError("The server offers no TLS (it refused STLS): " +
                            std::string(WithoutLineEnd(reply)),
                        CauseOfReply(reply, Pop3Step::Stls));
    // What came after the "+OK" in clear text was not protected: it is dropped.
    ReceiveBuffer.Clear();
    StartTls();
}

void TPop3Client::LogIn() {
    // At most two attempts; OnAuthenticationFailed decides whether a second follows.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string reply = Transaction("USER " + UserID);
        bool accepted = PassesReplyTest(reply, ReplyTest::Containment);
        if (accepted) {
            reply = Transaction("PASS " + Password);
            accepted = PassesReplyTest(reply, ReplyTest::Containment);
        }
        if (accepted)
            return;
        if (attempt == 1 || !OnAuthenticationFailed)
            RaiseLogInRefusal(reply);
        bool handled = false;
        OnAuthenticationFailed(handled);
        if (!handled)
            RaiseLogInRefusal(reply);
    }
}

void TPop3Client::RaiseLogInRefusal(const std::string& reply) const {
    // The wait a refusal by LOGIN-DELAY asks for: what the server said in its
    // capabilities, or what it said at an earlier log-in.
    RaiseReply(reply, Pop3Step::LogIn, kAuthenticationFailed,
               capabilities_.loginDelay ? capabilities_.loginDelay : RememberedLoginDelay);
}

void TPop3Client::Disconnect() {
    try {
        SettlePipeline();
    } catch (const ESockError&) {
        // The replies sent ahead cannot be read, so a QUIT's reply could not be told
        // from them. Only summaries were asked for: nothing is lost by closing.
        ResetPipeline();
        TSocketTransport::Disconnect();
        ReceiveBuffer.Clear();
        return;
    }
    std::string reply;
    try {
        reply = Transaction("QUIT");
    } catch (...) {
        TSocketTransport::Disconnect();
        throw;
    }
    TSocketTransport::Disconnect();
    RequirePassing(reply, ReplyTest::Containment, Pop3Step::Quit);
}

void TPop3Client::RetrieveSummary(std::int32_t n) {
    if (busy_)
        return;
    BusyScope busy(*this);
    RequireConnected();
    if (OnRetrieveStart)
        OnRetrieveStart();
    if (Pipelined(n))
        return RetrievePipelined(n);
    // Out of the announced order: replies to commands sent ahead come first.
    SettlePipeline();

    // C: TOP 3 0
    // S: +OK
    // S: (header lines, the empty line) .
    RequirePassing(Transaction("TOP " + std::to_string(n) + " 0"), ReplyTest::Containment,
                   Pop3Step::Top);
    ReadHeaderLines();

    // C: LIST 3
    // S: +OK 3 1520
    Summary.Bytes = SizeFromListReply(Transaction("LIST " + std::to_string(n)), n);

    ShowStatus(1, "Summary Retrieved");
    if (OnRetrieveEnd)
        OnRetrieveEnd();
}

void TPop3Client::PlanSummaries(std::int32_t first, std::int32_t last) {
    if (busy_)
        return;
    BusyScope busy(*this);
    RequireConnected();
    SettlePipeline();
    if (!capabilitiesAfterLogIn_) {
        AskCapabilities();
        capabilitiesAfterLogIn_ = true;
    }
    if (capabilities_.pipelining && pipelineWindow_ > 0 && first >= 1 && last > first) {
        planLast_ = last;
        nextToRead_ = first;
        nextToSend_ = first;
    }
}

void TPop3Client::RetrieveCapabilities() {
    if (busy_)
        return;
    BusyScope busy(*this);
    RequireConnected();
    SettlePipeline();
    AskCapabilities();
    capabilitiesAfterLogIn_ = true;
}

void TPop3Client::AskCapabilities() {
    capabilities_ = {};
    // C: CAPA
    // S: +OK
    // S: TOP
    // S: PIPELINING
    // S: LOGIN-DELAY 900
    // S: EXPIRE 0
    // S: .
    if (!PassesReplyTest(Transaction("CAPA"), ReplyTest::Containment))
        return; // no capabilities: one command at a time
    ReadListing([this](const ListingLine& line) {
        capabilities_.Take(line.text);
        return true;
    });
}

bool TPop3Client::Pipelined(std::int32_t n) const {
    return planLast_ > 0 && !pipelineLost_ && owed_ == Owed::TopReply && n == nextToRead_ &&
           n <= planLast_;
}

void TPop3Client::ResetPipeline() {
    planLast_ = 0;
    nextToRead_ = 0;
    nextToSend_ = 0;
    owed_ = Owed::TopReply;
    pipelineLost_ = false;
}

void TPop3Client::SettlePipeline() {
    if (RepliesOwed()) {
        BusyScope busy(*this);
        if (pipelineLost_ || !DrainPipeline())
            throw ESockError("The replies to commands sent ahead could not be read",
                             TransportCause(TransportFailure::RepliesAheadLost));
    }
    ResetPipeline();
}

bool TPop3Client::DrainPipeline() {
    // The read time-out bounds the whole drain, not only each silence: the replies
    // owed may be many, or a server may keep a line going without end.
    const QDeadlineTimer deadline =
        ReadTimeout() > 0 ? QDeadlineTimer(ReadTimeout()) : QDeadlineTimer(QDeadlineTimer::Forever);
    try {
        while (RepliesOwed()) {
            pipelineLost_ = true;
            switch (owed_) {
            case Owed::TopReply:
                owed_ = PassesReplyTest(ReadLnBefore(deadline), ReplyTest::Containment)
                            ? Owed::HeaderLines
                            : Owed::ListReply;
                break;
            case Owed::HeaderLines:
                ReadListing(nullptr, deadline);
                owed_ = Owed::ListReply;
                break;
            case Owed::ListReply:
                ReadLnBefore(deadline);
                owed_ = Owed::TopReply;
                ++nextToRead_;
                break;
            }
            pipelineLost_ = false;
        }
    } catch (const ESockError&) {
        return false;
    }
    return true;
}

void TPop3Client::RetrievePipelined(std::int32_t n) {
    // Keep the window of commands in flight ahead of the one read now full: it is topped
    // up each time a quarter of it has been read, so that the server never runs out of
    // commands on a slow link, and the commands still go out in a few large writes
    // rather than one small write per message.
    std::string ahead;
    const bool topUp = nextToSend_ - n <= pipelineWindow_ - std::max(1, pipelineWindow_ / 4);
    while (topUp && nextToSend_ <= planLast_ && nextToSend_ < n + pipelineWindow_ &&
           ahead.size() < 60000) {
        ahead += "TOP " + std::to_string(nextToSend_) + " 0\r\nLIST " +
                 std::to_string(nextToSend_) + "\r\n";
        ++nextToSend_;
    }
    if (!ahead.empty()) {
        try {
            SendBuffer(ahead.data(), ahead.size());
        } catch (const EAbortError&) {
            throw;
        } catch (const ESockError&) {
            // The server may have closed after replies that are still unread; they
            // come first, and the read then fails where one command at a time would.
        }
    }

    // A read that fails part-way loses the place in the replies in flight; a reply
    // that is read whole, even a refusal, keeps it.
    pipelineLost_ = true;
    const std::string reply = ReadReply();
    if (!PassesReplyTest(reply, ReplyTest::Containment)) {
        owed_ = Owed::ListReply;
        pipelineLost_ = false;
        RaiseReply(reply, Pop3Step::Top);
    }
    ReadHeaderLines();
    const std::string list = ReadReply();
    owed_ = Owed::TopReply;
    ++nextToRead_;
    pipelineLost_ = false;
    Summary.Bytes = SizeFromListReply(list, n);

    ShowStatus(1, "Summary Retrieved");
    if (OnRetrieveEnd)
        OnRetrieveEnd();
}

void TPop3Client::ReadListing(const ListingSink& take, const QDeadlineTimer& deadline) {
    bool taking = static_cast<bool>(take);
    for (;;) {
        const std::string line = ReadLnBefore(deadline);
        const std::string_view text = WithoutLineEnd(line);
        if (text == ".")
            return;
        if (taking)
            taking = take({text, line});
    }
}

void TPop3Client::ReadHeaderLines() {
    Summary.Header.clear();
    Summary.Subject.clear();
    Summary.From.clear();
    Summary.MessageId.clear();
    // Lines are kept in order while they fit the bound, with room left for the "."
    // that always ends Header; from the first line that does not fit, the rest is
    // read to the "." and dropped, and the fields come from the kept lines only.
    std::size_t kept = KeptLineCost(".");
    ReadListing([this, &kept](const ListingLine& line) {
        const std::size_t cost = KeptLineCost(line.text);
        if (cost > maxHeaderBytes_ || kept > maxHeaderBytes_ - cost)
            return false;
        kept += cost;
        TakeSummaryField(Summary, line.received);
        Summary.Header.emplace_back(line.text);
        return true;
    });
    Summary.Header.emplace_back(".");
}

void TPop3Client::DeleteMessage(std::int32_t n) {
    if (busy_)
        return;
    {
        BusyScope busy(*this);
        RequireConnected();
        SettlePipeline();
        // C: DELE 3
        // S: +OK message 3 deleted
        const std::string reply = Transaction("DELE " + std::to_string(n));
        if (!PassesReplyTest(reply, ReplyTest::Exact)) {
            if (OnFailure)
                OnFailure();
            RaiseReply(reply, Pop3Step::Dele);
        }
    }
    if (OnSuccess)
        OnSuccess();
}

void TPop3Client::RetrieveUniqueIds() {
    if (busy_)
        return;
    BusyScope busy(*this);
    RequireConnected();
    SettlePipeline();
    uniqueIds_.clear();
    hasUniqueIds_ = false;
    // C: UIDL
    // S: +OK
    // S: 1 whqtswO00WBw418f9t5JxYwZ
    // S: .
    if (!PassesReplyTest(Transaction("UIDL"), ReplyTest::Containment))
        return; // no UIDL on this server: no error
    // Bounded by the count, not by the listing's size: each message at most once,
    // each id at most its 70 characters.
    std::vector<UniqueId> ids;
    std::int32_t highest = 0;
    bool ascending = true;
    // The first malformed line; the listing is still read to its end, so that the
    // next reply is the next command's.
    std::optional<std::string> malformed;
    ReadListing([&](const ListingLine& line) {
        std::optional<UniqueId> id = ParseUniqueIdLine(line.text, MessageCount);
        if (!id || ids.size() >= static_cast<std::size_t>(MessageCount)) {
            malformed = std::string(line.received);
            ids.clear();
            return false;
        }
        ascending = ascending && id->number > highest;
        highest = std::max(highest, id->number);
        ids.push_back(std::move(*id));
        return true;
    });
    if (malformed)
        throw Exception(*malformed, MalformedReplyCause(*malformed));
    if (!ascending) {
        // Servers list in order as a rule; otherwise look for a message named twice.
        std::vector<std::int32_t> numbers;
        numbers.reserve(ids.size());
        for (const UniqueId& id : ids)
            numbers.push_back(id.number);
        std::sort(numbers.begin(), numbers.end());
        const auto twice = std::adjacent_find(numbers.begin(), numbers.end());
        if (twice != numbers.end())
            throw Exception("The unique-id listing names message " + std::to_string(*twice) +
                                " twice",
                            MalformedReplyCause({}));
    }
    uniqueIds_ = std::move(ids);
    hasUniqueIds_ = true;
}

std::optional<std::int32_t> TPop3Client::MessageSize(std::int32_t n) {
    SettlePipeline();
    // C: LIST 3
    // S: +OK 3 1520
    const std::string reply = Transaction("LIST " + std::to_string(n));
    if (!PassesReplyTest(reply, ReplyTest::Containment))
        return std::nullopt;
    return SizeFromListReply(reply, n);
}

void TPop3Client::AbortOperation() {
    if (Canceled() || !Connected())
        return;
    if (busy_) {
        Cancel();
        return;
    }
    TSocketTransport::Disconnect();
    ReceiveBuffer.Clear();
}
