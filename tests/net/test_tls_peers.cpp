// TLS of the POP3 client against peers of our own: certificates made on the spot
// (for another name, expired, not yet valid), plain servers where TLS is expected,
// a server without STLS, a silent one for the handshake's cancel and time-out, and
// TLS 1.2 servers that ask for new handshakes (renegotiation) at awkward moments.
#include "net/pop3_client.h"
#include "net/tls_error.h"
#include "settings/settings_file.h"
#include "support/line_server.h"
#include "support/pop3_script_server.h"
#include "support/wait.h"
#include "tls_test_peer.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

class TlsPeers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        client_.SetHost("127.0.0.1");
        client_.UserID = "alice";
        client_.Password = "secret";
        client_.SetReadTimeout(5000);
    }

    // Writes a certificate as the extra CA file and returns its path.
    std::string TrustFile(const TestCertificate& certificate, const char* name = "ca.pem") {
        const std::string path = dir_.filePath(name).toStdString();
        std::ofstream(path, std::ios::binary) << certificate.certificatePem;
        return path;
    }

    // Connect that must fail with ETlsError; returns its message.
    std::string RefusedConnect() {
        try {
            client_.Connect();
        } catch (const ETlsError& error) {
            EXPECT_FALSE(client_.Connected());
            return error.Message();
        } catch (const Exception& error) {
            ADD_FAILURE() << "not a TLS failure: " << error.Message();
            return {};
        }
        ADD_FAILURE() << "the connection was made";
        client_.Disconnect();
        return {};
    }

    QTemporaryDir dir_;
    TPop3Client client_;
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Processor time this thread (the client's) has used, in milliseconds.
double ThreadCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

TEST_F(TlsPeers, TrustedCertificateForTheAddressOrTheName) {
    const TestCertificate certificate =
        MakeTestCertificate("mail.test", "DNS:localhost,IP:127.0.0.1");
    TlsTestPeer peer(certificate);
    client_.SetPort(peer.Port());
    client_.SetTlsMode(TTlsMode::Implicit);
    client_.SetCaFile(TrustFile(certificate));
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        client_.SetHost(host);
        client_.Connect();
        EXPECT_TRUE(client_.TlsActive());
        EXPECT_EQ(client_.MessageCount, 0);
        client_.Disconnect();
        EXPECT_FALSE(client_.TlsActive());
    }
    EXPECT_EQ(peer.Commands(),
              (std::vector<std::string>{"USER alice", "PASS secret", "STAT", "QUIT", "USER alice",
                                        "PASS secret", "STAT", "QUIT"}));
}

TEST_F(TlsPeers, CertificatesThatMustBeRefused) {
    struct Case {
        const char* what;
        const char* host;
        TestCertificate certificate;
        bool trusted;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"made for another name, asked by address", "127.0.0.1",
         MakeTestCertificate("mail.test", "DNS:mail.test"), true,
         "for another name, not 127.0.0.1"},
        {"made for another address", "127.0.0.1", MakeTestCertificate("mail.test", "IP:127.0.0.2"),
         true, "for another name, not 127.0.0.1"},
        {"made for another name, asked by name", "localhost",
         MakeTestCertificate("localhost", "DNS:mail.test,IP:127.0.0.1"), true,
         "for another name, not localhost"},
        {"expired", "127.0.0.1", MakeTestCertificate("x", "IP:127.0.0.1", -3 * 86400, -86400), true,
         "has expired"},
        {"not valid yet", "127.0.0.1", MakeTestCertificate("x", "IP:127.0.0.1", 86400, 3 * 86400),
         true, "not valid yet"},
        {"not trusted", "127.0.0.1", MakeTestCertificate("x", "IP:127.0.0.1"), false,
         "not trusted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TlsTestPeer peer(c.certificate);
        client_.SetHost(c.host);
        client_.SetPort(peer.Port());
        client_.SetTlsMode(TTlsMode::Implicit);
        client_.SetCaFile(c.trusted ? TrustFile(c.certificate) : std::string());
        const std::string reason = RefusedConnect();
        EXPECT_TRUE(Contains(reason, c.reason)) << reason;
        EXPECT_TRUE(WaitUntil([&] { return peer.FailedHandshakes() == 1; }))
            << "the server learns that the handshake was refused";
        EXPECT_TRUE(peer.Commands().empty()) << "nothing is sent after a refusal";
    }
}

TEST_F(TlsPeers, CertificateIsCheckedAgainstAnIpv6Address) {
    if (!LineServer::Ipv6LoopbackAvailable())
        GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
    TlsPeerOptions onIpv6;
    onIpv6.ipv6 = true;
    // Made out for ::1: taken with or without the brackets.
    const TestCertificate forIpv6 = MakeTestCertificate("mail.test", "IP:::1");
    TlsTestPeer peer(forIpv6, onIpv6);
    client_.SetPort(peer.Port());
    client_.SetTlsMode(TTlsMode::Implicit);
    client_.SetCaFile(TrustFile(forIpv6));
    for (const char* host : {"::1", "[::1]"}) {
        SCOPED_TRACE(host);
        client_.SetHost(host);
        client_.Connect();
        EXPECT_TRUE(client_.TlsActive());
        client_.Disconnect();
    }
    // Made out for another address and a name: refused for ::1.
    const TestCertificate forOthers = MakeTestCertificate("::1", "DNS:localhost,IP:127.0.0.1");
    TlsTestPeer other(forOthers, onIpv6);
    client_.SetPort(other.Port());
    client_.SetCaFile(TrustFile(forOthers, "other.pem"));
    client_.SetHost("::1");
    const std::string reason = RefusedConnect();
    EXPECT_TRUE(Contains(reason, "for another name, not ::1")) << reason;
}

TEST_F(TlsPeers, AnUnreadableCaFileIsNamed) {
    const TestCertificate certificate = MakeTestCertificate("x", "IP:127.0.0.1");
    TlsTestPeer peer(certificate);
    client_.SetPort(peer.Port());
    client_.SetTlsMode(TTlsMode::Implicit);
    const std::string missing = dir_.filePath("missing.pem").toStdString();
    client_.SetCaFile(missing);
    const std::string reason = RefusedConnect();
    EXPECT_TRUE(Contains(reason, "cannot be read: " + missing)) << reason;
    EXPECT_TRUE(peer.Commands().empty());
}

// The password must never cross the wire in clear text: a plain server where TLS is
// expected sees neither USER nor PASS.
TEST_F(TlsPeers, APlainServerNeverSeesTheCredentials) {
    struct Case {
        const char* what;
        TTlsMode mode;
        Pop3ScriptServer::Hook hook;
        const char* reason;
        std::vector<std::string> commandsBefore; // what the server may have seen
    };
    const std::vector<Case> cases = {
        {"TLS from the first byte, the server greets in clear",
         TTlsMode::Implicit,
         {},
         "does not speak TLS on this port",
         {}},
        {"STLS not offered", TTlsMode::StartTls, {}, "offers no TLS", {"STLS"}},
        {"STLS accepted, then clear text",
         TTlsMode::StartTls,
         [](int, const std::string& command) -> std::optional<Pop3ScriptServer::Reply> {
             if (command == "STLS")
                 return Pop3ScriptServer::Reply{"+OK go ahead\r\n+OK more in clear\r\n"};
             return std::nullopt;
         },
         "",
         {"STLS"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pop3ScriptServer server({}, {}, c.hook);
        client_.SetPort(server.Port());
        client_.SetTlsMode(c.mode);
        client_.SetReadTimeout(1500);
        const std::string reason = RefusedConnect();
        EXPECT_TRUE(Contains(reason, c.reason)) << reason;
        server.Stop();
        const std::vector<std::string> commands = server.AllCommands();
        for (const std::string& command : commands) {
            EXPECT_FALSE(Contains(command, "USER")) << command;
            EXPECT_FALSE(Contains(command, "secret")) << command;
        }
        if (!c.commandsBefore.empty()) {
            ASSERT_FALSE(commands.empty());
            EXPECT_EQ(commands.front(), c.commandsBefore.front());
        }
    }
}

TEST_F(TlsPeers, HandshakeWithASilentServerEndsByCancelOrTimeOut) {
    LineServer silent([](LineConnection& connection) { connection.StaySilent(); });
    client_.SetPort(silent.Port());
    client_.SetTlsMode(TTlsMode::Implicit);

    QTimer::singleShot(100, &client_, [this] { client_.Cancel(); });
    EXPECT_THROW(client_.Connect(), EAbortError);
    EXPECT_FALSE(client_.Connected());

    client_.SetReadTimeout(300);
    QElapsedTimer clock;
    clock.start();
    const std::string reason = RefusedConnect();
    EXPECT_TRUE(Contains(reason, "timed out")) << reason;
    EXPECT_GE(clock.elapsed(), 250);
    EXPECT_LT(clock.elapsed(), 4000);
    silent.Stop();
    EXPECT_EQ(silent.Received().find("USER"), std::string::npos);
}

// A TLS 1.2 server may ask for a new handshake at any time, also while the client
// waits for a reply or is still sending. The client goes along with it: the check
// completes with every summary right, also when every byte of the server comes in a
// write of its own.
TEST_F(TlsPeers, CheckCompletesWhileTheServerAsksForNewHandshakes) {
    using Renegotiate = TlsPeerOptions::Renegotiate;
    struct Case {
        const char* what;
        TlsPeerOptions options;
        int pipelineWindow; // 0: one command at a time
        std::size_t passwordLength;
    };
    const std::vector<Case> cases = {
        {"ahead of every reply, the server waiting for the new handshake",
         {.renegotiate = Renegotiate::BeforeEachReply, .awaitHandshake = true, .messages = 4},
         0,
         6},
        // The reply comes while the handshake is still open, so the client's next
        // command has to wait for the server's part of it.
        {"ahead of every reply, the reply right behind the request",
         {.renegotiate = Renegotiate::BeforeEachReply, .awaitHandshake = false, .messages = 4},
         0,
         6},
        {"ahead of every reply to pipelined commands",
         {.renegotiate = Renegotiate::BeforeEachReply, .awaitHandshake = false, .messages = 24},
         8,
         6},
        // PASS and a password that fill the longest command: two TLS records.
        {"while a long command comes in",
         {.renegotiate = Renegotiate::WhileReceiving, .awaitHandshake = true, .messages = 1},
         0,
         16385 - 7},
        // The commands of 3000 messages go out in batches of about 60 KB, several
        // records each, and the client is still sending when the request comes.
        {"while a pipelined batch comes in through a narrow window, waiting",
         {.renegotiate = Renegotiate::WhileReceiving,
          .awaitHandshake = true,
          .narrowWindow = true,
          .messages = 3000},
         3000,
         6},
        {"while a pipelined batch comes in through a narrow window, not waiting",
         {.renegotiate = Renegotiate::WhileReceiving,
          .awaitHandshake = false,
          .narrowWindow = true,
          .messages = 3000},
         3000,
         6},
    };
    const TestCertificate certificate = MakeTestCertificate("mail.test", "IP:127.0.0.1");
    for (const Case& c : cases) {
        for (const bool oneByte : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (oneByte ? ", one byte per write" : ""));
            TlsPeerOptions options = c.options;
            options.oneBytePerWrite = oneByte;
            TlsTestPeer peer(certificate, options);
            TPop3Client client;
            client.SetHost("127.0.0.1");
            client.SetPort(peer.Port());
            client.SetTlsMode(TTlsMode::Implicit);
            client.SetCaFile(TrustFile(certificate));
            client.SetReadTimeout(10000);
            client.UserID = "alice";
            client.Password = std::string(c.passwordLength, 'p');
            client.SetPipelineWindow(c.pipelineWindow);

            const int count = options.messages;
            std::vector<std::string> expected = {"USER alice", "PASS " + client.Password, "STAT"};
            try {
                client.Connect();
                ASSERT_EQ(client.MessageCount, count);
                if (c.pipelineWindow > 0) {
                    client.PlanSummaries(1, count);
                    expected.emplace_back("CAPA");
                }
                for (int n = 1; n <= count; ++n) {
                    client.RetrieveSummary(n);
                    ASSERT_EQ(client.Summary.Subject, " " + TlsTestPeer::Subject(n)) << n;
                    ASSERT_EQ(client.Summary.From, " " + TlsTestPeer::Sender(n)) << n;
                    expected.push_back("TOP " + std::to_string(n) + " 0");
                    expected.push_back("LIST " + std::to_string(n));
                }
                EXPECT_TRUE(client.TlsActive());
                client.Disconnect();
                expected.emplace_back("QUIT");
            } catch (const Exception& error) {
                FAIL() << error.Message();
            }
            EXPECT_TRUE(WaitUntil([&] { return peer.ConnectionsServed() == 1; }));
            EXPECT_EQ(peer.Commands(), expected);
            EXPECT_GT(peer.Renegotiations(), 0);
        }
    }
}

// A server that asks for a new handshake and then leaves it unfinished holds the
// client no longer than the read time-out, whether the client was reading or had a
// command to send, and the client waits without spinning.
TEST_F(TlsPeers, UnfinishedNewHandshakeEndsWithTheReadTimeOut) {
    struct Case {
        const char* what;
        const char* silentAt;
        bool replyBeforeSilence;
    };
    const std::vector<Case> cases = {
        {"the request comes instead of the reply", "STAT", false},
        {"the request comes with the reply, and the next command waits", "PASS secret", true},
    };
    const TestCertificate certificate = MakeTestCertificate("mail.test", "IP:127.0.0.1");
    // Long enough that a loaded machine's handshakes cannot pass for a second time-out.
    constexpr int kReadTimeout = 3000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TlsTestPeer peer(certificate, {.renegotiate = TlsPeerOptions::Renegotiate::ThenFallSilent,
                                       .silentAt = c.silentAt,
                                       .replyBeforeSilence = c.replyBeforeSilence});
        client_.SetPort(peer.Port());
        client_.SetTlsMode(TTlsMode::Implicit);
        client_.SetCaFile(TrustFile(certificate));
        client_.SetReadTimeout(kReadTimeout);
        // A wait the time-out does not end fails here instead of hanging the test.
        QTimer safetyNet;
        safetyNet.setSingleShot(true);
        QObject::connect(&safetyNet, &QTimer::timeout, &client_, [this] { client_.Cancel(); });
        safetyNet.start(4 * kReadTimeout);
        QElapsedTimer clock;
        clock.start();
        const double cpuBefore = ThreadCpuMs();
        try {
            client_.Connect();
            ADD_FAILURE() << "the connection was made";
        } catch (const ESockError& error) {
            EXPECT_TRUE(Contains(error.Message(), "timed out")) << error.Message();
        }
        const qint64 elapsed = clock.elapsed();
        const double cpu = ThreadCpuMs() - cpuBefore;
        EXPECT_FALSE(client_.Connected());
        // One time-out, not one for the command and another for the QUIT after it.
        EXPECT_GE(elapsed, kReadTimeout - 50);
        EXPECT_LT(elapsed, 2 * kReadTimeout);
        EXPECT_LT(cpu, elapsed / 4.0) << "the wait spins";
        const std::vector<std::string> commands = peer.Commands();
        ASSERT_FALSE(commands.empty());
        EXPECT_EQ(commands.back(), c.silentAt);
    }
}

// A server that asks for one new handshake after another and sends no data cannot
// keep the client at work: after a few the client declines (TLS's no_renegotiation
// alert), long before the read time-out.
TEST_F(TlsPeers, EndlessNewHandshakesAreDeclined) {
    const TestCertificate certificate = MakeTestCertificate("mail.test", "IP:127.0.0.1");
    TlsTestPeer peer(certificate, {.renegotiate = TlsPeerOptions::Renegotiate::Endlessly});
    client_.SetPort(peer.Port());
    client_.SetTlsMode(TTlsMode::Implicit);
    client_.SetCaFile(TrustFile(certificate));
    client_.SetReadTimeout(20000);
    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(client_.Connect(), ESockError);
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_FALSE(client_.Connected());
    EXPECT_TRUE(WaitUntil([&] { return peer.ConnectionsServed() == 1; }));
    EXPECT_EQ(peer.Renegotiations(), TTlsSession::kMaxRenegotiationsWithoutData);
    EXPECT_EQ(peer.Commands(), std::vector<std::string>{"USER alice"});
}

TEST(TlsSettings, SecurityAndCaFileKeys) {
    QTemporaryDir dir;
    struct Case {
        const char* lines;
        std::int32_t tls;
        const char* cafile;
    };
    const std::vector<Case> cases = {
        {"", 0, ""},
        {"tls=1\r\ncafile=/etc/private-ca.pem\r\n", 1, "/etc/private-ca.pem"},
        {"tls=2\r\n", 2, ""},
        {"tls=7\r\n", 2, ""}, // unknown values never mean clear text
        {"tls=-1\r\n", 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        SetupData data;
        data.iniPath = dir.filePath("default.ini").toStdString();
        std::ofstream(data.iniPath, std::ios::binary) << "[Setup]\r\nhost=h\r\n" << c.lines;
        ReadSettings(data);
        EXPECT_EQ(data.tls, c.tls);
        EXPECT_EQ(data.cafile, c.cafile);
        EXPECT_EQ(data.port, 110);
    }
}

} // namespace
