#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// How the POP3 client logs in. The values are those of the auth setting.
enum class TAuthMechanism : std::int32_t {
    Best = 0,        // the strongest the server offers: SCRAM-SHA-256, then SASL PLAIN
                     // inside TLS, else USER/PASS
    UserPass = 1,    // USER and PASS (RFC 1939), whatever the server offers
    Apop = 2,        // APOP (RFC 1939), needs the timestamp of the greeting
    Plain = 3,       // AUTH PLAIN (RFC 5034, RFC 4616), only inside TLS
    ScramSha256 = 4, // AUTH SCRAM-SHA-256 (RFC 5034, RFC 7677)
    OAuth2 = 5,      // an OAuth 2.0 access token by AUTH OAUTHBEARER (RFC 7628), else
                     // AUTH XOAUTH2; only inside TLS. Password holds the token.
};

// What the server said of itself in its reply to CAPA (RFC 2449), as far as the
// client acts on it. Flags and numbers only, so a listing of any length costs nothing.
struct Pop3Capabilities {
    // The EXPIRE value NEVER: mail stays until the client deletes it.
    static constexpr std::int32_t kExpireNever = -1;

    bool listed = false; // the server answered CAPA with a listing
    bool pipelining = false;
    bool saslScramSha256 = false;
    bool saslPlain = false;
    bool saslOAuthBearer = false;
    bool saslXOAuth2 = false;
    // LOGIN-DELAY: the seconds the server asks between two log-ins.
    std::optional<std::int32_t> loginDelay;
    // EXPIRE: the days the server keeps a message once it has been seen (0: it may go
    // at the end of the session that saw it), or kExpireNever.
    std::optional<std::int32_t> expireDays;

    // Takes one line of the listing, line end removed.
    void Take(std::string_view line);
};

// The mechanism a log-in uses: the chosen one when the server offers it, or the best
// offered for TAuthMechanism::Best. A chosen mechanism the server does not offer, or
// SASL PLAIN outside TLS, raises the log-in failure with its reason, before anything
// is sent: the log-in never steps down to a weaker mechanism than the one chosen.
// APOP counts as offered when the greeting holds a timestamp; it is never picked as
// the best, since many servers put a timestamp in every greeting.
TAuthMechanism ChooseMechanism(TAuthMechanism chosen, const Pop3Capabilities& capabilities,
                               bool insideTls, bool greetingHasTimestamp);

// The mechanism's name in the failure reasons.
std::string_view MechanismName(TAuthMechanism mechanism);

// The SASL mechanism that carries an OAuth 2.0 token to this server: OAUTHBEARER, the
// standard one, when offered, else XOAUTH2.
std::string_view OAuthSaslName(const Pop3Capabilities& capabilities);
