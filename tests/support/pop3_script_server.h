#pragma once

#include "support/line_server.h"
#include "support/sasl_server_side.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// How the scripted POP3 server behaves by default.
struct Pop3ScriptOptions {
    std::string greeting = "+OK POP3 ready\r\n";
    std::string user = "alice";
    std::string password = "secret";
    bool uidl = true;
    // false: CAPA is an unknown command.
    bool capa = true;
    bool capaPipelining = false;
    // The mechanisms CAPA lists on its SASL line ("PLAIN SCRAM-SHA-256"); empty: no
    // SASL line. AUTH PLAIN and AUTH SCRAM-SHA-256 (RFC 5034) work with `user` and
    // `password` whether listed or not; `password` is then the UTF-8 that SASLprep
    // gives. APOP works when the greeting holds a timestamp "<...>".
    std::string sasl;
    // SCRAM-SHA-256: what the server's final message says of the server.
    ScramServerSide::Signature scramSignature = ScramServerSide::Signature::Right;
    // false: "+OK" straight after a right proof, without the server's final message.
    bool scramSendsSignature = true;
    // Capability lines the server adds to its CAPA listing before log-in and after
    // it ("LOGIN-DELAY 900", "EXPIRE 0"): a server may say more once it knows the user.
    std::vector<std::string> capabilitiesBeforeLogIn;
    std::vector<std::string> capabilitiesAfterLogIn;
    // Where it listens.
    Loopback loopback = Loopback::Ipv4;
    std::size_t pieceSize = 0; // 1: every reply one byte per write
    // Commands waiting when each reply went out (InFlightCounts); costs a look into
    // the socket per command, which a run of many thousands can do without.
    bool countInFlight = true;
};

// A POP3 server of our own for tests: a mailbox that lives across connections
// (deletions take effect at QUIT, as RFC 1939 says), the commands each connection
// sent, and a hook that replaces any reply with bytes of the test's choosing, for
// the corner cases a real server never produces.
class Pop3ScriptServer {
public:
    struct Message {
        std::string header;    // header lines with CR LF ends, without the empty line
        std::int32_t size = 0; // what LIST reports; 0: the message's own size (CR LF
                               // counted), or the header's plus a short body when it has
                               // no body
        std::string uid;       // what UIDL reports; empty: "uid-<n>" at creation
        std::string body;      // body lines with CR LF ends; "TOP n k" gives the first k
    };

    // What to send instead of the normal reply.
    struct Reply {
        std::string bytes;
        bool closeAfter = false; // orderly close after sending (FIN, never a reset)
        bool resetAfter = false; // abortive close after sending
        bool silent = false;     // send nothing more, stay silent until the client leaves
        // An endless reply: after `bytes`, `repeat` again and again until the client
        // goes away, or silence once `repeatLimit` bytes of it have gone out.
        std::string repeat{};
        std::size_t repeatLimit = 256u << 20;
    };
    // Called for every command line (without its CR LF); a value replaces the reply.
    using Hook = std::function<std::optional<Reply>(int connection, const std::string& command)>;

    using Options = Pop3ScriptOptions;

    explicit Pop3ScriptServer(std::vector<Message> messages = {}, Options options = {},
                              Hook hook = {});
    ~Pop3ScriptServer();

    std::uint16_t Port() const;
    void Stop();

    // Builds a message whose header holds these fields, e.g. {"From: a", "Subject: b"}.
    static Message MakeMessage(const std::vector<std::string>& headerLines, std::int32_t size = 0,
                               std::string uid = {});
    // The same with a body of these lines.
    static Message MakeMessage(const std::vector<std::string>& headerLines,
                               const std::vector<std::string>& bodyLines, std::string uid = {});

    // The mailbox now, in order (what a new session would see).
    std::vector<Message> Mailbox() const;
    void SetMailbox(std::vector<Message> messages);
    // A mailbox made on the fly in place of the stored one: message n (from 1 to
    // count) is make(n) each time it is needed, with the defaults of SetMailbox, so
    // hundreds of thousands of messages cost no memory. Deletions are not kept past
    // the session, and Mailbox() does not list these messages.
    using MakeMessageFn = std::function<Message(std::int32_t n)>;
    void SetGeneratedMailbox(std::int32_t count, MakeMessageFn make);
    // Command lines each connection sent, without CR LF.
    std::vector<std::string> Commands(int connection) const;
    std::vector<std::string> AllCommands() const;
    int Connections() const;
    // Bytes that had arrived (and were not yet answered) when each reply was sent:
    // the commands the client had in flight.
    std::vector<int> InFlightCounts(int connection) const;
    // Bytes of endless replies sent so far, all connections together.
    std::size_t RepeatedBytes() const { return repeated_; }

private:
    void Serve(LineConnection& connection);
    // Sends a replacing reply; true when it also ended the conversation.
    bool SendReplaced(LineConnection& connection, const Reply& reply);
    void SendRepeated(LineConnection& connection, const Reply& reply);
    struct Session;
    std::string DefaultReply(const std::string& command, Session& session);
    // The next line of a SASL exchange under way.
    std::string SaslStep(const std::string& line, Session& session);
    std::string StartAuth(const std::vector<std::string>& words, Session& session);

    Options options_;
    Hook hook_;
    mutable std::mutex mutex_;
    std::vector<Message> mailbox_;
    std::int32_t generatedCount_ = 0;
    MakeMessageFn generate_;
    std::vector<std::vector<std::string>> commands_;
    std::vector<std::vector<int>> inFlight_;
    std::atomic<std::size_t> repeated_{0};
    std::unique_ptr<LineServer> server_;
};
