#include "net/pop3_client.h"

#include "net/failure_cause.h"
#include "net/login_failure.h"
#include "net/sasl_error.h"
#include "net/sasl_oauth.h"
#include "net/sasl_plain.h"
#include "net/sasl_prep.h"
#include "net/sasl_scram.h"
#include "net/sock_error.h"
#include "net/tls_error.h"
#include "platform/exception.h"
#include "platform/integer_text.h"
#include "platform/text_util.h"

#include <QByteArray>

#include <openssl/crypto.h>

#include <algorithm>

namespace {

const char kAuthenticationFailed[] = "Authentication failed";
// What a line kept in Header counts against its bound: its bytes with CR LF, and
// at least the room of its entry in the list, so that a header of very short
// lines stays within the bound too.
std::size_t KeptLineCost(std::string_view bare) {
    return std::max(bare.size() + 2, sizeof(std::string));
}

// RFC 5034: an AUTH command, CR LF included, of at most 255 octets; a longer initial
// response goes after an empty challenge instead.
constexpr std::size_t kMaxAuthCommand = 255;

// A SASL continuation: "+", a blank and base64 (RFC 5034), or "+" alone for an empty
// challenge. "+OK" is no continuation.
bool IsContinuation(const std::string& reply) {
    const std::string_view text = WithoutLineEnd(reply);
    return text == "+" || text.starts_with("+ ");
}

// The bytes of a continuation's challenge, or nothing when its base64 is malformed.
std::optional<std::string> Challenge(const std::string& reply) {
    std::string_view text = WithoutLineEnd(reply).substr(1);
    if (text.starts_with(' '))
        text.remove_prefix(1);
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        QByteArray(text.data(), qsizetype(text.size())), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded.toStdString();
}

std::string Base64(std::string_view bytes) {
    return QByteArray(bytes.data(), qsizetype(bytes.size())).toBase64().toStdString();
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
    capabilities_ = {};
    usedMechanism_ = authMechanism_;
    capabilitiesAfterLogIn_ = false;
    heldUniqueIds_ = HeldUniqueIds::None;
    heldUniqueIdsFailure_ = nullptr;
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
        std::string greeting;
        try {
            greeting = ReadLn();
        } catch (...) {
            // No greeting, no session: a QUIT would only wait for the silence again.
            TSocketTransport::Disconnect();
            ReceiveBuffer.Clear();
            throw;
        }
        try {
            RequirePassing(greeting, ReplyTest::Containment, Pop3Step::Greeting);
            if (TlsMode() == TTlsMode::StartTls)
                NegotiateStls();
            // Asked after STLS: what a server said in clear text does not count (RFC 2595).
            const bool askedBefore = authMechanism_ != TAuthMechanism::UserPass &&
                                     authMechanism_ != TAuthMechanism::Apop;
            if (askedBefore)
                AskCapabilities();
            std::optional<std::string> stat;
            if (FlightPossible())
                stat = LogInFlight();
            else
                LogIn(greeting);
            loggedIn = true;
            // C: STAT
            // S: +OK 2 320
            const std::string reply = stat ? *stat : Transaction("STAT");
            RequirePassing(reply, ReplyTest::Containment, Pop3Step::Stat);
            MessageCount = TryParseInteger(ReplyWord(reply, 2)).value_or(0);
            // A server that refused CAPA before the log-in is not asked again.
            capabilitiesAfterLogIn_ = stat.has_value() || (askedBefore && !capabilities_.listed);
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

void TPop3Client::LogIn(const std::string& greeting) {
    const std::optional<std::string> timestamp = ApopTimestamp(greeting);
    usedMechanism_ = ChooseMechanism(authMechanism_, capabilities_, TlsMode() != TTlsMode::None,
                                     timestamp.has_value());
    switch (usedMechanism_) {
    case TAuthMechanism::Apop:
        return LogInApop(*timestamp);
    case TAuthMechanism::Plain:
        return LogInPlain();
    case TAuthMechanism::ScramSha256:
        return LogInScramSha256();
    case TAuthMechanism::OAuth2:
        return LogInOAuth();
    case TAuthMechanism::Best:
    case TAuthMechanism::UserPass:
        break;
    }
    LogInUserPass();
}

bool TPop3Client::FlightPossible() const {
    // The second attempt that OnAuthenticationFailed may ask for needs the first one's
    // answer before anything more is sent.
    if (!capabilities_.pipelining || pipelineWindow_ <= 0 || !uniqueIdsWithLogIn_ ||
        OnAuthenticationFailed)
        return false;
    if (authMechanism_ != TAuthMechanism::Best && authMechanism_ != TAuthMechanism::UserPass)
        return false;
    return ChooseMechanism(authMechanism_, capabilities_, TlsMode() != TTlsMode::None, false) ==
           TAuthMechanism::UserPass;
}

std::string TPop3Client::LogInFlight() {
    usedMechanism_ = TAuthMechanism::UserPass;
    // On a server that pipelines (RFC 2449), the log-in and what follows it go out in
    // one write, and the replies are read in order:
    // C: USER alice
    // C: PASS secret
    // C: STAT
    // C: UIDL
    // C: CAPA
    // S: +OK
    // S: +OK Logged in.
    // S: +OK 2 320
    // S: +OK (the unique-id listing) .
    // S: +OK (the capabilities for this user) .
    const std::string flight =
        "USER " + UserID + "\r\nPASS " + Password + "\r\nSTAT\r\nUIDL\r\nCAPA\r\n";
    SendBuffer(flight.data(), flight.size());
    std::string refusal = ReadLn();
    const std::string pass = ReadLn();
    if (PassesReplyTest(refusal, ReplyTest::Containment))
        refusal = PassesReplyTest(pass, ReplyTest::Containment) ? std::string() : pass;
    if (!refusal.empty()) {
        // The rest of the replies, so that QUIT's is the next one; a server that closed
        // after the refusal is told by the refusal all the same.
        try {
            ReadLn();
            for (int multiLine = 0; multiLine < 2; ++multiLine) {
                if (PassesReplyTest(ReadLn(), ReplyTest::Containment))
                    ReadListing(nullptr);
            }
        } catch (const ESockError&) {
        }
        RaiseLogInRefusal(refusal);
    }
    const std::string stat = ReadLn();
    MessageCount = PassesReplyTest(stat, ReplyTest::Containment)
                       ? TryParseInteger(ReplyWord(stat, 2)).value_or(0)
                       : 0;
    // A malformed listing fails the operation that asks for it, not the log-in.
    try {
        TakeUniqueIds(ReadLn());
    } catch (const EAbortError&) {
        throw;
    } catch (const ESockError&) {
        throw;
    } catch (const Exception&) {
        heldUniqueIdsFailure_ = std::current_exception();
    }
    heldUniqueIds_ = HeldUniqueIds::Held;
    const std::string capa = ReadLn();
    // A refusal here (there was a listing before the log-in) keeps what that said.
    if (PassesReplyTest(capa, ReplyTest::Containment))
        TakeCapabilities(capa);
    return stat;
}

void TPop3Client::LogInUserPass() {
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

std::optional<std::int32_t> TPop3Client::KnownLoginDelay() const {
    // What the server said in its capabilities, or what it said at an earlier log-in.
    return capabilities_.loginDelay ? capabilities_.loginDelay : RememberedLoginDelay;
}

void TPop3Client::RaiseLogInRefusal(const std::string& reply) const {
    RaiseReply(reply, Pop3Step::LogIn, kAuthenticationFailed, KnownLoginDelay());
}

void TPop3Client::RefuseLogIn(std::string_view mechanism, std::string_view reply) const {
    FailLogIn(LoginFailure::Refused, mechanism, reply, KnownLoginDelay());
}

void TPop3Client::LogInApop(const std::string& timestamp) {
    // C: APOP alice c4c9334bac560ecc979e58001b3e22fb
    // S: +OK maildrop has 1 message
    // The password's bytes go into the digest as the settings hold them.
    const std::string reply = Transaction("APOP " + UserID + " " + ApopDigest(timestamp, Password));
    if (!PassesReplyTest(reply, ReplyTest::Containment))
        RefuseLogIn(MechanismName(TAuthMechanism::Apop), reply);
}

void TPop3Client::LogInPlain() {
    const std::string_view name = MechanismName(TAuthMechanism::Plain);
    std::string initial;
    try {
        initial = PlainInitialResponse(UserID, Password);
    } catch (const ESaslError&) {
        FailLogIn(LoginFailure::CannotEncode, name);
    }
    // C: AUTH PLAIN AGFsaWNlAHNlY3JldA==
    // S: +OK Logged in.
    const std::string reply = StartSasl("PLAIN", initial);
    if (IsContinuation(reply)) {
        // PLAIN is one message; a challenge after it is no part of the mechanism.
        CancelSasl();
        FailLogIn(LoginFailure::Malformed, name, reply);
    }
    if (!PassesReplyTest(reply, ReplyTest::Containment))
        RefuseLogIn(name, reply);
}

void TPop3Client::LogInScramSha256() {
    const std::string_view name = MechanismName(TAuthMechanism::ScramSha256);
    ScramSha256Client scram;
    std::string first;
    try {
        first = scram.ClientFirst(UserID);
        // The password is prepared only in the second step; a password SASLprep
        // refuses fails here, before the exchange begins.
        std::string prepared = SaslPrepSjis(Password, SaslField::Password);
        OPENSSL_cleanse(prepared.data(), prepared.size());
    } catch (const ESaslError&) {
        FailLogIn(LoginFailure::CannotEncode, name);
    }

    // C: AUTH SCRAM-SHA-256 biwsbj1hbGljZSxyPS4uLg==
    // S: + cj0uLi4scz0uLi4saT00MDk2
    std::string reply = StartSasl("SCRAM-SHA-256", Base64(first));
    if (!IsContinuation(reply)) {
        if (PassesReplyTest(reply, ReplyTest::Containment))
            FailLogIn(LoginFailure::Malformed, name, reply);
        RefuseLogIn(name, reply);
    }
    std::optional<std::string> challenge = Challenge(reply);
    std::string final;
    if (challenge) {
        try {
            final = scram.ClientFinal(*challenge, Password);
        } catch (const ESaslError&) {
            challenge.reset();
        }
    }
    if (!challenge) {
        CancelSasl();
        FailLogIn(LoginFailure::Malformed, name);
    }

    // C: Yz1iaXdzLHI9Li4uLHA9Li4u
    // S: + dj0uLi4=
    reply = Transaction(Base64(final));
    if (!IsContinuation(reply)) {
        // An acceptance without the server's signature proves nothing of the server;
        // the log-in fails all the same (the failure path logs out).
        if (PassesReplyTest(reply, ReplyTest::Containment))
            FailLogIn(LoginFailure::ServerNotProven, name, reply);
        RefuseLogIn(name, reply);
    }
    challenge = Challenge(reply);
    bool proven = false;
    std::string serverError;
    if (challenge) {
        try {
            proven = scram.VerifyServerFinal(*challenge);
        } catch (const ESaslError&) {
            // e=: the server's own refusal, in its words.
            serverError = *challenge;
        }
    }
    if (!proven) {
        CancelSasl();
        if (!serverError.empty())
            RefuseLogIn(name, serverError);
        FailLogIn(challenge ? LoginFailure::ServerNotProven : LoginFailure::Malformed, name);
    }
    // POP3 carries no data with its success: the server's last message came as a
    // challenge, answered with an empty response.
    // C:
    // S: +OK Logged in.
    reply = Transaction("");
    if (!PassesReplyTest(reply, ReplyTest::Containment))
        RefuseLogIn(name, reply);
}

void TPop3Client::LogInOAuth() {
    const bool bearer = capabilities_.saslOAuthBearer;
    const std::string_view name = OAuthSaslName(capabilities_);
    std::string initial;
    try {
        initial = bearer ? OAuthBearerInitialResponse(UserID, Password)
                         : XOAuth2InitialResponse(UserID, Password);
    } catch (const ESaslError&) {
        FailLogIn(LoginFailure::CannotEncode, name);
    }
    // C: AUTH OAUTHBEARER bixhPWFsaWNlLAFhdXRoPUJlYXJlciAuLi4BAQ==
    // S: +OK Logged in.
    std::string reply = StartSasl(name, Base64(initial));
    if (IsContinuation(reply)) {
        // A refused token: the challenge says why, and the exchange must be ended by
        // the client's empty response before the server answers.
        // S: + eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIn0=
        // C: AQ==
        // S: -ERR [AUTH] Authentication failed.
        const std::optional<std::string> challenge = Challenge(reply);
        const std::string status =
            challenge ? OAuthErrorStatus(*challenge).value_or(std::string()) : std::string();
        const std::string answer = OAuthErrorAnswer(bearer);
        reply = Transaction(answer.empty() ? std::string() : Base64(answer));
        if (IsContinuation(reply))
            CancelSasl();
        FailTokenRefused(name, status, IsContinuation(reply) ? std::string() : reply);
    }
    if (!PassesReplyTest(reply, ReplyTest::Containment))
        FailTokenRefused(name, {}, reply);
}

std::string TPop3Client::StartSasl(std::string_view mechanism, const std::string& initialResponse) {
    const std::string command = "AUTH " + std::string(mechanism);
    if (command.size() + 1 + initialResponse.size() + 2 <= kMaxAuthCommand)
        return Transaction(command + " " + initialResponse);
    // C: AUTH SCRAM-SHA-256
    // S: +
    // C: <initial response>
    const std::string reply = Transaction(command);
    if (!IsContinuation(reply))
        return reply;
    if (const auto challenge = Challenge(reply); !challenge || !challenge->empty()) {
        CancelSasl();
        FailLogIn(LoginFailure::Malformed, MechanismName(usedMechanism_), reply);
    }
    return Transaction(initialResponse);
}

void TPop3Client::CancelSasl() {
    // C: *
    // S: -ERR Authentication aborted
    (void)Transaction("*");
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
    // Connected, nothing owed, and the capabilities after the log-in known.
    RetrieveCapabilities();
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
    if (!capabilitiesAfterLogIn_)
        AskCapabilitiesAfterLogIn();
}

void TPop3Client::AskCapabilitiesAfterLogIn() {
    capabilitiesAfterLogIn_ = true;
    AskCapabilities();
}

void TPop3Client::AskCapabilities() {
    // C: CAPA
    // S: +OK
    // S: TOP
    // S: PIPELINING
    // S: LOGIN-DELAY 900
    // S: EXPIRE 0
    // S: .
    TakeCapabilities(Transaction("CAPA"));
}

void TPop3Client::TakeCapabilities(const std::string& reply) {
    capabilities_ = {};
    if (!PassesReplyTest(reply, ReplyTest::Containment))
        return; // no capabilities: one command at a time, USER/PASS for the best log-in
    capabilities_.listed = true;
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
    // The listing the log-in's flight brought, once.
    if (std::exchange(heldUniqueIds_, HeldUniqueIds::Taken) == HeldUniqueIds::Held) {
        if (heldUniqueIdsFailure_)
            std::rethrow_exception(std::exchange(heldUniqueIdsFailure_, nullptr));
        return;
    }
    // C: UIDL
    // S: +OK
    // S: 1 whqtswO00WBw418f9t5JxYwZ
    // S: .
    TakeUniqueIds(Transaction("UIDL"));
}

void TPop3Client::TakeUniqueIds(const std::string& reply) {
    uniqueIds_.clear();
    hasUniqueIds_ = false;
    if (!PassesReplyTest(reply, ReplyTest::Containment))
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

std::optional<TMessageTop> TPop3Client::RetrieveTop(std::int32_t n, std::int32_t lines,
                                                    std::size_t maxBytes) {
    if (busy_)
        return std::nullopt;
    BusyScope busy(*this);
    RequireConnected();
    SettlePipeline();
    // C: TOP 3 200
    // S: +OK
    // S: (header lines, the empty line, up to 200 body lines) .
    RequirePassing(Transaction("TOP " + std::to_string(n) + " " + std::to_string(lines)),
                   ReplyTest::Containment);
    TMessageTop top;
    bool inBody = false;
    ReadListing([&](const ListingLine& line) {
        std::string_view text = line.text;
        // RFC 1939: a line that begins with "." has one more "." put before it.
        if (text.starts_with('.'))
            text.remove_prefix(1);
        const bool bodyLine = inBody;
        if ((bodyLine && top.BodyLines >= lines) || text.size() + 2 > maxBytes - top.Text.size()) {
            top.Cut = true;
            return false;
        }
        top.Text.append(text);
        top.Text.append("\r\n");
        if (bodyLine)
            ++top.BodyLines;
        inBody = inBody || text.empty();
        // The transport keeps this much of a line; a line of this length may have
        // been longer.
        if (line.text.size() >= MaxLineLength())
            top.Cut = true;
        return true;
    });
    return top;
}
