// The start of one message (TOP n lines) from the POP3 client against our scripted
// server: what is kept, what is read past, and that the next reply is the next
// command's whatever came.
#include "net/pop3_client.h"
#include "platform/exception.h"
#include "support/pop3_script_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Message = Pop3ScriptServer::Message;
using Reply = Pop3ScriptServer::Reply;
using Strings = std::vector<std::string>;

// The test header as lines, and as the bytes the client is expected to keep: each line ends in CR
// LF, and an empty line separates the header from the body. Every kept text must start with
// kHeaderBytes.
const Strings kHeader = {"From: a@example.jp", "Subject: hello"};
const std::string kHeaderBytes = "From: a@example.jp\r\nSubject: hello\r\n\r\n";
// The most bytes of text RetrieveTop may keep (256 KiB, that is 262,144).
constexpr std::size_t kBound = 256 * 1024;

Strings Numbered(int count) {
    Strings lines;
    for (int i = 1; i <= count; ++i)
        lines.push_back("line " + std::to_string(i));
    return lines;
}

// Ends every line with CR LF; {"a", "b"}, for example, gives "a\r\nb\r\n", and an empty list gives
// "".
std::string Joined(const Strings& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// The parameter is the server's piece size: 0 writes replies whole, 1 writes them one byte at a
// time.
class Pop3TopTest : public ::testing::TestWithParam<std::size_t> {
protected:
    void Start(std::vector<Message> messages, Pop3ScriptServer::Hook hook = {}) {
        Pop3ScriptServer::Options options;
        options.pieceSize = GetParam();
        server_ = std::make_unique<Pop3ScriptServer>(std::move(messages), options, hook);
        client_.SetHost("127.0.0.1");
        client_.SetPort(server_->Port());
        client_.UserID = "alice";
        client_.Password = "secret";
        client_.Connect();
    }
    // The next command is answered as its own: the reply before was read to its end.
    void ExpectInStep() {
        // If any part of the previous reply were left unread, LIST 1 would be answered with its
        // leftover bytes and this size would not match.
        EXPECT_EQ(client_.MessageSize(1), server_->Mailbox()[0].size);
        client_.Disconnect();
    }

    std::unique_ptr<Pop3ScriptServer> server_;
    TPop3Client client_;
};

TEST_P(Pop3TopTest, HeaderAndBodyLinesAsTheMessageHasThem) {
    // Lines that start with a dot are sent dot-stuffed, and the empty line must count as a body
    // line. All 5 lines come back as the message has them.
    const Strings body = {"first", ".hidden", "..", "", "last"};
    Start({Pop3ScriptServer::MakeMessage(kHeader, body)});
    const std::optional<TMessageTop> top = client_.RetrieveTop(1, 200, kBound);
    ASSERT_TRUE(top);
    // Dot-stuffing undone: the text is the message's, byte for byte.
    EXPECT_EQ(top->Text, kHeaderBytes + Joined(body));
    EXPECT_EQ(top->BodyLines, 5);
    EXPECT_FALSE(top->Cut);
    // The kept text is exactly as long as the message's stored size, so no byte was added or lost.
    EXPECT_EQ(top->Text.size(), static_cast<std::size_t>(server_->Mailbox()[0].size));
    ExpectInStep();
    EXPECT_EQ(server_->Commands(0),
              (Strings{"USER alice", "PASS secret", "STAT", "TOP 1 200", "LIST 1", "QUIT"}));
}

TEST_P(Pop3TopTest, RefusedNumberRaisesTheLineAndKeepsTheSession) {
    Start({Pop3ScriptServer::MakeMessage(kHeader, Numbered(3))});
    try {
        // The mailbox holds one message, so TOP 7 is refused.
        client_.RetrieveTop(7, 200, kBound);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "-ERR no such message\r\n");
    }
    // After the refusal the client is no longer busy, and its next command is still answered in
    // step.
    EXPECT_FALSE(client_.Busy());
    ExpectInStep();
}

INSTANTIATE_TEST_SUITE_P(WholeAndOneBytePieces, Pop3TopTest, ::testing::Values(0u, 1u),
                         [](const auto& info) {
                             return info.param == 0 ? std::string("Whole")
                                                    : std::string("Bytewise");
                         });

// Replies of any size keep at most the bound, and are read to their end.
struct BoundCase {
    const char* rule;
    Strings body;
    std::optional<std::string> reply; // in place of the server's own reply to TOP 1 200
    // A value of 0 skips this check.
    std::int32_t bodyLines;           // kept
    bool cut;
    std::size_t textBytes; // 0: only at most the bound
};

TEST(Pop3TopBound, KeepsTheBoundAndReadsThrough) {
    const std::string longLine(10 * 1024 * 1024, 'w');
    const std::string wide(2000, 'v');
    // Cases three and four: 200 lines of 2000 bytes plus CR LF come to 400,400 bytes, past the
    // 262,144-byte bound, so the rest is read and dropped. A 10 MB line is longer than the
    // transport keeps. The LF case keeps kHeaderBytes plus "first\r\n", 7 more bytes.
    const BoundCase cases[] = {
        {"a long body gives the lines asked for, all of them kept",
         Numbered(5000),
         {},
         200,
         false,
         kHeaderBytes.size() + Joined(Numbered(200)).size()},
        {"a server that sends more lines than asked: the lines asked for",
         {},
         "+OK\r\n" + kHeaderBytes + Joined(Numbered(300)) + ".\r\n",
         200,
         true,
         kHeaderBytes.size() + Joined(Numbered(200)).size()},
        {"lines beyond the byte bound are read and dropped", Strings(200, wide), {}, 0, true, 0},
        {"a 10 MB line is cut by the transport and read past", {longLine}, {}, 1, true, 0},
        {"LF line ends are kept as CR LF",
         {},
         "+OK\nFrom: a@example.jp\nSubject: hello\n\nfirst\n.\n",
         1,
         false,
         kHeaderBytes.size() + 7},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.rule);
        const std::optional<std::string> reply = c.reply;
        // The hook replaces the server's reply to "TOP 1 200" only in cases that give one; the
        // optional is copied into the lambda.
        Pop3ScriptServer server({Pop3ScriptServer::MakeMessage(kHeader, c.body)}, {},
                                [reply](int, const std::string& sent) -> std::optional<Reply> {
                                    if (reply && sent == "TOP 1 200")
                                        return Reply{*reply};
                                    return std::nullopt;
                                });
        TPop3Client client;
        client.SetHost("127.0.0.1");
        client.SetPort(server.Port());
        client.UserID = "alice";
        client.Password = "secret";
        client.Connect();
        const std::optional<TMessageTop> top = client.RetrieveTop(1, 200, kBound);
        ASSERT_TRUE(top);
        EXPECT_EQ(top->Cut, c.cut);
        EXPECT_LE(top->Text.size(), kBound);
        if (c.textBytes != 0) {
            EXPECT_EQ(top->Text.size(), c.textBytes);
        }
        if (c.bodyLines > 0) {
            EXPECT_EQ(top->BodyLines, c.bodyLines);
        }
        EXPECT_TRUE(top->Text.starts_with(kHeaderBytes));
        // However large the reply, the client's buffer never grew past this fixed sum, so even the
        // 10 MB line was never held whole.
        EXPECT_LE(client.PeakBuffered(), TSocketTransport::kDefaultMaxLineLength + 2 +
                                             TSocketTransport::kReadAhead + 16383);
        // LIST 1 is still answered correctly, so every case read its reply through to the final
        // dot.
        EXPECT_EQ(client.MessageSize(1), server.Mailbox()[0].size);
        client.Disconnect();
    }
}

} // namespace
