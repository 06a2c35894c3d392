// OAuth 2.0 as values: the SASL messages that carry a token, the server's error
// challenge, the token endpoint's answers, PKCE, and which endpoints are allowed.
#include "net/oauth_client.h"
#include "net/oauth_sign_in.h"
#include "net/sasl_error.h"
#include "net/sasl_oauth.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <set>
#include <string>

namespace {

const std::string kToken = "vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==";

// The OAUTHBEARER message is a header "n,a=user," followed by key=value pairs, each ended by ^A,
// with one more ^A at the end. The literals are split after "\x01" because "\x01a" would otherwise
// be read as a single hex escape.
TEST(SaslOAuth, MessagesCarryUserAndTokenAsTheMechanismsSay) {
    // RFC 7628's example without its optional host and port.
    EXPECT_EQ(OAuthBearerInitialResponse("user@example.com", kToken), "n,a=user@example.com,\x01"
                                                                      "auth=Bearer " +
                                                                          kToken + "\x01\x01");
    // RFC 5801: "," and "=" in the name are escaped, so the header still parses.
    EXPECT_EQ(OAuthBearerInitialResponse("a,b=c", "t"), "n,a=a=2Cb=3Dc,\x01"
                                                        "auth=Bearer t\x01\x01");
    // The XOAUTH2 form has no header: it is "user=" plus the name, then the same auth pair and
    // final ^A.
    EXPECT_EQ(XOAuth2InitialResponse("user@example.com", kToken), "user=user@example.com\x01"
                                                                  "auth=Bearer " +
                                                                      kToken + "\x01\x01");
    // The flag chooses between a lone ^A and an empty answer to the server's error challenge.
    EXPECT_EQ(OAuthErrorAnswer(true), "\x01");
    EXPECT_EQ(OAuthErrorAnswer(false), "");
}

// Any character that could end a pair or the command early, an empty value, or a byte that is not
// ASCII must throw ESaslError in both builders.
TEST(SaslOAuth, WhatCouldEndTheMessageEarlyIsRefused) {
    const struct {
        const char* rule;
        std::string user;
        std::string token;
    } cases[] = {
        {"empty token", "alice", ""},
        {"^A in the token", "alice",
         "abc\x01"
         "auth=Bearer x"},
        {"blank in the token", "alice", "abc def"},
        {"padding inside the token", "alice", "ab=cd"},
        {"CR LF in the token", "alice", "abc\r\nQUIT"},
        {"empty user", "", kToken},
        {"^A in the user", "al\x01ice", kToken},
        {"blank in the user", "al ice", kToken},
        {"Shift_JIS in the user", "\x83\x65\x83\x58\x83\x67", kToken},
    };
    // Each case is checked against both builders.
    for (const auto& c : cases) {
        EXPECT_THROW(OAuthBearerInitialResponse(c.user, c.token), ESaslError) << c.rule;
        EXPECT_THROW(XOAuth2InitialResponse(c.user, c.token), ESaslError) << c.rule;
    }
}

TEST(SaslOAuth, ErrorChallengeGivesItsStatus) {
    const struct {
        const char* challenge;
        std::optional<std::string> status;
    } cases[] = {
        {R"({"status":"invalid_token"})", "invalid_token"},               // Dovecot, OAUTHBEARER
        {R"({"status":"401","schemes":"bearer","scope":"mail"})", "401"}, // Dovecot, XOAUTH2
        {R"({"status":"bad\u0007\u00e9"})", "bad??"},
        {R"({"schemes":"bearer"})", std::nullopt},
        {R"({"status":401})", std::nullopt},
        {"not json", std::nullopt},
        {R"(["status"])", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OAuthErrorStatus(c.challenge), c.status) << c.challenge;
    // A 500-character status is cut down to 64 characters.
    EXPECT_EQ(OAuthErrorStatus(R"({"status":")" + std::string(500, 'x') + "\"}")->size(), 64u);
}

// expires_in may be a number or a numeric string, token_type is compared without case, and a
// missing refresh_token gives an empty string.
TEST(OAuthTokenReply, ReadsTokensAndRefusesWhatIsNotOne) {
    const OAuthTokens tokens = ParseTokenReply(
        200,
        R"({"access_token":"at","token_type":"Bearer","expires_in":3599,"refresh_token":"rt"})");
    EXPECT_EQ(tokens.accessToken, "at");
    EXPECT_EQ(tokens.refreshToken, "rt");
    EXPECT_EQ(tokens.expiresIn, 3599);
    // Some providers say the lifetime as text, and a refresh need not bring a new refresh token.
    const OAuthTokens refreshed =
        ParseTokenReply(200, R"({"access_token":"at2","token_type":"bearer","expires_in":"60"})");
    EXPECT_EQ(refreshed.expiresIn, 60);
    EXPECT_EQ(refreshed.refreshToken, "");

    using Kind = EOAuthError::Kind;
    // Refused covers a JSON error or a failing HTTP status. Malformed covers a body that is not
    // JSON, a missing access token, and a token type that is not Bearer or is absent.
    const struct {
        const char* rule;
        int status;
        const char* body;
        Kind kind;
        const char* shown; // part of the message
    } cases[] = {
        {"revoked", 400,
         R"({"error":"invalid_grant","error_description":"Token has been revoked."})",
         Kind::Refused, "invalid_grant: Token has been revoked."},
        {"an error with 200", 200, R"({"error":"invalid_client"})", Kind::Refused,
         "invalid_client"},
        {"a status with no error", 500, "{}", Kind::Refused, "HTTP 500"},
        {"html", 200, "<html>login</html>", Kind::Malformed, "HTTP 200"},
        {"empty", 502, "", Kind::Malformed, "HTTP 502"},
        {"no access token", 200, R"({"token_type":"Bearer"})", Kind::Malformed, ""},
        {"not a bearer token", 200, R"({"access_token":"at","token_type":"mac"})", Kind::Malformed,
         ""},
        {"no type", 200, R"({"access_token":"at"})", Kind::Malformed, ""},
    };
    // If ParseTokenReply returns without throwing, ADD_FAILURE records it. Otherwise the kind and
    // part of the message are checked.
    for (const auto& c : cases) {
        try {
            ParseTokenReply(c.status, c.body);
            ADD_FAILURE() << c.rule << ": accepted";
        } catch (const EOAuthError& e) {
            EXPECT_EQ(e.GetKind(), c.kind) << c.rule;
            EXPECT_NE(e.Message().find(c.shown), std::string::npos)
                << c.rule << ": " << e.Message();
        }
    }
}

TEST(OAuthEndpoints, TokensCrossNoNetworkInClearText) {
    for (const char* url : {"https://oauth2.googleapis.com/token", "http://127.0.0.1:8080/token",
                            "http://localhost/token", "http://[::1]:9/t"})
        EXPECT_NO_THROW(RequireSafeEndpoint(QUrl(QString::fromLatin1(url)))) << url;
    for (const char* url : {"http://oauth2.googleapis.com/token", "http://10.0.0.1/token",
                            "ftp://127.0.0.1/token", "", "token"})
        EXPECT_THROW(RequireSafeEndpoint(QUrl(QString::fromLatin1(url))), EOAuthError) << url;
}

// A named preset fills in its own endpoints and scope and ignores the three arguments after the
// tenant. An empty tenant becomes "common" in the path.
TEST(OAuthEndpoints, PresetsFillEndpointsAndScopes) {
    const OAuthClient google = ProviderClient("google", "", "x", "y", "z");
    EXPECT_EQ(google.tokenUrl, "https://oauth2.googleapis.com/token");
    EXPECT_EQ(google.scope, "https://mail.google.com/");
    const OAuthClient common = ProviderClient("microsoft", "", "x", "y", "z");
    EXPECT_EQ(common.authUrl, "https://login.microsoftonline.com/common/oauth2/v2.0/authorize");
    EXPECT_EQ(common.scope, "https://outlook.office.com/POP.AccessAsUser.All offline_access");
    // A tenant goes into the path of both endpoints.
    const OAuthClient tenant = ProviderClient("microsoft", "contoso.onmicrosoft.com", "", "", "");
    EXPECT_EQ(tenant.tokenUrl,
              "https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/token");
    // "custom" takes the last three arguments as the auth URL, the token URL and the scope.
    const OAuthClient custom =
        ProviderClient("custom", "", "https://a/auth", "https://a/token", "pop");
    EXPECT_EQ(custom.authUrl, "https://a/auth");
    EXPECT_EQ(custom.tokenUrl, "https://a/token");
    EXPECT_EQ(custom.scope, "pop");
}

// The challenge of a known verifier is checked first.
TEST(Pkce, ChallengeIsS256OfAFreshVerifier) {
    // RFC 7636, appendix B.
    EXPECT_EQ(PkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // Twenty pairs are made: each verifier must be 43 characters from the URL-safe alphabet, match
    // its challenge, and differ from every earlier verifier.
    std::set<QByteArray> seen;
    for (int i = 0; i < 20; ++i) {
        const PkcePair pair = MakePkcePair();
        EXPECT_EQ(pair.verifier.size(), 43);
        for (const char c : pair.verifier)
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << c;
        EXPECT_EQ(pair.challenge, PkceChallenge(pair.verifier));
        EXPECT_TRUE(seen.insert(pair.verifier).second) << "a verifier came twice";
    }
}

} // namespace
