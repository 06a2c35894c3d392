// The log-in mechanisms as values: SCRAM-SHA-256 against the RFC's exchange and a
// hostile server's challenges, SASLprep of what a Japanese user types, PLAIN and APOP.
#include "net/sasl_error.h"
#include "net/sasl_plain.h"
#include "net/sasl_prep.h"
#include "net/sasl_scram.h"
#include "platform/sjis_codec.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <stdexcept>
#include <string>

namespace {

// RFC 7677 section 3: user "user", password "pencil".
constexpr const char* kNonce = "rOprNGfwEbeRWgbNEkqO";
// The server's nonce begins with the client's nonce and adds its own part; the refused cases below
// break that rule.
constexpr const char* kServerNonce = "rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0";
constexpr const char* kServerFirst =
    "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
constexpr const char* kClientFinal = "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
                                     "p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=";
constexpr const char* kServerFinal = "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=";

// The message of the ESaslError that `action` throws, or a note that none came.
template <typename Action> std::string SaslErrorOf(Action&& action) {
    try {
        action();
    } catch (const ESaslError& e) {
        return e.Message();
    }
    return "(no ESaslError)";
}

TEST(Scram, Rfc7677ExchangeGivesTheRfcProofAndAcceptsTheServer) {
    // A fixed nonce makes the client's messages, and so its proof, fully reproducible.
    ScramSha256Client client(kNonce);
    EXPECT_EQ(client.ClientFirst("user"), "n,,n=user,r=rOprNGfwEbeRWgbNEkqO");
    EXPECT_EQ(client.ClientFinal(kServerFirst, "pencil"), kClientFinal);
    EXPECT_TRUE(client.VerifyServerFinal(kServerFinal));
}

TEST(Scram, PasswordIsPreparedBeforeHashing) {
    // Typed with the input method's full-width letters, the password is still "pencil".
    ScramSha256Client client(kNonce);
    client.ClientFirst(Sjis("ｕｓｅｒ"));
    EXPECT_EQ(client.ClientFinal(kServerFirst, Sjis("ｐｅｎｃｉｌ")), kClientFinal);
    EXPECT_TRUE(client.VerifyServerFinal(kServerFinal));
}

TEST(Scram, ServerFinalWithoutTheRightSignatureIsNotAccepted) {
    // Every case gets a fresh client that has reached the same state as the accepted exchange, so
    // only the server's final message differs.
    const char* cases[] = {
        "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G8=",     // last byte changed
        "v=7rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=",     // first byte changed
        "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl9",         // a prefix, not padded
        "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=AAAA", // longer
        "v=",
        "v=!!!!",
        "",
        "x=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=",
        "6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=",
    };
    for (const char* serverFinal : cases) {
        ScramSha256Client client(kNonce);
        client.ClientFirst("user");
        client.ClientFinal(kServerFirst, "pencil");
        EXPECT_FALSE(client.VerifyServerFinal(serverFinal)) << serverFinal;
    }
    // The right signature for another password proves nothing either.
    ScramSha256Client client(kNonce);
    client.ClientFirst("user");
    // The same exchange with "pencil2" yields a different expected signature, so the server's true
    // one is refused.
    client.ClientFinal(kServerFirst, "pencil2");
    EXPECT_FALSE(client.VerifyServerFinal(kServerFinal));
}

TEST(Scram, ServerErrorIsReportedWithItsText) {
    ScramSha256Client client(kNonce);
    client.ClientFirst("user");
    client.ClientFinal(kServerFirst, "pencil");
    const std::string message = SaslErrorOf([&] { client.VerifyServerFinal("e=invalid-proof"); });
    EXPECT_NE(message.find("invalid-proof"), std::string::npos) << message;

    // A server's text reaches the message box only as printable ASCII, and cut short.
    ScramSha256Client hostile(kNonce);
    hostile.ClientFirst("user");
    hostile.ClientFinal(kServerFirst, "pencil");
    const std::string shown = SaslErrorOf(
        [&] { hostile.VerifyServerFinal("e=bad\r\n\x1b[2J\x82\xa0" + std::string(5000, 'x')); });
    EXPECT_NE(shown.find("bad???[2J??xxx"), std::string::npos) << shown;
    EXPECT_LT(shown.size(), 300u);
}

TEST(Scram, HostileOrMalformedChallengesAreRefused) {
    struct Case {
        const char* rule;
        std::string serverFirst;
        const char* reason; // a part of the message that names the fault
    };
    const std::string r = std::string("r=") + kServerNonce;
    const std::string s = ",s=W22ZaJ0SNY7soEsUEjb6gQ==";
    // The attributes must come as r, s, i: a salt placed after the count is reported as "no salt",
    // as is an empty attribute ahead of it. A count too long for 64 bits is refused as over the
    // bound. An empty message is refused as having no nonce.
    const Case cases[] = {
        {"nonce of another client", "r=XOprNGfwEbeRWgbNEkqO%hvY" + s + ",i=4096", "nonce"},
        {"nonce only ours, no server part", std::string("r=") + kNonce + s + ",i=4096", "nonce"},
        {"nonce a prefix of ours", "r=rOprNGfwEbeRWg" + s + ",i=4096", "nonce"},
        {"nonce with a control byte", r + "\x01" + s + ",i=4096", "not printable"},
        {"no nonce", "s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", "no nonce"},
        {"empty message", "", "no nonce"},
        {"no salt", r + ",i=4096", "no salt"},
        {"no iteration count", r + s, "no iteration count"},
        {"attributes out of order", r + ",i=4096" + s, "no salt"},
        {"salt not base64", r + ",s=W22Z*J0SNY7soEsUEjb6gQ==,i=4096", "salt is not base64"},
        {"salt without padding", r + ",s=W22ZaJ0SNY7soEsUEjb6gQ,i=4096", "salt is not base64"},
        {"salt empty", r + ",s=,i=4096", "salt is empty"},
        {"i=0", r + s + ",i=0", "not a positive number"},
        {"i negative", r + s + ",i=-4096", "not a positive number"},
        {"i with a leading zero", r + s + ",i=04096", "not a positive number"},
        {"i followed by junk", r + s + ",i=4096x", "not a positive number"},
        {"i empty", r + s + ",i=", "not a positive number"},
        {"i below 4096", r + s + ",i=4095", "fewer than the 4096"},
        {"i above the bound", r + s + ",i=1000001", "more than 1000000"},
        {"i past 64 bits", r + s + ",i=99999999999999999999999", "more than 1000000"},
        {"mandatory extension", "m=ext," + r + s + ",i=4096", "extension"},
        {"mandatory extension late", r + s + ",i=4096,m=ext", "extension"},
        {"extension that is no attribute", r + s + ",i=4096,junk", "not an attribute"},
        {"empty attribute", r + ",," + s + ",i=4096", "no salt"},
    };
    for (const Case& c : cases) {
        ScramSha256Client client(kNonce);
        client.ClientFirst("user");
        const std::string message =
            SaslErrorOf([&] { client.ClientFinal(c.serverFirst, "pencil"); });
        EXPECT_NE(message.find(c.reason), std::string::npos) << c.rule << ": " << message;
    }
}

TEST(Scram, IterationBoundsAndOptionalExtensionsAreAccepted) {
    const std::string r = std::string("r=") + kServerNonce;
    // Both 1000000 and 4096 lie within the bounds (4095 and 1000001 are refused). Unknown
    // attributes after i are accepted, while any "m=" attribute is refused.
    for (const std::string& serverFirst : {r + ",s=W22ZaJ0SNY7soEsUEjb6gQ==,i=1000000",
                                           std::string(kServerFirst) + ",x=future,y=more"}) {
        ScramSha256Client client(kNonce);
        client.ClientFirst("user");
        const std::string final = client.ClientFinal(serverFirst, "pencil");
        EXPECT_TRUE(final.starts_with(std::string("c=biws,") + r + ",p=")) << final;
        EXPECT_NE(final, kClientFinal) << "the challenge is part of what the proof signs";
    }
}

TEST(Scram, ARefusedChallengeEndsTheExchange) {
    // The expected server signature was never computed; all zeros must not pass for it.
    ScramSha256Client client(kNonce);
    client.ClientFirst("user");
    // Once a challenge is refused, the client takes no further steps: verifying and a second
    // ClientFinal both throw logic_error, as does calling ClientFinal before ClientFirst.
    EXPECT_THROW(client.ClientFinal("r=other,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", "pencil"),
                 ESaslError);
    EXPECT_THROW(client.VerifyServerFinal("v=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="),
                 std::logic_error);
    EXPECT_THROW(client.ClientFinal(kServerFirst, "pencil"), std::logic_error);

    ScramSha256Client early(kNonce);
    EXPECT_THROW(early.ClientFinal(kServerFirst, "pencil"), std::logic_error);
    EXPECT_THROW(early.VerifyServerFinal(kServerFinal), std::logic_error);
}

TEST(Scram, UserNameIsPreparedAndEscaped) {
    // '=' goes out as "=3D" and ',' as "=2C". Full-width letters are prepared first, so "ｕｓｅｒ＝"
    // becomes "user=3D", and other characters are sent as UTF-8.
    const std::pair<std::string, std::string> cases[] = {
        {"a=b,c", "n,,n=a=3Db=2Cc,r=rOprNGfwEbeRWgbNEkqO"},
        {"=,", "n,,n==3D=2C,r=rOprNGfwEbeRWgbNEkqO"},
        {Sjis("ｕｓｅｒ＝"), "n,,n=user=3D,r=rOprNGfwEbeRWgbNEkqO"},
        {Sjis("山田"), "n,,n=\xE5\xB1\xB1\xE7\x94\xB0,r=rOprNGfwEbeRWgbNEkqO"},
    };
    for (const auto& [user, first] : cases)
        EXPECT_EQ(ScramSha256Client(kNonce).ClientFirst(user), first) << first;
    // An empty user name is refused before anything is sent.
    EXPECT_THROW(ScramSha256Client(kNonce).ClientFirst(""), ESaslError);
}

TEST(Scram, EachClientDrawsItsOwnPrintableNonce) {
    std::set<std::string> seen;
    // Every draw must yield a nonce of at least 24 characters, free of commas, spaces and line
    // ends, and eight clients must draw eight different ones.
    for (int k = 0; k < 8; ++k) {
        ScramSha256Client client;
        const std::string nonce = client.Nonce();
        EXPECT_GE(nonce.size(), 24u);
        EXPECT_EQ(nonce.find_first_of(", \r\n"), std::string::npos) << nonce;
        EXPECT_EQ(client.ClientFirst("user"), "n,,n=user,r=" + nonce);
        seen.insert(nonce);
    }
    EXPECT_EQ(seen.size(), 8u);
    // A given nonce that is empty or contains a comma is refused at construction.
    EXPECT_THROW(ScramSha256Client("has,comma"), std::invalid_argument);
    EXPECT_THROW(ScramSha256Client(""), std::invalid_argument);
}

// What a user types, in the settings' Shift_JIS, prepared for hashing (UTF-8).
TEST(SaslPrep, ShiftJisPasswordsAsTyped) {
    struct Case {
        const char* rule;
        std::string sjis;
        std::optional<std::string> utf8; // nothing: refused
        const char* reason = "";
    };
    // Refusals name both the fault and the field, so every failure message is also checked for
    // "password". Bytes that end mid-character are not Shift_JIS and are refused.
    const Case cases[] = {
        {"full-width ASCII folds to ASCII", Sjis("ｐａｓｓ"), "pass"},
        {"ideographic space becomes a space", Sjis("pass　word"), "pass word"},
        {"half-width katakana becomes full-width", Sjis("ｶﾞｰﾄﾞｱ"), "ガードア"},
        {"kana and kanji are kept", Sjis("ぱすわーど漢字カナ"), "ぱすわーど漢字カナ"},
        {"NEC specials decompose", Sjis("①㈱"), "1(株)"},
        {"backslash and tilde stay", "a\\b~", "a\\b~"},
        {"ASCII spaces stay", " a b ", " a b "},
        {"a control character is refused", "pass\tword", std::nullopt, "control character"},
        {"a user-defined character is refused", "pw\xF0\x40", std::nullopt, "user-defined"},
        {"bytes that are not Shift_JIS are refused", "pass\x81", std::nullopt, "Shift_JIS"},
        {"empty is refused", "", std::nullopt, "empty"},
    };
    for (const Case& c : cases) {
        if (c.utf8) {
            EXPECT_EQ(SaslPrepSjis(c.sjis, SaslField::Password), *c.utf8) << c.rule;
        } else {
            const std::string message =
                SaslErrorOf([&] { SaslPrepSjis(c.sjis, SaslField::Password); });
            EXPECT_NE(message.find(c.reason), std::string::npos) << c.rule << ": " << message;
            EXPECT_NE(message.find("password"), std::string::npos) << c.rule << ": " << message;
        }
    }
}

// Unicode that Shift_JIS cannot carry, but SASLprep has rules for: the examples of
// RFC 4013 section 3 and the mappings.
TEST(SaslPrep, UnicodeRules) {
    // SaslPrep works on QString, so these cases reach characters that SaslPrepSjis could never
    // receive.
    const std::pair<const char*, const char*> kept[] = {
        {"I\u00ADX", "IX"},               // soft hyphen mapped to nothing
        {"user", "user"},                 // no transformation
        {"USER", "USER"},                 // case preserved
        {"\u00AA", "a"},                  // NFKC
        {"\u2168", "IX"},                 // NFKC
        {"a\u00A0b", "a b"},              // no-break space to space
        {"a\u200Db\uFE0F", "ab"},         // joiner and variation selector mapped to nothing
        {"\u0627\u0628", "\u0627\u0628"}, // right-to-left alone
    };
    for (const auto& [in, out] : kept)
        EXPECT_EQ(SaslPrep(QString::fromUtf8(in), SaslField::Password), QString::fromUtf8(out))
            << out;
    // Each input must throw ESaslError; a soft hyphen alone is mapped to nothing and then refused
    // as empty.
    const char* refused[] = {
        "\u0007",        // control
        "\u0627\u0031",  // right-to-left text not ending in right-to-left
        "a\u0627\u0628", // mixed directions
        "a\u200Eb",      // left-to-right mark
        "a\uFFFCb",      // object replacement
        "a\U000E0041b",  // tag
        "\u00AD",        // empty once mapped
    };
    for (const char* in : refused)
        EXPECT_THROW(SaslPrep(QString::fromUtf8(in), SaslField::Password), ESaslError) << in;
}

TEST(Apop, Rfc1939Example) {
    const auto timestamp = ApopTimestamp("+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>");
    ASSERT_TRUE(timestamp.has_value());
    EXPECT_EQ(*timestamp, "<1896.697170952@dbc.mtview.ca.us>");
    EXPECT_EQ(ApopDigest(*timestamp, "tanstaaf"), "c4c9334bac560ecc979e58001b3e22fb");
    // The settings' bytes go unconverted: "パス" in Shift_JIS.
    EXPECT_EQ(ApopDigest(*timestamp, "\x83\x70\x83\x58"), "a1685c70dc9ff65665b0acd8f779a5b0");
}

TEST(Apop, TimestampIsTakenStrictlyOrNotAtAll) {
    // Only the first '<' counts, and what follows it up to '>' is taken as the timestamp, so a
    // second timestamp later on is ignored.
    const std::pair<const char*, const char*> found[] = {
        {"+OK <1.2@host> ready", "<1.2@host>"},
        {"+OK <a@b>", "<a@b>"},
        {"+OK <a@b> and <c@d>", "<a@b>"},
    };
    for (const auto& [greeting, timestamp] : found)
        EXPECT_EQ(ApopTimestamp(greeting), std::optional<std::string>(timestamp)) << greeting;
    // The timestamp is refused when it is not closed, has no '@', or has nothing before or after
    // the '@'. Spaces, control bytes, non-ASCII bytes and a second '<' inside it also get it
    // refused. In each of these cases no timestamp is taken, rather than a partial one.
    const char* none[] = {
        "+OK POP3 server ready",  "+OK <>",        "+OK <no-at-sign>", "+OK <@host>",
        "+OK <local@>",           "+OK <1.2@host", "+OK <1.2 @host>",  "+OK <1.2@ho\x01st>",
        "+OK <\x83\x70@host>",    "+OK <a<b@c>",
        "+OK <ready> <1.2@host>", // only the first "<" counts
        "+OK 1.2@host>",
    };
    for (const char* greeting : none)
        EXPECT_EQ(ApopTimestamp(greeting), std::nullopt) << greeting;
}

TEST(Plain, InitialResponse) {
    // RFC 4616's example pair, and a Japanese password sent as UTF-8.
    EXPECT_EQ(PlainInitialResponse("tim", "tanstaaftanstaaf"), "AHRpbQB0YW5zdGFhZnRhbnN0YWFm");
    EXPECT_EQ(PlainInitialResponse("user", Sjis("パス")), "AHVzZXIA44OR44K5");
    // Not prepared: full-width letters go as typed, for the server to prepare.
    EXPECT_NE(PlainInitialResponse("user", Sjis("ｐａｓｓ")), PlainInitialResponse("user", "pass"));

    // PLAIN refuses an empty user or password, an embedded NUL (the strings are sized so the NUL
    // is kept), and a trailing byte that is not Shift_JIS.
    const std::pair<std::string, std::string> refused[] = {
        {"", "pass"},
        {"user", ""},
        {std::string("us\0er", 5), "pass"},
        {"user", std::string("pa\0ss", 5)},
        {"user", "pass\x81"},
    };
    for (const auto& [user, password] : refused)
        EXPECT_THROW(PlainInitialResponse(user, password), ESaslError) << user << "/" << password;
}

} // namespace
