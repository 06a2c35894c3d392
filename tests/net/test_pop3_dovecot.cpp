// The POP3 client against a real server: a private Dovecot instance.
#include "net/pop3_client.h"
#include "platform/exception.h"
#include "support/dovecot_server.h"

#include <gtest/gtest.h>

namespace {

using Strings = std::vector<std::string>;

std::string RawMessage(const std::string& from, const std::string& subject,
                       const std::string& body = "body\n") {
    return "Return-Path: <sender@example.jp>\n"
           "From: " +
           from +
           "\n"
           "Subject: " +
           subject +
           "\n"
           "Message-ID: <" +
           subject +
           "@example.jp>\n"
           "\n" +
           body;
}

// Every test uses the one shared Dovecot instance; SetUp copies its host, port and credentials
// into the fixture's fresh client.
class Pop3DovecotTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = &DovecotServer::Shared();
        client_.SetHost(server_->Host());
        client_.SetPort(server_->Port());
        client_.UserID = server_->User();
        client_.Password = server_->Password();
        client_.SetReadTimeout(10000);
    }
    DovecotServer* server_ = nullptr;
    TPop3Client client_;
};

TEST_F(Pop3DovecotTest, SummariesAndSizes) {
    // The first message has encoded words in From and a Subject folded over two lines. The second
    // has a 3000-byte line, a line holding only "." and a line starting "..", all of which the
    // POP3 byte-stuffing of a retrieved message has to carry.
    const std::vector<std::string> messages = {
        RawMessage("=?ISO-2022-JP?B?GyRCOzNFREJATzobKEI=?= <yamada@example.jp>",
                   "=?ISO-2022-JP?B?GyRCJCpDTiRpJDsbKEI=?=\n =?UTF-8?B?44GK55+l44KJ44Gb?="),
        RawMessage("plain@example.jp", "second", std::string(3000, 'x') + "\n.\n..dots\n"),
    };
    // The mailbox is replaced before Connect, so the count taken at log-in covers exactly these
    // two messages.
    server_->SetMessages(messages);
    client_.Connect();
    EXPECT_EQ(client_.MessageCount, 2);

    client_.RetrieveSummary(1);
    const Strings& header = client_.Summary.Header;
    // The summary keeps the blank line that ends the header and the terminating "." line as its
    // last two entries; the size check guards the index size() - 2.
    ASSERT_GE(header.size(), 3u);
    EXPECT_EQ(header[header.size() - 2], "");
    EXPECT_EQ(header.back(), ".");
    // Header values keep the space after the colon; From and Subject come without a line end,
    // while the Message-ID keeps its "\r\n".
    EXPECT_EQ(client_.Summary.From, " =?ISO-2022-JP?B?GyRCOzNFREJATzobKEI=?= <yamada@example.jp>");
    EXPECT_EQ(client_.Summary.Subject, " =?ISO-2022-JP?B?GyRCJCpDTiRpJDsbKEI=?=");
    // Subject holds only the first physical line of the fold; the continuation is found only in
    // Header.
    EXPECT_NE(std::find(header.begin(), header.end(), " =?UTF-8?B?44GK55+l44KJ44Gb?="),
              header.end())
        << "the folded line is kept as a line of its own";
    // LIST gives the size with CR LF line ends.
    std::size_t lines = 0;
    // Each LF is sent as CR LF, so the expected size is the length plus one byte per LF; a 90-byte
    // message with 6 LFs would be listed as 96.
    for (char c : messages[0])
        lines += c == '\n';
    EXPECT_EQ(client_.Summary.Bytes, static_cast<std::int32_t>(messages[0].size() + lines));

    client_.RetrieveSummary(2);
    EXPECT_EQ(client_.Summary.Subject, " second");
    EXPECT_EQ(client_.Summary.MessageId, "<second@example.jp>\r\n");

    // HasUniqueIds is checked only after RetrieveUniqueIds, and one ID is expected for each
    // message.
    client_.RetrieveUniqueIds();
    EXPECT_TRUE(client_.HasUniqueIds());
    EXPECT_EQ(client_.UniqueIds().size(), 2u);
    client_.Disconnect();
    EXPECT_FALSE(client_.Connected());
}

TEST_F(Pop3DovecotTest, WrongPasswordFails) {
    server_->SetMessages({RawMessage("a@example.jp", "x")});
    client_.Password = "not-the-password";
    // A refused log-in surfaces as an Exception carrying "Authentication failed", and the client
    // is left disconnected.
    try {
        client_.Connect();
        FAIL() << "log-in accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Authentication failed");
    }
    EXPECT_FALSE(client_.Connected());
    // The right password works at once afterwards.
    client_.Password = server_->Password();
    // Reusing the same client object after the failure shows that a failed Connect leaves nothing
    // behind that blocks the next one.
    client_.Connect();
    client_.Disconnect();
}

TEST_F(Pop3DovecotTest, DeletionsTakeEffectAtQuit) {
    server_->SetMessages({RawMessage("a@x", "one"), RawMessage("b@x", "two"),
                          RawMessage("c@x", "three"), RawMessage("d@x", "four")});
    client_.Connect();
    // DeleteMessage only marks a message. Asking for a marked one returns the server's own -ERR
    // line, CR LF included, as the exception's message.
    client_.DeleteMessage(1);
    client_.DeleteMessage(3);
    try {
        client_.RetrieveSummary(1);
        FAIL() << "a deleted message answered";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "-ERR Message is deleted.\r\n");
    }

    // A second session before the QUIT still sees all four.
    TPop3Client other;
    other.SetHost(server_->Host());
    other.SetPort(server_->Port());
    other.UserID = server_->User();
    other.Password = server_->Password();
    // This second session logs in while the first still holds its marks, and it still sees all
    // four messages.
    other.Connect();
    EXPECT_EQ(other.MessageCount, 4);
    other.Disconnect();

    // Disconnect sends QUIT, and only then does the server drop the marked messages 1 and 3. The
    // survivors are renumbered, so "two" becomes 1 and "four" becomes 2.
    client_.Disconnect();
    other.Connect();
    EXPECT_EQ(other.MessageCount, 2);
    other.RetrieveSummary(1);
    EXPECT_EQ(other.Summary.Subject, " two");
    other.RetrieveSummary(2);
    EXPECT_EQ(other.Summary.Subject, " four");
    other.Disconnect();
    EXPECT_EQ(server_->Messages().size(), 2u);
}

} // namespace
