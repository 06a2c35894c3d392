// The Dovecot fixture itself, spoken to in raw POP3: what the other tests rely on.
#include "support/dovecot_server.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Bounds every wait below (connect, handshake, one line) to 5 seconds, so a silent server fails
// the test instead of hanging it.
constexpr int kWaitMs = 5000;

// One POP3 connection, read a line at a time with blocking waits.
class RawPop3 {
public:
    // Throws on failure, so a test using it ends at the first connection error.
    void Connect(const std::string& host, quint16 port) {
        socket_.connectToHost(QString::fromStdString(host), port);
        if (!socket_.waitForConnected(kWaitMs))
            throw std::runtime_error("no connection: " + socket_.errorString().toStdString());
    }

    // The CA list is set before connectToHostEncrypted, because the handshake begins as soon as
    // the connection is made.
    void ConnectTls(const std::string& host, quint16 port, const std::string& ca_file) {
        TrustOnly(ca_file);
        socket_.connectToHostEncrypted(QString::fromStdString(host), port);
        WaitEncrypted();
    }

    // STLS, then the handshake on the same connection.
    void StartTls(const std::string& ca_file) {
        // TLS starts only after an +OK reply. The handshake then runs over the same socket, with
        // the CA set just before startClientEncryption.
        const std::string reply = Command("STLS");
        if (!reply.starts_with("+OK"))
            throw std::runtime_error("STLS refused: " + reply);
        TrustOnly(ca_file);
        socket_.startClientEncryption();
        WaitEncrypted();
    }

    // Loops because one readyRead may bring only part of a line. A single deadline spans all the
    // waits, so remainingTime shrinks across turns. Each line must end in CR LF; those two bytes
    // are stripped before the line is returned.
    std::string ReadLine() {
        QDeadlineTimer deadline(kWaitMs);
        while (!socket_.canReadLine()) {
            if (deadline.hasExpired() || !socket_.waitForReadyRead(deadline.remainingTime()))
                throw std::runtime_error("no line from the server: " +
                                         socket_.errorString().toStdString());
        }
        std::string line = socket_.readLine().toStdString();
        if (!line.ends_with("\r\n"))
            throw std::runtime_error("line without CR LF: " + line);
        line.resize(line.size() - 2);
        return line;
    }

    // Returns only the first reply line. For a multi-line answer such as TOP, the caller must
    // follow it with ReadBody.
    std::string Command(const std::string& command) {
        socket_.write(QByteArray::fromStdString(command + "\r\n"));
        return ReadLine();
    }

    // The lines of a multi-line answer up to, not including, the ".".
    std::vector<std::string> ReadBody() {
        std::vector<std::string> lines;
        for (std::string line = ReadLine(); line != "."; line = ReadLine())
            lines.push_back(line);
        return lines;
    }

    // Reads the server greeting first, so it must be the first call after Connect. USER and PASS
    // are both sent before either reply is judged, and the thrown error carries both replies.
    void LogIn(const std::string& user, const std::string& password) {
        const std::string greeting = ReadLine();
        if (!greeting.starts_with("+OK"))
            throw std::runtime_error("greeting: " + greeting);
        const std::string user_reply = Command("USER " + user);
        const std::string pass_reply = Command("PASS " + password);
        if (!user_reply.starts_with("+OK") || !pass_reply.starts_with("+OK"))
            throw std::runtime_error("log-in refused: " + user_reply + " / " + pass_reply);
    }

    // Closes the connection without QUIT. Under POP3, deletions marked in such a session are not
    // carried out, which the delete test relies on.
    void Drop() { socket_.abort(); }

private:
    // setCaCertificates replaces the list with the certificates read from ca_file. VerifyPeer
    // makes the handshake fail when the server's certificate does not verify against them.
    void TrustOnly(const std::string& ca_file) {
        QSslConfiguration config = socket_.sslConfiguration();
        config.setCaCertificates(QSslCertificate::fromPath(QString::fromStdString(ca_file)));
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        socket_.setSslConfiguration(config);
    }

    // The thrown message carries every handshake error as well as the socket's own error string.
    void WaitEncrypted() {
        if (!socket_.waitForEncrypted(kWaitMs)) {
            std::string errors;
            for (const QSslError& error : socket_.sslHandshakeErrors())
                errors += " " + error.errorString().toStdString();
            throw std::runtime_error("no TLS: " + socket_.errorString().toStdString() + errors);
        }
    }

    QSslSocket socket_;
};

// The header lines of a message and the empty line after them: what TOP n 0 shows.
std::vector<std::string> HeaderLines(const std::string& message) {
    // Splits at LF, up to and including the first empty line; without one, it stops at the last
    // piece. For example, "Subject: alone\n\n" gives "Subject: alone" and "", matching what
    // ReadBody returns for TOP n 0 once CR LF is stripped.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < message.size()) {
        const size_t end = message.find('\n', start);
        lines.push_back(message.substr(start, end - start));
        if (lines.back().empty() || end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

// Adds one byte for each LF, the size the server is expected to report in STAT and LIST. For
// example, "Subject: alone\n\n" is 16 bytes, so 18. A CR already before an LF still gains another
// byte, which is why the fill test measures its CR LF file by its plain size.
size_t CrLfSize(const std::string& message) {
    size_t lf = 0;
    for (char c : message)
        lf += c == '\n';
    return message.size() + lf;
}

// Four messages: an encoded sender; a folded, encoded subject with a body line starting with a
// dot; a message with no body; and raw 8-bit bytes in a subject.
std::vector<std::string> SampleMessages() {
    return {
        "From: =?ISO-2022-JP?B?GyRCOzNFRBsoQg==?= <yamada@example.jp>\n"
        "Subject: first\n"
        "\n"
        "body one\n",
        "From: b@example.com\n"
        "Subject: =?UTF-8?B?5pel5pys6Kqe44Gu?=\n"
        " =?UTF-8?B?5Lu25ZCN?=\n"
        "Message-ID: <2@example.com>\n"
        "\n"
        "line 1\n"
        ".a line that is dot-stuffed on the wire\n",
        "From: c@example.com\n"
        "Subject: third, no body\n"
        "\n",
        "From: d@example.com\n"
        "Subject: \x93\xfa\x96\x7b\x8c\xea\n"
        "\n"
        "body four\n"
        "\n"
        "last\n",
    };
}

// All tests here share one server from DovecotServer::Shared, so each test sets the mailbox itself
// before relying on its contents.
class DovecotFixture : public ::testing::Test {
protected:
    DovecotServer& server_ = DovecotServer::Shared({.penalty_listener = true});

    // The returned connection has read the greeting and logged in, so it is ready for commands.
    std::unique_ptr<RawPop3> LoggedIn() {
        auto pop3 = std::make_unique<RawPop3>();
        pop3->Connect(server_.Host(), server_.Port());
        pop3->LogIn(server_.User(), server_.Password());
        return pop3;
    }
};

// Three sets in a row, the last one empty, show that SetMessages replaces the whole mailbox and
// does not append to it.
TEST_F(DovecotFixture, MailboxHoldsExactlyWhatWasSet) {
    server_.SetMessages(SampleMessages());
    EXPECT_EQ(server_.Messages(), SampleMessages());
    server_.SetMessages({"Subject: alone\n\n"});
    EXPECT_EQ(server_.Messages(), std::vector<std::string>{"Subject: alone\n\n"});
    server_.SetMessages({});
    EXPECT_TRUE(server_.Messages().empty());
}

TEST_F(DovecotFixture, SessionCountsListsAndShowsHeaders) {
    const std::vector<std::string> messages = SampleMessages();
    server_.SetMessages(messages);
    auto pop3 = LoggedIn();

    size_t total = 0;
    for (const std::string& message : messages)
        total += CrLfSize(message);
    // The expected STAT size is the sum of every message's CR LF size. TOP is expected to answer
    // exactly "+OK", with no extra text.
    EXPECT_EQ(pop3->Command("STAT"), "+OK 4 " + std::to_string(total));
    for (size_t n = 1; n <= messages.size(); ++n) {
        SCOPED_TRACE(n);
        const std::string number = std::to_string(n);
        EXPECT_EQ(pop3->Command("LIST " + number),
                  "+OK " + number + " " + std::to_string(CrLfSize(messages[n - 1])));
        EXPECT_EQ(pop3->Command("TOP " + number + " 0"), "+OK");
        EXPECT_EQ(pop3->ReadBody(), HeaderLines(messages[n - 1]));
    }
    EXPECT_TRUE(pop3->Command("QUIT").starts_with("+OK"));
}

TEST_F(DovecotFixture, DeleteTakesEffectOnlyAfterQuit) {
    const std::vector<std::string> messages = SampleMessages();
    server_.SetMessages(messages);

    // This session is dropped without QUIT, so its marks must have no effect; the next session
    // still sees four messages.
    auto dropped = LoggedIn();
    EXPECT_EQ(dropped->Command("DELE 1"), "+OK Marked to be deleted.");
    EXPECT_EQ(dropped->Command("DELE 3"), "+OK Marked to be deleted.");
    dropped->Drop();

    auto first = LoggedIn();
    EXPECT_EQ(first->Command("STAT").substr(0, 6), "+OK 4 ");
    EXPECT_EQ(first->Command("DELE 1"), "+OK Marked to be deleted.");
    EXPECT_EQ(first->Command("DELE 3"), "+OK Marked to be deleted.");
    // Marked messages are still present until QUIT ends the session.
    EXPECT_EQ(server_.Messages(), messages);
    EXPECT_EQ(first->Command("QUIT"), "+OK Logging out, messages deleted.");
    EXPECT_EQ(server_.Messages(), (std::vector<std::string>{messages[1], messages[3]}));

    // After the deletions, the two remaining messages are numbered 1 and 2, so TOP 1 0 shows what
    // was messages[1].
    auto second = LoggedIn();
    EXPECT_EQ(second->Command("STAT"),
              "+OK 2 " + std::to_string(CrLfSize(messages[1]) + CrLfSize(messages[3])));
    EXPECT_EQ(second->Command("TOP 1 0"), "+OK");
    EXPECT_EQ(second->ReadBody(), HeaderLines(messages[1]));
}

TEST_F(DovecotFixture, WrongPasswordFailsAndDoesNotDelayTheNextLogIn) {
    server_.SetMessages(SampleMessages());
    RawPop3 wrong;
    // The failed log-in goes through PenaltyHost and PenaltyPort, while the timed log-in below
    // uses the normal host and port.
    wrong.Connect(server_.PenaltyHost(), server_.PenaltyPort());
    EXPECT_TRUE(wrong.ReadLine().starts_with("+OK"));
    EXPECT_TRUE(wrong.Command("USER " + server_.User()).starts_with("+OK"));
    EXPECT_EQ(wrong.Command("PASS not-" + server_.Password()),
              "-ERR [AUTH] Authentication failed.");

    // Dovecot would hold the next log-in from this address for seconds.
    QElapsedTimer elapsed;
    elapsed.start();
    auto pop3 = LoggedIn();
    EXPECT_EQ(pop3->Command("STAT").substr(0, 6), "+OK 4 ");
    // A 1500 ms bound: this fails if the failed log-in slowed the next one.
    EXPECT_LT(elapsed.elapsed(), 1500);
}

TEST_F(DovecotFixture, LargeMailboxKeepsMessageOrder) {
    std::vector<std::string> messages;
    for (int i = 1; i <= 10000; ++i)
        messages.push_back("Subject: message " + std::to_string(i) + "\n\nbody\n");
    server_.SetMessages(messages);
    EXPECT_EQ(server_.Messages(), messages);

    auto pop3 = LoggedIn();
    size_t total = 0;
    for (const std::string& message : messages)
        total += CrLfSize(message);
    EXPECT_EQ(pop3->Command("STAT"), "+OK 10000 " + std::to_string(total));
    // Checks the first and last message numbers and two adjacent middle ones. Each must map to the
    // message at the same index.
    for (int n : {1, 999, 1000, 10000}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(pop3->Command("TOP " + std::to_string(n) + " 0"), "+OK");
        EXPECT_EQ(pop3->ReadBody(), HeaderLines(messages[n - 1]));
    }
}

TEST_F(DovecotFixture, FillScriptAppendsFilesInOrder) {
    server_.SetMessages({"Subject: already there\n\n"});
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    const std::vector<std::string> added = {
        "Subject: crlf\r\n\r\nbody\r\n",
        "Subject: lf\n\nbody\n",
    };
    QStringList arguments{QString::fromStdString(DovecotServer::ScriptPath()), "fill",
                          QString::fromStdString(server_.Dir())};
    for (size_t i = 0; i < added.size(); ++i) {
        const QString path = files.filePath(QString::number(i));
        // The temporary stream is written in binary mode so CR LF is kept, and it is closed at the
        // end of this statement, before the script runs.
        std::ofstream(path.toStdString(), std::ios::binary) << added[i];
        arguments << path;
    }
    QProcess fill;
    fill.start("bash", arguments);
    // Waits at most 10 seconds. Standard error is shown if the script exits with a nonzero code.
    ASSERT_TRUE(fill.waitForFinished(10000));
    ASSERT_EQ(fill.exitCode(), 0) << fill.readAllStandardError().toStdString();

    // The mailbox must keep the files' bytes exactly, each in the order given, after the message
    // already present.
    EXPECT_EQ(server_.Messages(),
              (std::vector<std::string>{"Subject: already there\n\n", added[0], added[1]}));
    auto pop3 = LoggedIn();
    // The file already in CR LF is expected at its own size, and the LF file at its CR LF size.
    EXPECT_EQ(pop3->Command("LIST 2"), "+OK 2 " + std::to_string(added[0].size()));
    EXPECT_EQ(pop3->Command("LIST 3"), "+OK 3 " + std::to_string(CrLfSize(added[1])));
    EXPECT_EQ(pop3->Command("TOP 3 0"), "+OK");
    EXPECT_EQ(pop3->ReadBody(), (std::vector<std::string>{"Subject: lf", ""}));
}

// A second server with TLS, for this suite only. Started by the first test rather than
// in SetUpTestSuite, so a failed start fails each test instead of skipping it.
class DovecotTlsFixture : public ::testing::Test {
protected:
    // The server is allocated once and started on the first test. Running is checked on every
    // test, so if a start leaves the server stopped, the next test tries again and fails on its
    // own.
    void SetUp() override {
        if (!server_)
            server_ = new DovecotServer;
        if (!server_->Running()) {
            server_->Start({.tls_required = true, .penalty_listener = true});
            server_->SetMessages({"Subject: over TLS\n\nbody\n"});
        }
    }
    // A static pointer is used because gtest builds a new fixture object for each test. It is
    // deleted once, after the suite's last test.
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    static DovecotServer* server_;
};

DovecotServer* DovecotTlsFixture::server_ = nullptr;

TEST_F(DovecotTlsFixture, TlsFromTheFirstByteLogsIn) {
    RawPop3 pop3;
    pop3.ConnectTls(server_->Host(), server_->TlsPort(), server_->CaFile());
    pop3.LogIn(server_->User(), server_->Password());
    // The message "Subject: over TLS\n\nbody\n" is 24 bytes with 3 LFs, which gives 27 bytes over
    // the wire.
    EXPECT_EQ(pop3.Command("STAT"), "+OK 1 27");
}

TEST_F(DovecotTlsFixture, StlsOnThePlainPortLogsIn) {
    RawPop3 pop3;
    pop3.Connect(server_->Host(), server_->Port());
    // The greeting is read before StartTls, since StartTls begins by sending a command and reading
    // its reply.
    EXPECT_TRUE(pop3.ReadLine().starts_with("+OK"));
    pop3.StartTls(server_->CaFile());
    EXPECT_TRUE(pop3.Command("USER " + server_->User()).starts_with("+OK"));
    EXPECT_TRUE(pop3.Command("PASS " + server_->Password()).starts_with("+OK"));
    EXPECT_EQ(pop3.Command("STAT"), "+OK 1 27");
}

TEST_F(DovecotTlsFixture, PlainLogInRefusedWhereTlsIsRequired) {
    RawPop3 pop3;
    pop3.Connect(server_->PenaltyHost(), server_->PenaltyPort());
    EXPECT_TRUE(pop3.ReadLine().starts_with("+OK"));
    // The exact refusal is expected at USER, before any password is sent, on this unencrypted
    // connection.
    EXPECT_EQ(pop3.Command("USER " + server_->User()),
              "-ERR [AUTH] Plaintext authentication disallowed on non-secure (SSL/TLS) "
              "connections.");
}

} // namespace
