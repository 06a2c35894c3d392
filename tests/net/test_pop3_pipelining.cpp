// Summaries with commands in flight: the same results and failures as one command
// at a time, and the same end: the replies still in flight are read, then QUIT.
#include "net/pop3_client.h"
#include "net/sock_error.h"
#include "platform/sjis_codec.h"
#include "support/pop3_script_server.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <algorithm>
#include <memory>

namespace {

using Message = Pop3ScriptServer::Message;
using Reply = Pop3ScriptServer::Reply;
using Strings = std::vector<std::string>;

// Builds a mailbox of count messages numbered from 1, each with its own From, Subject and
// Message-ID. The tests below expect message i's summary to carry the subject " mi" (the space
// after the colon is kept) and the size 100 + i; message 150, for example, gives " m150" and 250.
std::vector<Message> Mailbox(int count) {
    std::vector<Message> messages;
    for (int i = 1; i <= count; ++i)
        messages.push_back(Pop3ScriptServer::MakeMessage(
            {"From: s" + std::to_string(i) + "@example.jp", "Subject: m" + std::to_string(i),
             "Message-ID: <" + std::to_string(i) + "@x>"},
            100 + i));
    return messages;
}

// Collects what Fetch saw. It holds one subject and one size per summary that finished, the
// failure's message (empty when the loop ran through), and the summary fields as the loop left
// them.
struct Outcome {
    Strings subjects;
    std::vector<std::int32_t> sizes;
    std::string error;
    std::string lastSubject; // the summary as the failure left it
    std::int32_t lastBytes = 0;
};

// The parameter says whether the scripted server advertises pipelining in its CAPA reply, so each
// TEST_P runs once against each kind of server.
class PipeliningTest : public ::testing::TestWithParam<bool> {
protected:
    // Fetches summaries 1..count (stopping at the first failure) from a server that
    // does or does not allow pipelining.
    Outcome Fetch(int count, Pop3ScriptServer::Hook hook = {}) {
        Pop3ScriptOptions options;
        // The server offers pipelining only when the parameter is true; the EXPECT after
        // PlanSummaries checks that the client noticed it.
        options.capaPipelining = GetParam();
        // Each call replaces server_, destroying the previous server, so a test may call Fetch
        // several times with the same client_, as the malformed-LIST test does.
        server_ = std::make_unique<Pop3ScriptServer>(Mailbox(count), options, hook);
        client_.SetHost("127.0.0.1");
        client_.SetPort(server_->Port());
        client_.UserID = "alice";
        client_.Password = "secret";
        client_.SetReadTimeout(5000);
        client_.Connect();
        // CAPA shows up in the server's log only in sessions that plan summaries (the TOP tests'
        // logs have none), so ServerPipelines is checked after this call, not after Connect.
        client_.PlanSummaries(1, count);
        EXPECT_EQ(client_.ServerPipelines(), GetParam());
        Outcome outcome;
        try {
            // The first exception ends the loop, so subjects and sizes hold only the summaries
            // that finished; a refused TOP 37, for example, leaves 36 of each.
            for (int n = 1; n <= count; ++n) {
                client_.RetrieveSummary(n);
                outcome.subjects.push_back(client_.Summary.Subject);
                outcome.sizes.push_back(client_.Summary.Bytes);
            }
        } catch (const Exception& e) {
            // The message is kept verbatim, so a server's refusal arrives with its CR LF, as the
            // tests compare it.
            outcome.error = e.Message();
        }
        // These are read even after a failure, so the tests can see what a failed RetrieveSummary
        // left behind in Summary.
        outcome.lastSubject = client_.Summary.Subject;
        outcome.lastBytes = client_.Summary.Bytes;
        // Disconnect is expected to succeed whenever the fetch did; a throw is tolerated only
        // after an earlier failure.
        try {
            client_.Disconnect();
        } catch (const Exception& e) {
            // After a server that went away, the log-out cannot succeed; it still closes.
            if (outcome.error.empty())
                ADD_FAILURE() << "log-out failed: " << e.Message();
        }
        // The client must be disconnected whether or not the log-out went through.
        EXPECT_FALSE(client_.Connected());
        return outcome;
    }
    // Returns the largest count the server recorded for its first session (index 0), or 0 when it
    // recorded none. One command at a time is expected to give 0.
    int MostInFlight() const {
        const std::vector<int> counts = server_->InFlightCounts(0);
        return counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
    }

    std::unique_ptr<Pop3ScriptServer> server_;
    TPop3Client client_;
};

// 150 summaries are many more than the client keeps in flight, so the sending-ahead refills
// several times before the end.
TEST_P(PipeliningTest, SameSummariesWithCommandsInFlight) {
    const Outcome outcome = Fetch(150);
    ASSERT_EQ(outcome.error, "");
    ASSERT_EQ(outcome.subjects.size(), 150u);
    EXPECT_EQ(outcome.subjects[0], " m1");
    EXPECT_EQ(outcome.subjects[149], " m150");
    EXPECT_EQ(outcome.sizes[149], 250);
    const Strings commands = server_->Commands(0);
    // USER, PASS and STAT come first, so CAPA is the fourth command.
    EXPECT_EQ(commands[3], "CAPA");
    EXPECT_EQ(commands.back(), "QUIT");
    // Each message must get exactly one TOP: none is skipped and none is sent twice. rfind with
    // position 0 matches only at the start of the string.
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                            [](const std::string& c) { return c.rfind("TOP ", 0) == 0; }),
              150);
    // With pipelining, more than 10 commands must have been waiting at once; without it, none ever
    // may be.
    if (GetParam())
        EXPECT_GT(MostInFlight(), 10) << "commands were sent ahead of the replies";
    else
        EXPECT_EQ(MostInFlight(), 0) << "one command at a time";
}

TEST_P(PipeliningTest, RefusedTopInTheMiddleOfAWindow) {
    // The hook answers "TOP 37 0" in place of the server; returning nullopt leaves every other
    // command to the server's own reply.
    const Outcome outcome = Fetch(100, [](int, const std::string& command) -> std::optional<Reply> {
        if (command == "TOP 37 0")
            return Reply{"-ERR no such message\r\n"};
        return std::nullopt;
    });
    EXPECT_EQ(outcome.error, "-ERR no such message\r\n");
    // Summaries 1 to 36 finished. The failed call kept message 36's subject and its size of 136 in
    // Summary, so nothing of message 37 was stored.
    EXPECT_EQ(outcome.subjects.size(), 36u);
    EXPECT_EQ(outcome.lastSubject, " m36");
    EXPECT_EQ(outcome.lastBytes, 136);
    // Commands for later messages were already in flight when TOP 37 was refused, yet the session
    // still ends with QUIT.
    EXPECT_EQ(server_->Commands(0).back(), "QUIT");
}

// Each case breaks only the reply to LIST 20. For the three bad sizes, the error is the client's
// own Shift_JIS message quoting the bad text. A reply for another message, or a refusal, is
// reported as the raw line.
TEST_P(PipeliningTest, MalformedListRepliesInTheMiddleOfAWindow) {
    struct Case {
        const char* rule;
        std::string reply; // to LIST 20
        std::string error;
    } cases[] = {
        {"a size that is no number", "+OK 20 lots\r\n", Sjis("'lots' は整数ではありません")},
        {"a hexadecimal size does not wrap to -1", "+OK 20 $FFFFFFFF\r\n",
         Sjis("'$FFFFFFFF' は整数ではありません")},
        {"a negative size", "+OK 20 -5\r\n", Sjis("'-5' は整数ではありません")},
        {"a reply for another message", "+OK 21 121\r\n", "+OK 21 121\r\n"},
        {"a negative reply", "-ERR no such message\r\n", "-ERR no such message\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const Outcome outcome =
            Fetch(100, [reply = c.reply](int, const std::string& command) -> std::optional<Reply> {
                if (command == "LIST 20")
                    return Reply{reply};
                return std::nullopt;
            });
        EXPECT_EQ(outcome.error, c.error);
        // TOP n is sent before LIST n, so message 20's header is already in Summary when its LIST
        // fails. That is why the subject is " m20" while the size is still message 19's 119.
        EXPECT_EQ(outcome.subjects.size(), 19u);
        EXPECT_EQ(outcome.lastSubject, " m20") << "the new header is there";
        EXPECT_EQ(outcome.lastBytes, 119) << "the old size stays";
        EXPECT_EQ(server_->Commands(0).back(), "QUIT");
    }
}

TEST_P(PipeliningTest, ServerClosesInTheMiddleOfAWindow) {
    const Outcome outcome = Fetch(100, [](int, const std::string& command) -> std::optional<Reply> {
        if (command == "TOP 50 0") {
            // The reply is cut off after one header line and the server closes. The client's error
            // is then its own closed-connection message, not anything the server sent.
            Reply closing{"+OK\r\nFrom: cut@x\r\n"};
            closing.closeAfter = true;
            return closing;
        }
        return std::nullopt;
    });
    EXPECT_EQ(outcome.error, "Connection closed by server");
    // Summaries 1 to 49 finished. No QUIT is checked here, because the server is gone and Fetch's
    // log-out is allowed to fail.
    EXPECT_EQ(outcome.subjects.size(), 49u);
}

TEST(PipelinedFailure, RepliesStillInFlightAreReadThenQuit) {
    // A piece size of 0 makes the server write each reply whole; 1 makes it write one byte at a
    // time. Both must give the same command log.
    for (std::size_t pieceSize : {0u, 1u}) {
        SCOPED_TRACE(pieceSize == 0 ? "whole replies" : "one byte per write");
        Pop3ScriptOptions options;
        options.capaPipelining = true;
        options.pieceSize = pieceSize;
        Pop3ScriptServer server(Mailbox(6), options,
                                [](int, const std::string& command) -> std::optional<Reply> {
                                    if (command == "TOP 2 0")
                                        return Reply{"-ERR gone\r\n"};
                                    return std::nullopt;
                                });
        TPop3Client client;
        client.SetHost("127.0.0.1");
        client.SetPort(server.Port());
        client.UserID = "alice";
        client.Password = "secret";
        // A window of 4 keeps only a few commands ahead of the replies, which is what lets the
        // exact log below be written out.
        client.SetPipelineWindow(4);
        client.Connect();
        client.PlanSummaries(1, 6);
        client.RetrieveSummary(1);
        // TOP 2 is refused. The exception comes from this call even though later commands are
        // already on the wire.
        EXPECT_THROW(client.RetrieveSummary(2), Exception);
        // This log-out must not throw. Its replies are read in step, since the in-flight replies
        // can all be read.
        client.Disconnect();
        EXPECT_FALSE(client.Connected());
        // The window is topped up as soon as a quarter of it has been read: message 5
        // goes out before the reply to message 2 is read.
        EXPECT_EQ(server.Commands(0),
                  (Strings{"USER alice", "PASS secret", "STAT", "CAPA", "TOP 1 0", "LIST 1",
                           "TOP 2 0", "LIST 2", "TOP 3 0", "LIST 3", "TOP 4 0", "LIST 4", "TOP 5 0",
                           "LIST 5", "QUIT"}));
    }
}

// In each case the reply to TOP 3, which is in flight when TOP 2 is refused, cannot be read to its
// end: the server stops writing, the line never ends, or the server closes.
TEST(PipelinedFailure, RepliesThatCannotBeReadEndWithinTheReadTimeOutWithoutQuit) {
    struct Case {
        const char* rule;
        Reply top3;
    } cases[] = {
        {"the server falls silent", Reply{"+OK\r\nFrom: a\r\n", false, false, true}},
        {"a line that never ends", Reply{"+OK\r\nFrom: ", false, false, false, "z", 1u << 30}},
        {"the server closes", Reply{"+OK\r\nFrom: a\r\n", true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        Pop3ScriptOptions options;
        options.capaPipelining = true;
        Pop3ScriptServer server(Mailbox(6), options,
                                [&c](int, const std::string& command) -> std::optional<Reply> {
                                    if (command == "TOP 2 0")
                                        return Reply{"-ERR gone\r\n"};
                                    if (command == "TOP 3 0")
                                        return c.top3;
                                    return std::nullopt;
                                });
        TPop3Client client;
        client.SetHost("127.0.0.1");
        client.SetPort(server.Port());
        client.UserID = "alice";
        client.Password = "secret";
        // With a 300 ms read timeout, the 3000 ms bound on Disconnect below allows only a few
        // timeouts, not an endless wait.
        client.SetReadTimeout(300);
        client.Connect();
        client.PlanSummaries(1, 6);
        client.RetrieveSummary(1);
        EXPECT_THROW(client.RetrieveSummary(2), Exception);
        QElapsedTimer clock;
        clock.start();
        client.Disconnect();
        EXPECT_LT(clock.elapsed(), 3000);
        EXPECT_FALSE(client.Connected());
        const Strings commands = server.Commands(0);
        // The replies in flight could not be read, so the stream is out of step and the client
        // gives up without sending QUIT.
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "QUIT"), 0);
        server.Stop();
    }
}

// The default options and a refused CAPA leave the client with no capabilities.
TEST(PipeliningWithoutCapa, NoCapabilitiesMeansOneCommandAtATime) {
    auto server = std::make_unique<Pop3ScriptServer>(
        Mailbox(5), Pop3ScriptOptions{},
        [](int, const std::string& command) -> std::optional<Reply> {
            if (command == "CAPA")
                return Reply{"-ERR unknown command\r\n"};
            return std::nullopt;
        });
    TPop3Client client;
    client.SetHost("127.0.0.1");
    client.SetPort(server->Port());
    client.UserID = "alice";
    client.Password = "secret";
    client.Connect();
    client.PlanSummaries(1, 5);
    EXPECT_FALSE(client.ServerPipelines());
    for (int n = 1; n <= 5; ++n)
        client.RetrieveSummary(n);
    client.Disconnect();
    // The log matches the pipelined-failure test's log up to LIST 5. Here every summary finishes,
    // and each command follows the reply to the one before it.
    EXPECT_EQ(server->Commands(0), (Strings{"USER alice", "PASS secret", "STAT", "CAPA", "TOP 1 0",
                                            "LIST 1", "TOP 2 0", "LIST 2", "TOP 3 0", "LIST 3",
                                            "TOP 4 0", "LIST 4", "TOP 5 0", "LIST 5", "QUIT"}));
}

// Names the two instances after the parameter: true gives "Pipelining" and false gives
// "OneAtATime".
INSTANTIATE_TEST_SUITE_P(Server, PipeliningTest, ::testing::Bool(), [](const auto& info) {
    return info.param ? std::string("Pipelining") : std::string("OneAtATime");
});

} // namespace
