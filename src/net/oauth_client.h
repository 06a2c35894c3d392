#pragma once

#include "platform/exception.h"

#include <QByteArray>
#include <QUrlQuery>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QNetworkAccessManager;
class QUrl;

// The OAuth 2.0 client this program is for the user's provider (RFC 6749, as a
// native application, RFC 8252): the user registers it with the provider and gives
// its id; the program ships none. Texts are ASCII (URLs, ids, scopes).
struct OAuthClient {
    std::string authUrl;  // the authorization endpoint, opened in the browser
    std::string tokenUrl; // the token endpoint
    std::string scope;    // blank-separated
    std::string clientId;
    std::string clientSecret; // empty for none; a desktop client's is no secret
    // Added to the authorization request (Google gives a refresh token only when asked
    // for offline access).
    std::vector<std::pair<std::string, std::string>> extraAuthParameters;
};

// A provider's or server's words for a message: printable ASCII, others as "?", at
// most `maxBytes`.
std::string ProviderWords(const QString& text, std::size_t maxBytes = 200);

// Google's and Microsoft's endpoints and the scopes of POP3 access; any other
// provider name is "custom" and takes the three values given. An empty tenant is
// Microsoft's "common" (any account).
OAuthClient ProviderClient(std::string_view provider, std::string_view tenant,
                           std::string_view customAuthUrl, std::string_view customTokenUrl,
                           std::string_view customScope);

// A failed OAuth 2.0 step. The message is a display text (Shift_JIS) naming the reason.
class EOAuthError : public Exception {
public:
    enum class Kind {
        Unreachable,   // the token endpoint could not be reached or answered no HTTP
        Refused,       // the provider refused the grant (RFC 6749 5.2), or the user declined
        Malformed,     // an answer that is not what the protocol says
        StateMismatch, // a redirect whose state is not this sign-in's: forged
        TimedOut,      // no redirect came back in time (the browser was closed)
        Canceled,      // the user stopped the sign-in
        NoBrowser,     // the browser could not be opened
        Unsafe,        // an endpoint that is neither https nor on this machine
    };
    EOAuthError(Kind kind, std::string message) : Exception(std::move(message)), kind_(kind) {}
    Kind GetKind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// What a token endpoint gave.
struct OAuthTokens {
    std::string accessToken;
    std::string refreshToken;   // empty when the answer held none
    std::int64_t expiresIn = 0; // seconds from the answer; 0 when not said
};

// Reads a token endpoint's answer (RFC 6749 5.1, 5.2). An error object raises
// EOAuthError Refused with the provider's error code (and description) in the
// message; anything without an access token of type Bearer raises Malformed.
OAuthTokens ParseTokenReply(int httpStatus, const QByteArray& body);

// Refuses an endpoint that is not https, unless it is on this machine (127.0.0.1,
// ::1, localhost): tokens never cross a network in clear text.
void RequireSafeEndpoint(const QUrl& url);

// POSTs `form` to the client's token endpoint (client id, and secret when there is
// one, added) and reads the answer, waiting in the event loop at most `timeoutMs`.
// TLS certificates are verified as the system trusts them.
OAuthTokens RequestTokens(QNetworkAccessManager& network, const OAuthClient& client, QUrlQuery form,
                          int timeoutMs);

// A new access token for a refresh token (RFC 6749 6).
OAuthTokens RefreshTokens(QNetworkAccessManager& network, const OAuthClient& client,
                          const std::string& refreshToken, int timeoutMs);
