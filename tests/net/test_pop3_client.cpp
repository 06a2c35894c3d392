// The POP3 client against our scripted server: whole transcripts and outcomes.
#include "net/pop3_client.h"
#include "net/sock_error.h"
#include "platform/sjis_codec.h"
#include "support/pop3_script_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>

namespace {

using Message = Pop3ScriptServer::Message;
using Reply = Pop3ScriptServer::Reply;
using Strings = std::vector<std::string>;

// Sizes 1520 and 300 are what LIST reports. Only the first message has a Message-ID, so the second
// summary's MessageId is empty.
std::vector<Message> TwoMessages() {
    return {
        Pop3ScriptServer::MakeMessage(
            {"From: a@example.jp", "Subject: first", "Message-ID: <1@example.jp>"}, 1520),
        Pop3ScriptServer::MakeMessage({"From: b@example.jp", "Subject: second"}, 300),
    };
}

// A hook that replaces the reply to one exact command.
Pop3ScriptServer::Hook ReplyTo(std::string command, std::string reply) {
    // The hook answers only the exact command, without its line end. An empty command stands for
    // the greeting. Returning nullopt lets the server give its normal reply.
    return [command, reply](int, const std::string& sent) -> std::optional<Reply> {
        if (sent == command)
            return Reply{reply};
        return std::nullopt;
    };
}

// The parameter is the server's piece size: 0 sends each reply whole and 1 sends it one byte at a
// time.
class Pop3ClientTest : public ::testing::TestWithParam<std::size_t> {
protected:
    void StartServer(std::vector<Message> messages, Pop3ScriptServer::Hook hook = {},
                     Pop3ScriptServer::Options options = {}) {
        // The parameter always replaces any pieceSize in the options the caller passes.
        options.pieceSize = GetParam();
        server_ = std::make_unique<Pop3ScriptServer>(std::move(messages), options, hook);
        client_.SetHost("127.0.0.1");
        client_.SetPort(server_->Port());
        client_.UserID = "alice";
        client_.Password = "secret";
    }
    // Returns the message of any Exception, or "(no exception)". Other exception types still
    // escape to the test.
    std::string ErrorOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const Exception& e) {
            return e.Message();
        }
        return "(no exception)";
    }

    std::unique_ptr<Pop3ScriptServer> server_;
    TPop3Client client_;
};

// RetrieveSummary sends TOP n 0 and then LIST n. The fields keep the space after the colon,
// MessageId keeps its CR LF, and Header holds lines without their endings, including the blank
// line and the final dot.
TEST_P(Pop3ClientTest, CheckTranscript) {
    StartServer(TwoMessages());
    int connected = 0;
    client_.OnConnect = [&] { ++connected; };
    client_.Connect();
    EXPECT_EQ(connected, 1);
    EXPECT_EQ(client_.MessageCount, 2);
    client_.RetrieveSummary(1);
    EXPECT_EQ(client_.Summary.From, " a@example.jp");
    EXPECT_EQ(client_.Summary.Subject, " first");
    EXPECT_EQ(client_.Summary.MessageId, "<1@example.jp>\r\n");
    EXPECT_EQ(client_.Summary.Bytes, 1520);
    EXPECT_EQ(client_.Summary.Header, (Strings{"From: a@example.jp", "Subject: first",
                                               "Message-ID: <1@example.jp>", "", "."}));
    client_.RetrieveSummary(2);
    EXPECT_EQ(client_.Summary.MessageId, "");
    EXPECT_EQ(client_.Summary.Bytes, 300);
    client_.RetrieveUniqueIds();
    ASSERT_TRUE(client_.HasUniqueIds());
    ASSERT_EQ(client_.UniqueIds().size(), 2u);
    EXPECT_EQ(client_.UniqueIds()[1].number, 2);
    EXPECT_EQ(client_.UniqueIds()[1].id, "uid-2");
    client_.Disconnect();
    EXPECT_FALSE(client_.Connected());
    EXPECT_EQ(server_->Commands(0), (Strings{"USER alice", "PASS secret", "STAT", "TOP 1 0",
                                             "LIST 1", "TOP 2 0", "LIST 2", "UIDL", "QUIT"}));
}

// STAT's count is word 2 split at single blanks, so a double blank makes word 2 empty. A word that
// is not an integer counts as 0, and "$10" is read as hex 16.
TEST_P(Pop3ClientTest, ReplyWordsAndTests) {
    struct {
        const char* rule;
        const char* stat;
        int count;
    } cases[] = {
        {"count is word 2", "+OK 2 320\r\n", 2},
        {"empty mailbox", "+OK 0 0\r\n", 0},
        {"two blanks make word 2 empty", "+OK  2 320\r\n", 0},
        {"line end right after the count is no integer", "+OK 2\r\n", 0},
        {"hexadecimal count", "+OK $10 9\r\n", 16},
    };
    for (const auto& c : cases) {
        StartServer(TwoMessages(), ReplyTo("STAT", c.stat));
        client_.Connect();
        EXPECT_EQ(client_.MessageCount, c.count) << c.rule;
        client_.Disconnect();
    }
    // Containment passes "+OK" anywhere in "x+OKAY go", but fails "-ERR +OK". Exact needs "+OK"
    // followed by a line end or a blank.
    EXPECT_TRUE(PassesReplyTest("+OK\r\n", ReplyTest::Containment));
    EXPECT_TRUE(PassesReplyTest("x+OKAY go\r\n", ReplyTest::Containment));
    EXPECT_FALSE(PassesReplyTest("-ERR +OK\r\n", ReplyTest::Containment));
    EXPECT_TRUE(PassesReplyTest("+OK\r\n", ReplyTest::Exact));
    EXPECT_TRUE(PassesReplyTest("+OK\n", ReplyTest::Exact));
    EXPECT_TRUE(PassesReplyTest("+OK deleted\r\n", ReplyTest::Exact));
    EXPECT_FALSE(PassesReplyTest("+OKAY\r\n", ReplyTest::Exact));
}

// A bare "+OK" greeting is accepted. "+OKAY" fails the exact test for DELE, so the error message
// is the reply line itself, and OnFailure fires once.
TEST_P(Pop3ClientTest, BareOkGreetingAndDeleteReplies) {
    int failures = 0;
    int successes = 0;
    client_.OnFailure = [&] { ++failures; };
    client_.OnSuccess = [&] { ++successes; };
    StartServer(TwoMessages(), [](int, const std::string& command) -> std::optional<Reply> {
        if (command.empty())
            return Reply{"+OK\r\n"};
        if (command == "DELE 1")
            return Reply{"+OK\r\n"};
        if (command == "DELE 2")
            return Reply{"+OKAY\r\n"};
        return std::nullopt;
    });
    client_.Connect();
    client_.DeleteMessage(1);
    EXPECT_EQ(successes, 1);
    EXPECT_EQ(ErrorOf([&] { client_.DeleteMessage(2); }), "+OKAY\r\n");
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(client_.Connected()) << "a refused DELE leaves the connection alone";
    EXPECT_FALSE(client_.Busy());
    client_.Disconnect();
}

// The rule for a rejected PASS: ask OnAuthenticationFailed once, and if the handler sets handled,
// send USER and PASS again once. A second rejection fails without asking again. A rejected USER
// sends no PASS.
TEST_P(Pop3ClientTest, AuthenticationRule) {
    struct Case {
        const char* rule;
        bool handler;
        bool handled;
        int rejections; // PASS rejected this many times
        bool rejectUser;
        Strings commands;
        const char* error;
        int asked;
    } cases[] = {
        {"retry after a rejected PASS",
         true,
         true,
         1,
         false,
         {"USER alice", "PASS secret", "USER alice", "PASS secret", "STAT", "QUIT"},
         nullptr,
         1},
        {"second rejection fails without asking again",
         true,
         true,
         2,
         false,
         {"USER alice", "PASS secret", "USER alice", "PASS secret", "QUIT"},
         "Authentication failed",
         1},
        {"no handler: no retry",
         false,
         false,
         1,
         false,
         {"USER alice", "PASS secret", "QUIT"},
         "Authentication failed",
         0},
        {"handler declines",
         true,
         false,
         1,
         false,
         {"USER alice", "PASS secret", "QUIT"},
         "Authentication failed",
         1},
        {"rejected USER sends no PASS",
         false,
         false,
         0,
         true,
         {"USER alice", "QUIT"},
         "Authentication failed",
         0},
    };
    for (const Case& c : cases) {
        // The hook is captured by value, so a shared counter keeps a count of PASS commands that
        // every copy of the hook sees.
        auto passes = std::make_shared<int>(0);
        StartServer(TwoMessages(),
                    [c, passes](int, const std::string& command) -> std::optional<Reply> {
                        if (c.rejectUser && command.rfind("USER", 0) == 0)
                            return Reply{"-ERR no such user\r\n"};
                        // The post-increment rejects the first c.rejections PASS commands and
                        // accepts the ones after.
                        if (command.rfind("PASS", 0) == 0 && (*passes)++ < c.rejections)
                            return Reply{"-ERR [AUTH] Authentication failed.\r\n"};
                        return std::nullopt;
                    });
        int asked = 0;
        int connected = 0;
        client_.OnConnect = [&] { ++connected; };
        // client_ is reused across cases, so the handler from the previous case must be cleared.
        client_.OnAuthenticationFailed = nullptr;
        if (c.handler)
            client_.OnAuthenticationFailed = [&](bool& handled) {
                ++asked;
                handled = c.handled;
            };
        const std::string error = ErrorOf([&] { client_.Connect(); });
        EXPECT_EQ(error, c.error ? c.error : "(no exception)") << c.rule;
        if (!c.error) {
            EXPECT_EQ(connected, 1) << c.rule;
            client_.Disconnect();
        } else {
            EXPECT_EQ(connected, 0) << c.rule;
        }
        EXPECT_EQ(asked, c.asked) << c.rule;
        EXPECT_FALSE(client_.Connected()) << c.rule;
        EXPECT_FALSE(client_.Busy()) << c.rule;
        // A new server starts for each case, so connection 0 is this case's only connection.
        EXPECT_EQ(server_->Commands(0), c.commands) << c.rule;
    }
}

// With no password, the first Connect fails before opening a connection. The server counts only
// one connection, the one made after OnAuthenticationNeeded supplies the password.
TEST_P(Pop3ClientTest, MissingCredentialsSendNothing) {
    StartServer(TwoMessages());
    client_.Password.clear();
    EXPECT_EQ(ErrorOf([&] { client_.Connect(); }), "Authentication failed");
    int asked = 0;
    client_.OnAuthenticationNeeded = [&](bool& handled) {
        ++asked;
        client_.Password = "secret";
        handled = true;
    };
    client_.Connect();
    EXPECT_EQ(asked, 1);
    client_.Disconnect();
    EXPECT_EQ(server_->Connections(), 1);
}

// If STAT fails after a successful log-in, Connect sends QUIT and closes, and then fires OnConnect
// once, when Connected is already false.
TEST_P(Pop3ClientTest, FailedCountAfterLogInStillFiresOnConnectAfterClosing) {
    StartServer(TwoMessages(), ReplyTo("STAT", "-ERR mailbox locked\r\n"));
    bool connectedWhenFired = true;
    int fired = 0;
    client_.OnConnect = [&] {
        ++fired;
        connectedWhenFired = client_.Connected();
    };
    EXPECT_EQ(ErrorOf([&] { client_.Connect(); }), "-ERR mailbox locked\r\n");
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(connectedWhenFired);
    EXPECT_EQ(server_->Commands(0), (Strings{"USER alice", "PASS secret", "STAT", "QUIT"}));
}

// A -ERR greeting makes the client send only QUIT, and the greeting line becomes the error
// message.
TEST_P(Pop3ClientTest, RejectedGreetingQuitsAndCarriesTheLine) {
    StartServer(TwoMessages(), ReplyTo("", "-ERR too busy\r\n"));
    EXPECT_EQ(ErrorOf([&] { client_.Connect(); }), "-ERR too busy\r\n");
    EXPECT_EQ(server_->Commands(0), (Strings{"QUIT"}));
}

// A refused LIST comes after a successful TOP, so the new header is kept while Bytes keeps its
// earlier value of 77.
TEST_P(Pop3ClientTest, SummaryFailures) {
    StartServer(TwoMessages(), [](int, const std::string& command) -> std::optional<Reply> {
        if (command == "TOP 2 0")
            return Reply{"-ERR no such message\r\n"};
        if (command == "LIST 1")
            return Reply{"-ERR abc def\r\n"};
        return std::nullopt;
    });
    client_.Connect();
    client_.Summary.Bytes = 77;
    EXPECT_EQ(ErrorOf([&] { client_.RetrieveSummary(1); }), "-ERR abc def\r\n");
    // The new header is there, the old size stays.
    EXPECT_EQ(client_.Summary.Subject, " first");
    EXPECT_EQ(client_.Summary.Bytes, 77);
    EXPECT_EQ(ErrorOf([&] { client_.RetrieveSummary(2); }), "-ERR no such message\r\n");
    EXPECT_EQ(client_.Summary.Subject, " first") << "a refused TOP keeps the previous summary";
    // The five lines are message 1's header, left in place by the refused TOP 2.
    EXPECT_EQ(client_.Summary.Header.size(), 5u);
    EXPECT_TRUE(client_.Connected());
    EXPECT_FALSE(client_.Busy());
    client_.Disconnect();
}

// Only names with exact case count, the last matching line wins, folded lines are not joined to
// their field, and Header keeps every line as it was sent, dot-stuffing and final dot included.
TEST_P(Pop3ClientTest, HeaderCaptureRules) {
    StartServer({Pop3ScriptServer::MakeMessage({})},
                ReplyTo("TOP 1 0", "+OK\r\n"
                                   "Subject: old\r\n"
                                   "Subject: =?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=\r\n"
                                   " folded part\r\n"
                                   "SUBJECT: not this\r\n"
                                   "From: lf only\n"
                                   "from: nor this\r\n"
                                   "Message-ID: " +
                                       std::string(300, 'm') +
                                       "\r\n"
                                       "..stuffed\r\n"
                                       "Subject:\r\n"
                                       "\r\n"
                                       ".\r\n"));
    client_.Connect();
    client_.RetrieveSummary(1);
    EXPECT_EQ(client_.Summary.Subject, "") << "the last Subject line wins, even an empty one";
    EXPECT_EQ(client_.Summary.From, " lf only") << "a line ending in LF alone loses no byte";
    // MessageId is cut to 256 characters and, once cut, keeps no line end.
    EXPECT_EQ(client_.Summary.MessageId, std::string(256, 'm'));
    EXPECT_EQ(client_.Summary.Header,
              (Strings{"Subject: old", "Subject: =?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=",
                       " folded part", "SUBJECT: not this", "From: lf only", "from: nor this",
                       "Message-ID: " + std::string(300, 'm'), "..stuffed", "Subject:", "", "."}));
    client_.Disconnect();
}

// With a line limit of 40, "Subject: " (9 characters) keeps 31 's'. The 200-byte header bound
// drops later lines, such as the second From, but the reply is still read through its final dot.
TEST_P(Pop3ClientTest, AHeaderBeyondTheBoundIsKeptInPartAndReadToItsEnd) {
    std::string header =
        "+OK\r\nFrom: first@example.jp\r\nSubject: " + std::string(100, 's') + "\r\n";
    for (int i = 0; i < 20; ++i)
        header += "X-Filler: " + std::string(20, 'f') + "\r\n";
    header += "From: late@example.jp\r\n\r\n.\r\n";
    StartServer({Pop3ScriptServer::MakeMessage({}, 1520)}, ReplyTo("TOP 1 0", header));
    client_.SetMaxLineLength(40);
    client_.SetMaxHeaderBytes(200);
    client_.Connect();
    client_.RetrieveSummary(1);
    std::size_t kept = 0;
    // Each kept line is charged its length plus 2 for the line end, but at least
    // sizeof(std::string).
    for (const std::string& line : client_.Summary.Header)
        kept += std::max<std::size_t>(line.size() + 2, sizeof(std::string));
    EXPECT_LE(kept, 200u);
    ASSERT_GE(client_.Summary.Header.size(), 4u);
    EXPECT_EQ(client_.Summary.Header[1], "Subject: " + std::string(31, 's')) << "cut to 40";
    EXPECT_EQ(client_.Summary.Header[2], "X-Filler: " + std::string(20, 'f'));
    EXPECT_EQ(client_.Summary.Header.back(), ".");
    EXPECT_EQ(client_.Summary.From, " first@example.jp") << "fields come from kept lines";
    // A size of 1520 shows that LIST 1 got its own reply, not leftover header lines.
    EXPECT_EQ(client_.Summary.Bytes, 1520) << "the next reply is LIST's";
    client_.Disconnect();
    EXPECT_EQ(server_->Commands(0),
              (Strings{"USER alice", "PASS secret", "STAT", "TOP 1 0", "LIST 1", "QUIT"}));
}

// A size must be unsigned decimal digits, with leading zeros allowed. Values over 32 bits become
// INT32_MAX. Hex, a sign, or no size at all gives a Shift_JIS error naming the text. A reply for
// another message number fails with the reply line itself.
TEST_P(Pop3ClientTest, SizesArePlainNumbersOfTheMessageAskedFor) {
    struct Case {
        const char* rule;
        const char* reply; // to LIST 1
        std::optional<std::int32_t> size;
        std::string error;
    } cases[] = {
        {"plain size", "+OK 1 1520\r\n", 1520, ""},
        {"text after the size is allowed", "+OK 1 120 octets\r\n", 120, ""},
        {"leading zeros", "+OK 01 007\r\n", 7, ""},
        {"beyond 32 bits is large, not wrong", "+OK 1 99999999999\r\n", INT32_MAX, ""},
        {"hexadecimal does not wrap to -1",
         "+OK 1 $FFFFFFFF\r\n",
         {},
         Sjis("'$FFFFFFFF' は整数ではありません")},
        {"no sign", "+OK 1 -1\r\n", {}, Sjis("'-1' は整数ではありません")},
        {"no plus either", "+OK 1 +5\r\n", {}, Sjis("'+5' は整数ではありません")},
        {"no size", "+OK 1\r\n", {}, Sjis("'' は整数ではありません")},
        {"a reply for another message", "+OK 2 300\r\n", {}, "+OK 2 300\r\n"},
        {"a hexadecimal message number", "+OK $1 300\r\n", {}, "+OK $1 300\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        StartServer(TwoMessages(), ReplyTo("LIST 1", c.reply));
        client_.Connect();
        client_.Summary.Bytes = 77;
        const std::string summaryError = ErrorOf([&] { client_.RetrieveSummary(1); });
        std::optional<std::int32_t> size;
        // MessageSize applies the same rules as RetrieveSummary and must throw the same message.
        const std::string sizeError = ErrorOf([&] { size = client_.MessageSize(1); });
        if (c.size) {
            EXPECT_EQ(summaryError, "(no exception)");
            EXPECT_EQ(client_.Summary.Bytes, *c.size);
            EXPECT_EQ(size, c.size);
        } else {
            EXPECT_EQ(summaryError, c.error);
            EXPECT_EQ(sizeError, c.error);
            EXPECT_EQ(client_.Summary.Bytes, 77) << "the old size stays";
        }
        client_.Disconnect();
        // Every case still ends with QUIT, so a refused size does not drop the connection.
        EXPECT_EQ(server_->Commands(0).back(), "QUIT");
    }
}

// Each number must be decimal, from 1 to the count, and listed once. An id is cut to 70
// characters. A repeat straight after the same number gets its own message, while other bad
// entries, including a repeat after other numbers, give the offending line.
TEST_P(Pop3ClientTest, UniqueIdsNameEachMessageOfTheCountOnce) {
    const std::string longId(100, 'i');
    struct Case {
        const char* rule;
        std::string listing; // after "+OK", without the final "."
        std::vector<std::pair<std::int32_t, std::string>> ids;
        std::string error;
    } cases[] = {
        {"in order", "1 a\r\n2 b\r\n", {{1, "a"}, {2, "b"}}, ""},
        {"out of order, each once", "2 b\r\n1 a\r\n", {{2, "b"}, {1, "a"}}, ""},
        {"fewer than the count", "2 b\r\n", {{2, "b"}}, ""},
        {"an id beyond 70 characters is cut",
         "1 " + longId + "\r\n",
         {{1, std::string(70, 'i')}},
         ""},
        {"beyond the count", "1 a\r\n3 c\r\n", {}, "3 c\r\n"},
        {"zero", "0 z\r\n1 a\r\n", {}, "0 z\r\n"},
        {"hexadecimal", "$1 a\r\n", {}, "$1 a\r\n"},
        {"signed", "+1 a\r\n", {}, "+1 a\r\n"},
        {"no number", "x a\r\n", {}, "x a\r\n"},
        {"no id", "1\r\n", {}, "1\r\n"},
        {"twice in order", "1 a\r\n1 b\r\n", {}, "The unique-id listing names message 1 twice"},
        {"twice out of order", "2 b\r\n1 a\r\n2 c\r\n", {}, "2 c\r\n"},
        {"twice, out of order, within the count",
         "2 b\r\n2 a\r\n",
         {},
         "The unique-id listing names message 2 twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        StartServer(TwoMessages(), ReplyTo("UIDL", "+OK\r\n" + c.listing + ".\r\n"));
        client_.Connect();
        const std::string error = ErrorOf([&] { client_.RetrieveUniqueIds(); });
        EXPECT_EQ(error, c.error.empty() ? "(no exception)" : c.error);
        // On any error HasUniqueIds is false and UniqueIds stays empty.
        EXPECT_EQ(client_.HasUniqueIds(), c.error.empty());
        std::vector<std::pair<std::int32_t, std::string>> ids;
        for (const auto& id : client_.UniqueIds())
            ids.emplace_back(id.number, id.id);
        EXPECT_EQ(ids, c.ids);
        // The listing was read to its end: the next reply is the next command's.
        EXPECT_EQ(client_.MessageSize(2), 300);
        client_.Disconnect();
    }
}

// Calls made from OnRetrieveStart while the client is busy return without sending anything, so the
// transcript holds only the outer TOP and LIST.
TEST_P(Pop3ClientTest, NestedOperationsWhileBusyAreSilent) {
    StartServer(TwoMessages());
    client_.Connect();
    int nested = 0;
    client_.OnRetrieveStart = [&] {
        ++nested;
        client_.RetrieveSummary(2);
        client_.DeleteMessage(2);
        client_.RetrieveUniqueIds();
    };
    client_.RetrieveSummary(1);
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(client_.Summary.Subject, " first");
    client_.OnRetrieveStart = nullptr;
    client_.Disconnect();
    EXPECT_EQ(server_->Commands(0),
              (Strings{"USER alice", "PASS secret", "STAT", "TOP 1 0", "LIST 1", "QUIT"}));
}

// A server without UIDL leaves HasUniqueIds false without throwing. A message past the count of
// two gives no size.
TEST_P(Pop3ClientTest, NoUidlIsNoError) {
    Pop3ScriptServer::Options options;
    options.uidl = false;
    StartServer(TwoMessages(), {}, options);
    client_.Connect();
    client_.RetrieveUniqueIds();
    EXPECT_FALSE(client_.HasUniqueIds());
    EXPECT_EQ(client_.MessageSize(2), 300);
    EXPECT_EQ(client_.MessageSize(3), std::nullopt);
    client_.Disconnect();
}

// Without a connection both operations throw "Not Connected" and leave Busy cleared.
TEST_P(Pop3ClientTest, NotConnected) {
    StartServer(TwoMessages());
    EXPECT_EQ(ErrorOf([&] { client_.RetrieveSummary(1); }), "Not Connected");
    EXPECT_EQ(ErrorOf([&] { client_.DeleteMessage(1); }), "Not Connected");
    EXPECT_FALSE(client_.Busy());
}

// When the reply breaks off partway through a header line, RetrieveSummary throws ESockError and
// Busy is cleared.
TEST_P(Pop3ClientTest, ConnectionDroppedMidHeaderFailsTheOperation) {
    StartServer(TwoMessages(), [](int, const std::string& command) -> std::optional<Reply> {
        if (command == "TOP 1 0")
            return Reply{"+OK\r\nFrom: a\r\nSubj", true};
        return std::nullopt;
    });
    client_.Connect();
    EXPECT_THROW(client_.RetrieveSummary(1), ESockError);
    EXPECT_FALSE(client_.Busy());
}

// Every test runs twice, once with whole replies and once byte by byte, named Whole and Bytewise.
INSTANTIATE_TEST_SUITE_P(WholeAndOneBytePieces, Pop3ClientTest, ::testing::Values(0u, 1u),
                         [](const auto& info) {
                             return info.param == 0 ? std::string("Whole")
                                                    : std::string("Bytewise");
                         });

} // namespace
