#include "net/pop3_client.h"

#include "net/extract_field.h"
#include "net/sock_error.h"
#include "net/tls_error.h"
#include "platform/exception.h"
#include "platform/integer_text.h"
#include "platform/text_util.h"

#include <algorithm>
#include <string_view>

namespace {

const char kAuthenticationFailed[] = "Authentication failed";

std::string_view WithoutLineEnd(std::string_view line) {
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
    }
    return line;
}

bool BeginsWith(std::string_view line, std::string_view prefix) {
    return line.substr(0, prefix.size()) == prefix;
}

// The rest of a header line after its prefix, without the line end that is there.
std::string FieldValue(std::string_view line, std::size_t prefix_length) {
    const std::string_view bare = WithoutLineEnd(line);
    return bare.size() > prefix_length ? std::string(bare.substr(prefix_length)) : std::string();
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

std::string TPop3Client::ReplyWord(const std::string& reply, std::int32_t n) {
    return ExtractField(reply, ' ', n);
}

bool TPop3Client::PassesContainmentTest(const std::string& reply) {
    return ReplyWord(reply, 1).find("+OK") != std::string::npos;
}

bool TPop3Client::PassesExactTest(const std::string& reply) {
    return WithoutLineEnd(ReplyWord(reply, 1)) == "+OK";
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
    capabilitiesAsked_ = false;
    serverPipelines_ = false;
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
            const std::string greeting = ReadLn();
            if (!PassesContainmentTest(greeting))
                throw Exception(greeting);
            if (TlsMode() == TTlsMode::StartTls)
                NegotiateStls();
            LogIn();
            loggedIn = true;
            // C: STAT
            // S: +OK 2 320
            const std::string reply = Transaction("STAT");
            if (!PassesContainmentTest(reply))
                throw Exception(reply);
            MessageCount = TryParseInteger(ReplyWord(reply, 2)).value_or(0);
        } catch (const ETlsError&) {
            // Nothing more goes over a connection whose protection failed, not even QUIT.
            if (Connected())
                TSocketTransport::Disconnect();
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
    if (!PassesExactTest(reply))
        throw ETlsError("The server offers no TLS (it refused STLS): " +
                        std::string(WithoutLineEnd(reply)));
    // What came after the "+OK" in clear text was not protected: it is dropped.
    ReceiveBuffer.Clear();
    StartTls();
}

void TPop3Client::LogIn() {
    // At most two attempts; OnAuthenticationFailed decides whether a second follows.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool accepted = PassesContainmentTest(Transaction("USER " + UserID));
        if (accepted)
            accepted = PassesContainmentTest(Transaction("PASS " + Password));
        if (accepted)
            return;
        if (attempt == 1 || !OnAuthenticationFailed)
            throw Exception(kAuthenticationFailed);
        bool handled = false;
        OnAuthenticationFailed(handled);
        if (!handled)
            throw Exception(kAuthenticationFailed);
    }
}

void TPop3Client::Disconnect() {
    if (pipelineBroken_ || nextToSend_ > nextToRead_) {
        // Replies to commands sent ahead are still on their way; a QUIT's reply could
        // not be told from them. Only summaries were asked for, so nothing is lost by
        // closing without QUIT.
        ResetPipeline();
        TSocketTransport::Disconnect();
        ReceiveBuffer.Clear();
        return;
    }
    ResetPipeline();
    std::string reply;
    try {
        reply = Transaction("QUIT");
    } catch (...) {
        TSocketTransport::Disconnect();
        throw;
    }
    TSocketTransport::Disconnect();
    if (!PassesContainmentTest(reply))
        throw Exception(reply);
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
    if (pipelineBroken_ || nextToSend_ > nextToRead_) {
        // Replies to commands sent ahead would be taken for this message's.
        pipelineBroken_ = true;
        throw ESockError("Summary asked for out of the announced order");
    }

    // C: TOP 3 0
    // S: +OK
    // S: (header lines, the empty line) .
    const std::string reply = Transaction("TOP " + std::to_string(n) + " 0");
    if (!PassesContainmentTest(reply))
        throw Exception(reply);
    ReadHeaderLines();

    // C: LIST 3
    // S: +OK 3 1520
    const std::string list = Transaction("LIST " + std::to_string(n));
    Summary.Bytes = ParseInteger(Trim(ReplyWord(list, 3)));

    ShowStatus(1, "Summary Retrieved");
    if (OnRetrieveEnd)
        OnRetrieveEnd();
}

void TPop3Client::PlanSummaries(std::int32_t first, std::int32_t last) {
    if (busy_)
        return;
    BusyScope busy(*this);
    RequireConnected();
    if (!capabilitiesAsked_)
        AskCapabilities();
    ResetPipeline();
    if (serverPipelines_ && pipelineWindow_ > 0 && first >= 1 && last > first) {
        planLast_ = last;
        nextToRead_ = first;
        nextToSend_ = first;
    }
}

void TPop3Client::AskCapabilities() {
    capabilitiesAsked_ = true;
    // C: CAPA
    // S: +OK
    // S: TOP
    // S: PIPELINING
    // S: .
    const std::string reply = Transaction("CAPA");
    if (!PassesContainmentTest(reply))
        return; // no capabilities: one command at a time
    std::size_t total = 0;
    for (;;) {
        const std::string line = ReadLn();
        total += line.size();
        if (total > maxHeaderBytes_)
            throw ESockError("Capability listing too large");
        const std::string_view bare = WithoutLineEnd(line);
        if (bare == ".")
            return;
        std::string word(bare.substr(0, bare.find(' ')));
        for (char& c : word)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        if (word == "PIPELINING")
            serverPipelines_ = true;
    }
}

bool TPop3Client::Pipelined(std::int32_t n) const {
    return planLast_ > 0 && !pipelineBroken_ && n == nextToRead_ && n <= planLast_;
}

void TPop3Client::ResetPipeline() {
    planLast_ = 0;
    nextToRead_ = 0;
    nextToSend_ = 0;
    pipelineBroken_ = false;
}

void TPop3Client::RetrievePipelined(std::int32_t n) {
    // Keep the commands of the next messages in flight ahead of the one read now,
    // topping the window up once half of it has been read, so the commands go out in
    // a few large writes rather than one small write per message.
    std::string ahead;
    const bool topUp = nextToSend_ - n < std::max(1, pipelineWindow_ / 2);
    while (topUp && nextToSend_ <= planLast_ && nextToSend_ < n + pipelineWindow_ &&
           ahead.size() < 60000) {
        ahead += "TOP " + std::to_string(nextToSend_) + " 0\r\nLIST " +
                 std::to_string(nextToSend_) + "\r\n";
        ++nextToSend_;
    }
    // Any failure below leaves replies in flight that can no longer be matched.
    pipelineBroken_ = true;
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

    const std::string reply = ReadReply();
    if (!PassesContainmentTest(reply))
        throw Exception(reply);
    ReadHeaderLines();
    const std::string list = ReadReply();
    Summary.Bytes = ParseInteger(Trim(ReplyWord(list, 3)));
    pipelineBroken_ = false;
    ++nextToRead_;

    ShowStatus(1, "Summary Retrieved");
    if (OnRetrieveEnd)
        OnRetrieveEnd();
}

void TPop3Client::ReadHeaderLines() {
    Summary.Header.clear();
    Summary.Subject.clear();
    Summary.From.clear();
    Summary.MessageId.clear();
    std::size_t total = 0;
    for (;;) {
        const std::string line = ReadLn();
        total += line.size();
        if (total > maxHeaderBytes_)
            throw ESockError("Message header too large");
        // The last occurrence wins; folded lines are not joined, ".." is not unstuffed.
        if (BeginsWith(line, "Subject:"))
            Summary.Subject = FieldValue(line, 8);
        if (BeginsWith(line, "From:"))
            Summary.From = FieldValue(line, 5);
        if (BeginsWith(line, "Message-ID:"))
            Summary.MessageId = line.size() > 12 ? line.substr(12, 256) : std::string();
        Summary.Header.emplace_back(WithoutLineEnd(line));
        if (Summary.Header.back() == ".")
            return;
    }
}

void TPop3Client::DeleteMessage(std::int32_t n) {
    if (busy_)
        return;
    {
        BusyScope busy(*this);
        RequireConnected();
        // C: DELE 3
        // S: +OK message 3 deleted
        const std::string reply = Transaction("DELE " + std::to_string(n));
        if (!PassesExactTest(reply)) {
            if (OnFailure)
                OnFailure();
            throw Exception(reply);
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
    uniqueIds_.clear();
    hasUniqueIds_ = false;
    // C: UIDL
    // S: +OK
    // S: 1 whqtswO00WBw418f9t5JxYwZ
    // S: .
    const std::string reply = Transaction("UIDL");
    if (!PassesContainmentTest(reply))
        return; // no UIDL on this server: no error
    std::size_t total = 0;
    for (;;) {
        const std::string line = ReadLn();
        total += line.size();
        if (total > maxHeaderBytes_ * 4)
            throw ESockError("Unique-id listing too large");
        const std::string_view bare = WithoutLineEnd(line);
        if (bare == ".")
            break;
        const std::size_t blank = bare.find(' ');
        const auto number = TryParseInteger(bare.substr(0, blank));
        if (!number || blank == std::string_view::npos)
            throw Exception(line);
        uniqueIds_.push_back({*number, std::string(bare.substr(blank + 1))});
    }
    hasUniqueIds_ = true;
}

std::optional<std::int32_t> TPop3Client::MessageSize(std::int32_t n) {
    const std::string reply = Transaction("LIST " + std::to_string(n));
    if (!PassesContainmentTest(reply))
        return std::nullopt;
    return ParseInteger(Trim(ReplyWord(reply, 3)));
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
