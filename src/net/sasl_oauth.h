#pragma once

#include <optional>
#include <string>
#include <string_view>

// Carrying an OAuth 2.0 access token in a SASL log-in, the client's side; the POP3
// client does the AUTH exchange and the base64.
//
// OAUTHBEARER (RFC 7628), one message with a GS2 header naming the user:
//   C: n,a=alice@example.com,^Aauth=Bearer <token>^A^A
// XOAUTH2, Google's and Microsoft's older form of the same:
//   C: user=alice@example.com^Aauth=Bearer <token>^A^A
// A refused token comes back as a challenge holding a JSON object whose "status" says
// why, which the client answers with an empty response before the server's -ERR.
//
// The token is the password's equal while it lives: the POP3 client sends these only
// inside TLS.

// Throws ESaslError when the user name is not printable ASCII (an e-mail address is
// what providers expect) or the token holds a byte no bearer token has (RFC 6750
// b64token), either of which could end the message early.
std::string OAuthBearerInitialResponse(std::string_view user, std::string_view token);
std::string XOAuth2InitialResponse(std::string_view user, std::string_view token);

// The client's answer to an error challenge: RFC 7628 asks OAUTHBEARER for a single
// ^A; XOAUTH2 takes the empty response.
std::string OAuthErrorAnswer(bool oauthBearer);

// The "status" of an error challenge, as printable ASCII of at most 64 bytes, or
// nothing when the challenge is no JSON object with a text status.
std::optional<std::string> OAuthErrorStatus(std::string_view challenge);
