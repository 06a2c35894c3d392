// The log-in mechanisms on the wire, against our scripted server: what the client
// sends for each choice of the auth setting, and the failures, none of which steps
// down to a weaker mechanism.
#include "net/login_failure.h"
#include "net/login_mechanism.h"
#include "net/pop3_client.h"
#include "platform/exception.h"
#include "platform/sjis_codec.h"
#include "support/pop3_script_server.h"

#include <QByteArray>

#include <algorithm>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Reply = Pop3ScriptServer::Reply;
using Strings = std::vector<std::string>;
using Options = Pop3ScriptOptions;

// Both helpers convert base64 through Qt's QByteArray.
std::string Decoded(const std::string& base64) {
    return QByteArray::fromBase64(QByteArray::fromStdString(base64)).toStdString();
}
std::string Encoded(const std::string& bytes) {
    return QByteArray::fromStdString(bytes).toBase64().toStdString();
}

// The shape of a transcript: SASL messages (base64) become "<sasl>" and the empty
// response "<empty>"; an AUTH command keeps its mechanism, not its initial response.
Strings Shape(const Strings& commands) {
    // Rules: for an AUTH command the text up to the space after the mechanism is kept, so "AUTH
    // SCRAM-SHA-256 <b64>" becomes "AUTH SCRAM-SHA-256", and a bare AUTH stays whole. An empty
    // line becomes "<empty>". "*", CAPA, STAT, QUIT and any line with a space are kept verbatim.
    // Any other single word is taken for a SASL message.
    Strings shape;
    for (const std::string& c : commands) {
        if (c.starts_with("AUTH "))
            shape.push_back(c.substr(0, c.find(' ', 5)));
        else if (c.empty())
            shape.push_back("<empty>");
        else if (c == "*" || c.find(' ') != std::string::npos || c == "CAPA" || c == "STAT" ||
                 c == "QUIT")
            shape.push_back(c);
        else
            shape.push_back("<sasl>");
    }
    return shape;
}

// Nothing the client sent holds the password, read as it went or as base64.
void ExpectNoPasswordOnTheWire(const Strings& commands, const std::string& password) {
    // The plain check comes first. Then each space-separated word is decoded as base64 and checked
    // too; "APOP alice d1" checks "APOP", "alice" and "d1".
    for (const std::string& c : commands) {
        EXPECT_EQ(c.find(password), std::string::npos) << c;
        std::size_t start = 0;
        // The loop runs to start == size(), so a word after a trailing space, or the last word, is
        // still checked; start = size() + 1 ends it.
        while (start <= c.size()) {
            std::size_t end = c.find(' ', start);
            if (end == std::string::npos)
                end = c.size();
            const std::string word = Decoded(c.substr(start, end - start));
            EXPECT_EQ(word.find(password), std::string::npos) << c << " decodes to " << word;
            start = end + 1;
        }
    }
}

// A hook that answers the SASL message whose decoded text begins with `prefix`.
Pop3ScriptServer::Hook ReplyToMessage(std::string prefix, std::string reply) {
    // Only a non-empty line without a space counts as a SASL message, and it matches only if its
    // decoded text begins with the prefix; every other line gets nullopt.
    return [prefix, reply](int, const std::string& line) -> std::optional<Reply> {
        if (!line.empty() && line.find(' ') == std::string::npos &&
            Decoded(line).starts_with(prefix))
            return Reply{reply};
        return std::nullopt;
    };
}

// A hook that answers every AUTH command.
Pop3ScriptServer::Hook ReplyToAuth(std::string reply) {
    // Answers every line starting "AUTH ", whatever mechanism or initial response follows.
    return [reply](int, const std::string& line) -> std::optional<Reply> {
        if (line.starts_with("AUTH "))
            return Reply{reply};
        return std::nullopt;
    };
}

// Sets the mechanisms the scripted server lists on its SASL capability line.
Options Offering(const std::string& sasl) {
    Options options;
    options.sasl = sasl;
    return options;
}

// The angle-bracketed timestamp in this greeting is what makes APOP possible.
const std::string kApopGreeting = "+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>\r\n";

struct Outcome {
    std::string error; // "" when the log-in succeeded
    FailureCause cause;
    Strings commands;
    TAuthMechanism used = TAuthMechanism::Best;
};

class Pop3LoginTest : public ::testing::TestWithParam<std::size_t> {
protected:
    Outcome LogIn(TAuthMechanism mechanism, Options options = {}, Pop3ScriptServer::Hook hook = {},
                  const std::string& password = "secret", const std::string& user = "alice") {
        // The parameter sets how the scripted server cuts its replies: 0 sends them whole, 1 one
        // byte at a time, per the instantiation's names.
        options.pieceSize = GetParam();
        // server_ is replaced on every call, so Commands(0) and Connections() always refer to this
        // call's single connection.
        server_ = std::make_unique<Pop3ScriptServer>(
            std::vector<Pop3ScriptServer::Message>{Pop3ScriptServer::MakeMessage({"From: a"})},
            options, std::move(hook));
        TPop3Client client;
        client.SetHost("127.0.0.1");
        client.SetPort(server_->Port());
        client.SetReadTimeout(5000);
        client.UserID = user;
        client.Password = password;
        client.SetAuthMechanism(mechanism);
        Outcome outcome;
        try {
            client.Connect();
            // The scripted mailbox holds exactly one message.
            EXPECT_EQ(client.MessageCount, 1);
            client.Disconnect();
        } catch (const Exception& e) {
            outcome.error = e.Message();
            outcome.cause = e.Cause();
        }
        EXPECT_FALSE(client.Connected());
        outcome.used = client.UsedMechanism();
        outcome.commands = server_->Commands(0);
        return outcome;
    }

    std::unique_ptr<Pop3ScriptServer> server_;
};

TEST(LoginMechanism, CapabilitiesAndTheChoiceTheyMake) {
    // What CAPA's lines make of the capabilities.
    Pop3Capabilities capabilities;
    // Take reads a CAPA line case-insensitively and tolerates runs of spaces. "SCRAM-SHA-256-PLUS"
    // does not set saslScramSha256, and a line whose first word is not the tag, such as "X-NOTE",
    // sets nothing.
    for (const char* line : {"TOP", "sasl   plain  Scram-Sha-256-PLUS", "USER", "pipelining"})
        capabilities.Take(line);
    EXPECT_TRUE(capabilities.pipelining);
    EXPECT_TRUE(capabilities.saslPlain);
    EXPECT_FALSE(capabilities.saslScramSha256) << "-PLUS needs channel binding";
    capabilities.Take("SASL SCRAM-SHA-256");
    EXPECT_TRUE(capabilities.saslScramSha256);
    EXPECT_FALSE(capabilities.saslOAuthBearer || capabilities.saslXOAuth2);
    capabilities.Take("SASL XOAUTH2");
    EXPECT_TRUE(capabilities.saslXOAuth2);
    EXPECT_EQ(OAuthSaslName(capabilities), "XOAUTH2");
    capabilities.Take("SASL oauthbearer");
    EXPECT_TRUE(capabilities.saslOAuthBearer);
    // With both offered, OAUTHBEARER is named ahead of XOAUTH2.
    EXPECT_EQ(OAuthSaslName(capabilities), "OAUTHBEARER") << "the standard one first";
    Pop3Capabilities wordsNotTags;
    wordsNotTags.Take("X-NOTE SASL SCRAM-SHA-256 PIPELINING");
    EXPECT_FALSE(wordsNotTags.saslScramSha256 || wordsNotTags.pipelining);

    using M = TAuthMechanism;
    const Pop3Capabilities none;
    Pop3Capabilities plain;
    plain.saslPlain = true;
    Pop3Capabilities scram = plain;
    scram.saslScramSha256 = true;
    Pop3Capabilities oauth = scram;
    oauth.saslXOAuth2 = true;
    struct Case {
        const char* rule;
        M chosen;
        Pop3Capabilities offered;
        bool tls;
        bool timestamp;
        std::optional<M> used; // nothing: a failure
        LoginFailure failure = {};
    };
    // Best takes SCRAM whenever it is offered and PLAIN only inside TLS; otherwise it takes
    // USER/PASS. It never takes APOP for a timestamp and never takes OAuth. An explicit choice
    // that cannot be met fails with NotOffered, NeedsTls or TokenNeedsTls and never falls back.
    const std::vector<Case> cases = {
        {"best: SCRAM first", M::Best, scram, false, true, M::ScramSha256},
        {"best: PLAIN inside TLS", M::Best, plain, true, false, M::Plain},
        {"best: no PLAIN outside TLS", M::Best, plain, false, false, M::UserPass},
        {"best: a timestamp alone is no offer of APOP", M::Best, none, false, true, M::UserPass},
        {"best: nothing offered", M::Best, none, true, false, M::UserPass},
        {"USER/PASS whatever is offered", M::UserPass, scram, true, true, M::UserPass},
        {"APOP with a timestamp", M::Apop, none, false, true, M::Apop},
        {"APOP without one", M::Apop, scram, true, false, std::nullopt, LoginFailure::NotOffered},
        {"PLAIN inside TLS", M::Plain, plain, true, false, M::Plain},
        {"PLAIN outside TLS", M::Plain, plain, false, false, std::nullopt, LoginFailure::NeedsTls},
        {"PLAIN not offered", M::Plain, none, true, false, std::nullopt, LoginFailure::NotOffered},
        {"SCRAM offered", M::ScramSha256, scram, false, false, M::ScramSha256},
        {"SCRAM not offered", M::ScramSha256, plain, true, true, std::nullopt,
         LoginFailure::NotOffered},
        {"best: never a token", M::Best, oauth, true, false, M::ScramSha256},
        {"OAuth inside TLS", M::OAuth2, oauth, true, false, M::OAuth2},
        {"OAuth outside TLS", M::OAuth2, oauth, false, false, std::nullopt,
         LoginFailure::TokenNeedsTls},
        {"OAuth not offered", M::OAuth2, scram, true, false, std::nullopt,
         LoginFailure::NotOffered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        try {
            // A failure comes as an Exception: "Authentication failed" with the reason
            // LoginFailureReason builds from the failure kind and the chosen mechanism's name.
            const M used = ChooseMechanism(c.chosen, c.offered, c.tls, c.timestamp);
            ASSERT_TRUE(c.used.has_value()) << "chose " << int(used);
            EXPECT_EQ(used, *c.used);
        } catch (const Exception& e) {
            ASSERT_FALSE(c.used.has_value()) << e.Message();
            EXPECT_EQ(e.Message(), "Authentication failed");
            EXPECT_EQ(SjisToUtf8(e.Cause().reason),
                      SjisToUtf8(LoginFailureReason(c.failure, MechanismName(c.chosen))));
        }
    }
}

TEST_P(Pop3LoginTest, ScramSha256KeepsThePasswordOffTheWireAndChecksTheServer) {
    for (const TAuthMechanism chosen : {TAuthMechanism::Best, TAuthMechanism::ScramSha256}) {
        SCOPED_TRACE(int(chosen));
        const Outcome outcome = LogIn(chosen, Offering("PLAIN SCRAM-SHA-256"));
        EXPECT_EQ(outcome.error, "");
        EXPECT_EQ(outcome.used, TAuthMechanism::ScramSha256);
        // One CAPA, then AUTH with the initial response, the client's final message, and an empty
        // response to the server's last challenge.
        ASSERT_EQ(Shape(outcome.commands),
                  (Strings{"CAPA", "AUTH SCRAM-SHA-256", "<sasl>", "<empty>", "STAT", "QUIT"}));
        // RFC 5034: the client's first message goes with the command.
        const std::string first = Decoded(outcome.commands[1].substr(19));
        EXPECT_TRUE(first.starts_with("n,,n=alice,r=")) << first;
        EXPECT_TRUE(Decoded(outcome.commands[2]).starts_with("c=biws,r=" + first.substr(13)));
        // Neither the initial response nor the proof may carry the password, plain or in base64.
        ExpectNoPasswordOnTheWire(outcome.commands, "secret");
    }
}

TEST_P(Pop3LoginTest, ScramSha256PreparesNameAndPasswordAsTheRfcSays) {
    // Typed with the input method's full-width letters: the server stores "alice" and
    // "secret" prepared by SASLprep (NFKC), and so does the client before hashing.
    const Outcome outcome = LogIn(TAuthMechanism::ScramSha256, Offering("SCRAM-SHA-256"), {},
                                  Sjis("ｓｅｃｒｅｔ"), Sjis("ａｌｉｃｅ"));
    // Success shows that the password, too, was prepared before hashing; a mismatch would fail the
    // proof.
    EXPECT_EQ(outcome.error, "");
    EXPECT_TRUE(Decoded(outcome.commands[1].substr(19)).starts_with("n,,n=alice,r="));
}

TEST_P(Pop3LoginTest, TooLongAnAuthCommandSendsTheFirstMessageAfterAnEmptyChallenge) {
    // A name of 79 half-width katakana, each three bytes of UTF-8 once prepared (to
    // the full-width form): the command with the initial response would pass 255 octets.
    std::string user, prepared;
    // 79 characters at three bytes each make a prepared name of 237 bytes. The first message is
    // then over 245 bytes, or over 326 in base64, so the command with it would pass 255.
    for (int i = 0; i < 79; ++i) {
        user += Sjis("ｱ");
        prepared += "\xE3\x82\xA2"; // ア
    }
    Options options = Offering("SCRAM-SHA-256");
    // The scripted server must expect the prepared, full-width form of the name.
    options.user = prepared;
    const Outcome outcome = LogIn(TAuthMechanism::ScramSha256, options, {}, "secret", user);
    EXPECT_EQ(outcome.error, "");
    // The bare AUTH draws an empty challenge, and the first message follows as a line of its own,
    // so two SASL lines come before the empty response.
    EXPECT_EQ(Shape(outcome.commands), (Strings{"CAPA", "AUTH SCRAM-SHA-256", "<sasl>", "<sasl>",
                                                "<empty>", "STAT", "QUIT"}));
    EXPECT_EQ(outcome.commands[1], "AUTH SCRAM-SHA-256");
    EXPECT_TRUE(Decoded(outcome.commands[2]).starts_with("n,," + std::string("n=") + prepared));
}

TEST_P(Pop3LoginTest, ApopSendsTheDigestOfTheGreetingsTimestamp) {
    // RFC 1939's example: the password "tanstaaf" under that timestamp.
    Options options;
    options.greeting = kApopGreeting;
    options.password = "tanstaaf";
    const Outcome outcome = LogIn(TAuthMechanism::Apop, options, {}, "tanstaaf");
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.used, TAuthMechanism::Apop);
    // Explicit APOP asks no CAPA. The digest is the MD5 hex of the greeting's timestamp followed
    // by the password, and the server checks it against options.password.
    EXPECT_EQ(outcome.commands,
              (Strings{"APOP alice c4c9334bac560ecc979e58001b3e22fb", "STAT", "QUIT"}));
    ExpectNoPasswordOnTheWire(outcome.commands, "tanstaaf");
}

// The best log-in on a server that offers nothing better is the log-in of old, after
// the one question what the server offers; USER/PASS chosen asks nothing.
TEST_P(Pop3LoginTest, WithoutAnOfferTheBestIsUserAndPass) {
    struct Case {
        const char* rule;
        TAuthMechanism chosen;
        Options options;
        Strings commands;
    };
    // With CAPA switched off the server refuses the command. The client still sends it and then
    // uses USER/PASS.
    Options noCapa;
    noCapa.capa = false;
    Options timestamp;
    timestamp.greeting = kApopGreeting;
    // Every Best case sends one CAPA before USER/PASS; only the explicit USER/PASS choice leaves
    // it out.
    const Strings userPass = {"CAPA", "USER alice", "PASS secret", "STAT", "QUIT"};
    const std::vector<Case> cases = {
        {"no SASL line", TAuthMechanism::Best, {}, userPass},
        {"no CAPA", TAuthMechanism::Best, noCapa, userPass},
        {"PLAIN outside TLS", TAuthMechanism::Best, Offering("PLAIN"), userPass},
        {"a timestamp in the greeting", TAuthMechanism::Best, timestamp, userPass},
        {"USER/PASS chosen",
         TAuthMechanism::UserPass,
         Offering("SCRAM-SHA-256"),
         {"USER alice", "PASS secret", "STAT", "QUIT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const Outcome outcome = LogIn(c.chosen, c.options);
        EXPECT_EQ(outcome.error, "");
        EXPECT_EQ(outcome.used, TAuthMechanism::UserPass);
        EXPECT_EQ(outcome.commands, c.commands);
    }
}

// Every failure is the log-in's, with its reason: no USER/PASS after a refused or
// doubtful stronger exchange, so no one between client and server can force the
// password into the open.
TEST_P(Pop3LoginTest, FailuresNeverStepDown) {
    struct Case {
        const char* rule;
        TAuthMechanism chosen;
        Options options;
        Pop3ScriptServer::Hook hook;
        std::string password;
        Strings shape;
        LoginFailure failure;
        std::string mechanism;
        std::string serverWords;
        // The reason a response code gives instead of the mechanism's (UTF-8).
        const char* codeReason = nullptr;
    };
    // Each case fixes the commands' shape, the failure kind, the mechanism name in the reason, and
    // the server's words after the status and code. codeReason, when set, replaces the mechanism's
    // reason with the one taken from a response code.
    Options wrongSignature = Offering("SCRAM-SHA-256");
    wrongSignature.scramSignature = ScramServerSide::Signature::Wrong;
    Options noSignature = Offering("SCRAM-SHA-256");
    noSignature.scramSendsSignature = false;
    Options noCapa;
    noCapa.capa = false;
    Options apop;
    apop.greeting = kApopGreeting;
    const std::string scram = "SCRAM-SHA-256";
    // The server's words without the status and the response code.
    const std::string refused = "Authentication failed.";
    const char* const wrongPassword = "ﾕｰｻﾞ名またはﾊﾟｽﾜｰﾄﾞが違います。";
    // After a bad or missing server signature, an "e=" error or a malformed challenge, the client
    // cancels with "*" and then QUITs. When the server has already ended the exchange with +OK or
    // -ERR, only QUIT follows. Failures found before AUTH send only CAPA and QUIT, and APOP
    // without a timestamp sends QUIT alone.
    const std::vector<Case> cases = {
        {"SCRAM refused at the proof",
         TAuthMechanism::Best,
         Offering("PLAIN SCRAM-SHA-256"),
         {},
         "wrong",
         {"CAPA", "AUTH SCRAM-SHA-256", "<sasl>", "QUIT"},
         LoginFailure::Refused,
         scram,
         refused,
         wrongPassword},
        {"SCRAM refused at once",
         TAuthMechanism::Best,
         Offering("SCRAM-SHA-256"),
         ReplyToAuth("-ERR [SYS/TEMP] try later\r\n"),
         "secret",
         {"CAPA", "AUTH SCRAM-SHA-256", "QUIT"},
         LoginFailure::Refused,
         scram,
         "try later",
         "ｻｰﾊﾞに一時的な障害が起きています。しばらくしてからやり直して下さい。"},
        {"wrong server signature",
         TAuthMechanism::Best,
         wrongSignature,
         {},
         "secret",
         {"CAPA", "AUTH SCRAM-SHA-256", "<sasl>", "*", "QUIT"},
         LoginFailure::ServerNotProven,
         scram,
         ""},
        {"no server signature",
         TAuthMechanism::Best,
         noSignature,
         {},
         "secret",
         {"CAPA", "AUTH SCRAM-SHA-256", "<sasl>", "QUIT"},
         LoginFailure::ServerNotProven,
         scram,
         "logged in"},
        {"server's error in its last message",
         TAuthMechanism::Best,
         Offering("SCRAM-SHA-256"),
         ReplyToMessage("c=biws,", "+ " + Encoded("e=invalid-proof") + "\r\n"),
         "secret",
         {"CAPA", "AUTH SCRAM-SHA-256", "<sasl>", "*", "QUIT"},
         LoginFailure::Refused,
         scram,
         "e=invalid-proof"},
        {"challenge that is no base64",
         TAuthMechanism::Best,
         Offering("SCRAM-SHA-256"),
         ReplyToAuth("+ !!!\r\n"),
         "secret",
         {"CAPA", "AUTH SCRAM-SHA-256", "*", "QUIT"},
         LoginFailure::Malformed,
         scram,
         ""},
        {"challenge with another nonce",
         TAuthMechanism::Best,
         Offering("SCRAM-SHA-256"),
         ReplyToAuth("+ " + Encoded("r=other,s=c2FsdA==,i=4096") + "\r\n"),
         "secret",
         {"CAPA", "AUTH SCRAM-SHA-256", "*", "QUIT"},
         LoginFailure::Malformed,
         scram,
         ""},
        {"a password SASLprep refuses",
         TAuthMechanism::Best,
         Offering("SCRAM-SHA-256"),
         {},
         "bell\a",
         {"CAPA", "QUIT"},
         LoginFailure::CannotEncode,
         scram,
         ""},
        {"SCRAM chosen, only PLAIN offered",
         TAuthMechanism::ScramSha256,
         Offering("PLAIN"),
         {},
         "secret",
         {"CAPA", "QUIT"},
         LoginFailure::NotOffered,
         scram,
         ""},
        {"SCRAM chosen, no CAPA",
         TAuthMechanism::ScramSha256,
         noCapa,
         {},
         "secret",
         {"CAPA", "QUIT"},
         LoginFailure::NotOffered,
         scram,
         ""},
        {"PLAIN chosen outside TLS",
         TAuthMechanism::Plain,
         Offering("PLAIN"),
         {},
         "secret",
         {"CAPA", "QUIT"},
         LoginFailure::NeedsTls,
         "SASL PLAIN",
         ""},
        {"OAuth 2.0 outside TLS: the token never leaves",
         TAuthMechanism::OAuth2,
         Offering("OAUTHBEARER XOAUTH2"),
         {},
         "ya29.token",
         {"CAPA", "QUIT"},
         LoginFailure::TokenNeedsTls,
         "OAuth 2.0",
         ""},
        {"APOP chosen, no timestamp",
         TAuthMechanism::Apop,
         Offering("SCRAM-SHA-256"),
         {},
         "secret",
         {"QUIT"},
         LoginFailure::NotOffered,
         "APOP",
         ""},
        {"APOP refused",
         TAuthMechanism::Apop,
         apop,
         {},
         "wrong",
         {"APOP alice", "QUIT"},
         LoginFailure::Refused,
         "APOP",
         refused,
         wrongPassword},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const Outcome outcome = LogIn(c.chosen, c.options, c.hook, c.password);
        EXPECT_EQ(outcome.error, "Authentication failed");
        EXPECT_EQ(SjisToUtf8(outcome.cause.reason),
                  c.codeReason ? c.codeReason
                               : SjisToUtf8(LoginFailureReason(c.failure, c.mechanism)));
        EXPECT_EQ(outcome.cause.serverWords, c.serverWords);
        Strings shape = Shape(outcome.commands);
        // An APOP line has spaces, so Shape keeps it whole; cutting at the last space drops the
        // digest, leaving "APOP alice".
        if (c.chosen == TAuthMechanism::Apop && shape.size() > 1)
            shape[0] = shape[0].substr(0, shape[0].rfind(' ')); // the digest varies
        EXPECT_EQ(shape, c.shape);
        // No failure may lead to USER or PASS.
        for (const std::string& command : outcome.commands) {
            EXPECT_FALSE(command.starts_with("USER") || command.starts_with("PASS")) << command;
        }
        ExpectNoPasswordOnTheWire(outcome.commands, c.password);
        // A single connection shows that the client did not reconnect to try another mechanism.
        EXPECT_EQ(server_->Connections(), 1);
    }
}

// The capabilities are asked before the log-in to choose the mechanism, and once more
// after it (RFC 2449: they may change for the user), before the headers are pipelined.
TEST_P(Pop3LoginTest, CapabilitiesAreAskedBeforeAndOnceAfterTheLogIn) {
    Options options = Offering("SCRAM-SHA-256");
    options.capaPipelining = true;
    // Set directly here, as this test builds its own server and client instead of going through
    // LogIn.
    options.pieceSize = GetParam();
    std::vector<Pop3ScriptServer::Message> mailbox;
    for (int i = 1; i <= 4; ++i)
        mailbox.push_back(Pop3ScriptServer::MakeMessage({"Subject: m" + std::to_string(i)}));
    Pop3ScriptServer server(mailbox, options);
    TPop3Client client;
    client.SetHost("127.0.0.1");
    client.SetPort(server.Port());
    client.UserID = "alice";
    client.Password = "secret";
    client.SetAuthMechanism(TAuthMechanism::Best);
    client.Connect();
    EXPECT_TRUE(client.ServerPipelines());
    // PlanSummaries lets the client pipeline the header requests for messages 1 to 4; each summary
    // must still match its own message.
    client.PlanSummaries(1, 4);
    for (int n = 1; n <= 4; ++n) {
        client.RetrieveSummary(n);
        EXPECT_EQ(client.Summary.Subject, " m" + std::to_string(n));
    }
    client.Disconnect();
    const Strings commands = server.Commands(0);
    // CAPA must come first and appear exactly twice, the second time right after STAT, before any
    // header request.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "CAPA"), 2);
    EXPECT_EQ(commands.front(), "CAPA");
    const auto stat = std::find(commands.begin(), commands.end(), "STAT");
    ASSERT_NE(stat, commands.end());
    EXPECT_EQ(*(stat + 1), "CAPA");
    const std::vector<int> inFlight = server.InFlightCounts(0);
    // A count above zero means a command arrived while earlier ones were unanswered, which is
    // taken as proof of pipelining.
    EXPECT_GT(*std::max_element(inFlight.begin(), inFlight.end()), 0) << "pipelined";
}

// Every TEST_P runs twice, with replies whole and byte by byte, and the generated names are
// "Whole" and "Bytewise".
INSTANTIATE_TEST_SUITE_P(WholeAndOneBytePieces, Pop3LoginTest, ::testing::Values(0u, 1u),
                         [](const auto& info) {
                             return info.param == 0 ? std::string("Whole")
                                                    : std::string("Bytewise");
                         });

} // namespace
