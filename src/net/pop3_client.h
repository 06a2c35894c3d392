#pragma once

#include "net/pop3_reply.h"
#include "net/pop3_summary.h"
#include "net/socket_transport.h"

#include <QDeadlineTimer>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A POP3 client (RFC 1939) on the socket transport: log-in with the message count,
// the header summary of one message (TOP n 0 and LIST n), the unique-id listing
// (UIDL), deletion (DELE) and log-out (QUIT). Texts are bytes (Shift_JIS).
//
// Failures leave as exceptions: the transport's, Exception with the server's reply
// line (line end included) or "Authentication failed", and EConvertError for a size
// that is not a number; each carries its cause (failure_cause.h). While one of the client's operations waits, a nested
// RetrieveSummary, RetrieveUniqueIds or DeleteMessage returns without effect.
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

    // Logs in to Host:Port with UserID and Password and reads the message count.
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

    // Asks the server for its capabilities (CAPA) after log-in: what it says for the
    // user it now knows is what counts (RFC 2449), for pipelining, LOGIN-DELAY and
    // EXPIRE. A server without CAPA has none of them; nothing is raised for that.
    void RetrieveCapabilities();
    // What the server said in its last CAPA on this connection.
    const Pop3Capabilities& Capabilities() const { return capabilities_; }

    // Announces that RetrieveSummary will be asked for messages first to last, in
    // order. Unless they were asked since the log-in, the server is asked for its
    // capabilities first; when it allows PIPELINING (RFC 2449), the TOP and LIST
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
    void LogIn();
    // Exception "Authentication failed" with the cause of the refusing reply.
    [[noreturn]] void RaiseLogInRefusal(const std::string& reply) const;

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

    // Asked since the log-in: they are the ones that count.
    bool capabilitiesAfterLogIn_ = false;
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
