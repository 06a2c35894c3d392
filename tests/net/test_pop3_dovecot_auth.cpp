// The log-in mechanisms against a real server: Dovecot set up for each of them.
#include "net/login_failure.h"
#include "net/pop3_client.h"
#include "platform/exception.h"
#include "platform/sjis_codec.h"
#include "support/dovecot_server.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

// error and cause are filled only when Connect or Disconnect throws. count stays -1 unless Connect
// returned. used is read from the client on both paths.
struct Outcome {
    std::string error; // "" when the log-in succeeded
    FailureCause cause;
    TAuthMechanism used = TAuthMechanism::Best;
    std::int32_t count = -1;
};

// Implicit TLS goes to the server's TLS port; STARTTLS and plain connections use the ordinary
// port. The CA file is set only when TLS is used, and an empty password means the server's real
// one.
Outcome LogIn(const DovecotServer& server, TAuthMechanism mechanism, TTlsMode tls = TTlsMode::None,
              const std::string& password = {}) {
    TPop3Client client;
    client.SetHost(server.Host());
    client.SetPort(tls == TTlsMode::Implicit ? server.TlsPort() : server.Port());
    client.SetTlsMode(tls);
    if (tls != TTlsMode::None)
        client.SetCaFile(server.CaFile());
    client.SetReadTimeout(10000);
    client.UserID = server.User();
    client.Password = password.empty() ? server.Password() : password;
    client.SetAuthMechanism(mechanism);
    Outcome outcome;
    try {
        client.Connect();
        outcome.count = client.MessageCount;
        client.Disconnect();
    } catch (const Exception& e) {
        outcome.error = e.Message();
        outcome.cause = e.Cause();
    }
    // Holds on both the success and the failure path.
    EXPECT_FALSE(client.Connected());
    outcome.used = client.UsedMechanism();
    return outcome;
}

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One server per suite, as each is set up for its mechanisms.
template <const DovecotOptions& Options> class DovecotSuite : public ::testing::Test {
protected:
    // Runs once per instantiation of the template, because each DovecotSuite<Options> has its own
    // static server_. The mailbox is set here once, and the tests only read it, so each of them
    // expects one message.
    static void SetUpTestSuite() {
        server_ = std::make_unique<DovecotServer>();
        server_->Start(Options);
        server_->SetMessages({"From: a@example.jp\nSubject: one\n\nbody\n"});
    }
    // Stops the suite's server by destroying it, after the suite's last test.
    static void TearDownTestSuite() { server_.reset(); }
    static inline std::unique_ptr<DovecotServer> server_;
};

// SCRAM-SHA-256 with the password stored as its SCRAM hash, SASL PLAIN beside it, and
// TLS for PLAIN.
const DovecotOptions kScramServer = [] {
    // SCRAM-SHA-256 is also the stored password scheme, so the users file holds only the hash.
    DovecotOptions options;
    options.tls = true;
    options.auth_mechanisms = "plain scram-sha-256";
    options.password_scheme = "SCRAM-SHA-256";
    return options;
}();
using DovecotScram = DovecotSuite<kScramServer>;

// The users file must show the scheme prefix and must not contain the plain password anywhere.
TEST_F(DovecotScram, ThePasswordIsNotOnTheServer) {
    const std::string users = FileText(server_->UsersFile());
    EXPECT_NE(users.find("{SCRAM-SHA-256}"), std::string::npos) << users;
    EXPECT_EQ(users.find(server_->Password()), std::string::npos) << users;
}

TEST_F(DovecotScram, EachChoiceLogsInWithItsMechanism) {
    struct Case {
        const char* rule;
        TAuthMechanism chosen;
        TTlsMode tls;
        TAuthMechanism used;
    };
    // Best picks SCRAM-SHA-256 with or without TLS. PLAIN is used only once TLS is up, through
    // STLS or from the first byte. USER/PASS still works because the server checks the plain
    // password against the stored hash.
    const Case cases[] = {
        {"best is SCRAM-SHA-256", TAuthMechanism::Best, TTlsMode::None,
         TAuthMechanism::ScramSha256},
        {"best is SCRAM-SHA-256 inside TLS too", TAuthMechanism::Best, TTlsMode::Implicit,
         TAuthMechanism::ScramSha256},
        {"SCRAM-SHA-256 chosen", TAuthMechanism::ScramSha256, TTlsMode::StartTls,
         TAuthMechanism::ScramSha256},
        {"PLAIN after STLS", TAuthMechanism::Plain, TTlsMode::StartTls, TAuthMechanism::Plain},
        {"PLAIN inside TLS from the first byte", TAuthMechanism::Plain, TTlsMode::Implicit,
         TAuthMechanism::Plain},
        {"USER/PASS against the stored hash", TAuthMechanism::UserPass, TTlsMode::None,
         TAuthMechanism::UserPass},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const Outcome outcome = LogIn(*server_, c.chosen, c.tls);
        // On failure the reason, kept in Shift JIS, is printed as UTF-8.
        EXPECT_EQ(outcome.error, "") << SjisToUtf8(outcome.cause.reason);
        EXPECT_EQ(outcome.used, c.used);
        EXPECT_EQ(outcome.count, 1);
    }
}

TEST_F(DovecotScram, WrongPasswordIsTheMechanismsFailure) {
    // Both choices must end with ScramSha256 as the used mechanism, which shows that Best did not
    // retry with a weaker one after the refusal.
    for (const TAuthMechanism chosen : {TAuthMechanism::Best, TAuthMechanism::ScramSha256}) {
        const Outcome outcome = LogIn(*server_, chosen, TTlsMode::None, "not-the-password");
        EXPECT_EQ(outcome.error, "Authentication failed");
        EXPECT_EQ(outcome.used, TAuthMechanism::ScramSha256);
        // Dovecot's [AUTH] names the cause, whatever the mechanism.
        EXPECT_EQ(SjisToUtf8(outcome.cause.reason), "ﾕｰｻﾞ名またはﾊﾟｽﾜｰﾄﾞが違います。");
        EXPECT_EQ(outcome.cause.serverWords, "Authentication failed.");
    }
    // PLAIN with a wrong password, inside TLS.
    const Outcome plain =
        LogIn(*server_, TAuthMechanism::Plain, TTlsMode::Implicit, "not-the-password");
    EXPECT_EQ(SjisToUtf8(plain.cause.reason), "ﾕｰｻﾞ名またはﾊﾟｽﾜｰﾄﾞが違います。");
    EXPECT_EQ(plain.cause.serverWords, "Authentication failed.");
}

// APOP: Dovecot puts a timestamp in its greeting and needs the plain password.
const DovecotOptions kApopServer = [] {
    // There is no TLS here, and APOP needs the plain password on the server's side.
    DovecotOptions options;
    options.auth_mechanisms = "plain apop";
    return options;
}();
using DovecotApop = DovecotSuite<kApopServer>;

TEST_F(DovecotApop, ApopOnlyWhenChosen) {
    // APOP works only when chosen explicitly; the greeting's timestamp is what it digests.
    const Outcome apop = LogIn(*server_, TAuthMechanism::Apop);
    EXPECT_EQ(apop.error, "") << SjisToUtf8(apop.cause.reason);
    EXPECT_EQ(apop.used, TAuthMechanism::Apop);
    EXPECT_EQ(apop.count, 1);

    // The timestamp is in every greeting: by itself it is no reason to use APOP.
    const Outcome best = LogIn(*server_, TAuthMechanism::Best);
    EXPECT_EQ(best.error, "");
    EXPECT_EQ(best.used, TAuthMechanism::UserPass);

    // Only the reason is pinned here; serverWords is only required to be non-empty.
    const Outcome wrong = LogIn(*server_, TAuthMechanism::Apop, TTlsMode::None, "wrong");
    EXPECT_EQ(wrong.error, "Authentication failed");
    EXPECT_EQ(SjisToUtf8(wrong.cause.reason), "ﾕｰｻﾞ名またはﾊﾟｽﾜｰﾄﾞが違います。");
    EXPECT_FALSE(wrong.cause.serverWords.empty());

    // The mechanisms this server does not offer fail with their reason.
    const Outcome scram = LogIn(*server_, TAuthMechanism::ScramSha256);
    EXPECT_EQ(SjisToUtf8(scram.cause.reason),
              SjisToUtf8(LoginFailureReason(LoginFailure::NotOffered, "SCRAM-SHA-256")));
}

} // namespace
