#pragma once

#include "net/login_mechanism.h"
#include "net/pop3_reply.h"
#include "net/pop3_summary.h"
#include "net/socket_transport.h"

#include <QDeadlineTimer>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The start of one message as "TOP n lines" gave it (RFC 1939): the header, the
// empty line and the first body lines, dot-stuffing undone, each line ended by CR LF.
struct TMessageTop {
    std::string Text;
    // Body lines kept in Text.
    std::int32_t BodyLines = 0;
    // Part of what came is not in Text: the byte bound stopped the keeping, a line was
    // as long as the transport keeps (and may have been longer), or the server sent
    // more body lines than asked for. Otherwise Text is the reply, byte for byte.
    bool Cut = false;
};

// A POP3 client (RFC 1939) on the socket transport: log-in with the message count,
// the header summary of one message (TOP n 0 and LIST n), the start of one message
// (TOP n lines), the unique-id listing (UIDL), deletion (DELE) and log-out (QUIT).
// It never asks for a whole message (RETR). Texts are bytes (Shift_JIS).
//
// The log-in is USER/PASS, APOP, or SASL (RFC 5034) with PLAIN, SCRAM-SHA-256, or an
// OAuth 2.0 access token (OAUTHBEARER or XOAUTH2; Password then holds the token), as
// AuthMechanism() says (login_mechanism.h).
//
// Failures leave as exceptions: the transport's, Exception with the server's reply
// line (line end included) or "Authentication failed", and EConvertError for a size
// that is not a number; each carries its cause (failure_cause.h, login_failure.h).
// While one of the client's operations waits, a nested RetrieveSummary,
// RetrieveUniqueIds or DeleteMessage returns without effect.
//
// Memory is bounded, the input is not: an over-long line is cut (the transport's
// MaxLineLength), a header beyond MaxHeaderBytes is read to its end with only its
// first lines kept, and a unique-id listing holds at most one entry per message.
// Only what is malformed fails.
class TPop3Client : public TSocketTransport {
    Q_OBJECT

public:
    // Summary.Header keeps the header lines of one message up to this many bytes;
    // the lines after are read and dropped, so a header of any size is summarised.
    static constexpr std::size_t kDefaultMaxHeaderBytes = 4 * 1024 * 1024;

    using UniqueId = Pop3UniqueId;

    explicit TPop3Client(QObject* parent = nullptr);
    ~TPop3Client() override;

    // Logs in to Host:Port with UserID and Password and reads the message count. When
    // the log-in needs to know what the server offers (Best, PLAIN, SCRAM-SHA-256),
    // the server is asked for its capabilities (CAPA) once, before the log-in, and
    // the answer serves the whole connection.
    void Connect() override;
    // QUIT, then close; the connection is closed whatever the reply.
    void Disconnect() override;
    // Fills Summary for message n.
    void RetrieveSummary(std::int32_t n);
    // Sends DELE n; only a reply whose first word is exactly "+OK" counts as done.
    void DeleteMessage(std::int32_t n);
    // Asks for the unique-id listing. A negative reply means the server has none:
    // HasUniqueIds() is then false and nothing is raised. A listing line whose
    // number is not a message number of MessageCount, or names a message a second
    // time, raises Exception with the line.
    void RetrieveUniqueIds();
    // The size of message n from "LIST n", or nothing when the server refuses the
    // number (no such message). Otherwise as SizeFromListReply.
    std::optional<std::int32_t> MessageSize(std::int32_t n);

    // Asks the server for its capabilities (CAPA) once after the log-in, unless the
    // log-in's flight did or the server refused CAPA before the log-in: what a server
    // says for the user it knows is what counts (RFC 2449), for pipelining,
    // LOGIN-DELAY and EXPIRE. A refusal is no error: the server then has none of them.
    void RetrieveCapabilities();
    // What the server said in its last CAPA on this connection (before the log-in for
    // a log-in other than USER/PASS and APOP).
    const Pop3Capabilities& Capabilities() const { return capabilities_; }

    // Sends "TOP n lines" and reads the reply to its end, keeping the lines in order
    // while they fit in `maxBytes` (CR LF counted) and `lines` body lines; from the
    // first one that does not, the rest is read and dropped. A negative reply raises
    // Exception with the line; nothing when another operation is under way.
    std::optional<TMessageTop> RetrieveTop(std::int32_t n, std::int32_t lines,
                                           std::size_t maxBytes);

    // Announces that RetrieveSummary will be asked for messages first to last, in
    // order. The capabilities are asked first as RetrieveCapabilities does; when the
    // server allows PIPELINING (RFC 2449), the TOP and LIST
    // commands of the next messages go out ahead of the replies, up to
    // PipelineWindow() messages, topped up each time a quarter of them has been read,
    // and the replies are read in order. Results and failures are those of one
    // command at a time. Whatever comes next (another command, QUIT) first reads and
    // drops the replies still owed for commands sent ahead, within ReadTimeout() in
    // all; Disconnect closes without QUIT when they cannot be read.
    void PlanSummaries(std::int32_t first, std::int32_t last);
    // Messages whose commands may be in flight at once; 0 never pipelines.
    int PipelineWindow() const { return pipelineWindow_; }
    void SetPipelineWindow(int messages) { pipelineWindow_ = messages; }
    // The server said PIPELINING in its capabilities.
    bool ServerPipelines() const { return capabilities_.pipelining; }

    // The unique-id listing is wanted right after the log-in (the next operation is
    // RetrieveUniqueIds): on a server that pipelines, UIDL then goes out with the log-in
    // and RetrieveUniqueIds takes its listing without a command of its own. Off by
    // default.
    bool UniqueIdsWithLogIn() const { return uniqueIdsWithLogIn_; }
    void SetUniqueIdsWithLogIn(bool wanted) { uniqueIdsWithLogIn_ = wanted; }

    // How Connect logs in; USER/PASS unless set.
    TAuthMechanism AuthMechanism() const { return authMechanism_; }
    void SetAuthMechanism(TAuthMechanism mechanism) { authMechanism_ = mechanism; }
    // The mechanism the last log-in used, once it was chosen.
    TAuthMechanism UsedMechanism() const { return usedMechanism_; }

    std::string UserID;
    std::string Password;
    // The seconds between log-ins the server asked for at an earlier log-in, when it
    // is not known from this connection: the wait a refusal by LOGIN-DELAY names.
    std::optional<std::int32_t> RememberedLoginDelay;
    TSummary Summary;
    std::int32_t MessageCount = 0;
    bool Busy() const { return busy_; }

    bool HasUniqueIds() const { return hasUniqueIds_; }
    const std::vector<UniqueId>& UniqueIds() const { return uniqueIds_; }

    std::size_t MaxHeaderBytes() const { return maxHeaderBytes_; }
    void SetMaxHeaderBytes(std::size_t bytes) { maxHeaderBytes_ = bytes; }

    THandlerEvent OnAuthenticationNeeded;
    THandlerEvent OnAuthenticationFailed;
    // The log-in succeeded (also when the count failed after it).
    TNotifyEvent OnConnect;
    TNotifyEvent OnRetrieveStart;
    TNotifyEvent OnRetrieveEnd;
    TNotifyEvent OnSuccess;
    TNotifyEvent OnFailure;

protected:
    void AbortOperation() override;

private:
    class BusyScope;
    // STLS after the greeting and the handshake; ETlsError when the server has none.
    void NegotiateStls();
    void LogIn(const std::string& greeting);
    void LogInUserPass();
    void LogInApop(const std::string& timestamp);
    void LogInPlain();
    void LogInScramSha256();
    // OAUTHBEARER or XOAUTH2 with the access token held in Password.
    void LogInOAuth();
    // C: AUTH <mechanism> <initial response>, or the response after an empty "+ "
    // when the command would be too long; returns the server's next line.
    std::string StartSasl(std::string_view mechanism, const std::string& initialResponse);
    // C: *  The exchange is cancelled; the server's refusal is read and dropped.
    void CancelSasl();
    // Exception "Authentication failed" with the cause of the refusing reply: to
    // USER/PASS, and to another mechanism.
    [[noreturn]] void RaiseLogInRefusal(const std::string& reply) const;
    [[noreturn]] void RefuseLogIn(std::string_view mechanism, std::string_view reply) const;
    // The seconds between log-ins the server asks for, when known.
    std::optional<std::int32_t> KnownLoginDelay() const;

    // One line of a multi-line reply: `text` without its line end, `received` as it came.
    struct ListingLine {
        std::string_view text;
        std::string_view received;
    };
    // Takes a line; false has the rest of the reply read and dropped.
    using ListingSink = std::function<bool(const ListingLine&)>;
    // Reads the lines of a multi-line reply after its positive status line (TOP, CAPA,
    // UIDL), up to the line of one "." that ends it, handing each to `take` until it
    // declines; an empty sink drops them all. Every line is read, so the next line is
    // the next reply's; only the line at hand is held.
    void ReadListing(const ListingSink& take,
                     const QDeadlineTimer& deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    void ReadHeaderLines();
    void AskCapabilities();
    void AskCapabilitiesAfterLogIn();
    // The capabilities from a reply to CAPA, its listing read; none for a refusal.
    void TakeCapabilities(const std::string& reply);
    // The unique-id listing from a reply to UIDL, its listing read; raises for a
    // malformed one.
    void TakeUniqueIds(const std::string& reply);
    // USER, PASS, STAT, UIDL and CAPA in one write (LogInFlight): on a server that
    // pipelines, for the USER/PASS log-in, when the unique ids are wanted with it.
    bool FlightPossible() const;
    // Returns the reply to STAT; the unique ids are held for RetrieveUniqueIds.
    std::string LogInFlight();
    bool Pipelined(std::int32_t n) const;
    void RetrievePipelined(std::int32_t n);
    void ResetPipeline();
    bool RepliesOwed() const { return nextToRead_ < nextToSend_; }
    // Reads and drops the replies owed for commands sent ahead, then ends the plan;
    // ESockError when they could not be read.
    void SettlePipeline();
    bool DrainPipeline();

    bool busy_ = false;
    bool hasUniqueIds_ = false;
    std::vector<UniqueId> uniqueIds_;
    std::size_t maxHeaderBytes_ = kDefaultMaxHeaderBytes;

    TAuthMechanism authMechanism_ = TAuthMechanism::UserPass;
    TAuthMechanism usedMechanism_ = TAuthMechanism::UserPass;
    // Asked since the log-in (or not to be asked): they are the ones that count.
    bool capabilitiesAfterLogIn_ = false;
    bool uniqueIdsWithLogIn_ = false;
    // The unique-id listing the log-in brought, not yet taken by RetrieveUniqueIds, and
    // the failure it gave.
    enum class HeldUniqueIds { None, Held, Taken };
    HeldUniqueIds heldUniqueIds_ = HeldUniqueIds::None;
    std::exception_ptr heldUniqueIdsFailure_;
    Pop3Capabilities capabilities_;
    int pipelineWindow_ = 256;
    std::int32_t planLast_ = 0;
    // The message whose replies come next, and the first whose commands are not sent.
    std::int32_t nextToRead_ = 0;
    std::int32_t nextToSend_ = 0;
    // Which reply of message nextToRead_ comes next.
    enum class Owed { TopReply, HeaderLines, ListReply };
    Owed owed_ = Owed::TopReply;
    // A read of replies sent ahead failed part-way (closed, silent, canceled): what
    // is still in flight can no longer be told apart.
    bool pipelineLost_ = false;
};
