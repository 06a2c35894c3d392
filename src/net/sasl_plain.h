#pragma once

#include <optional>
#include <string>
#include <string_view>

// The two simple log-ins besides USER/PASS.

// SASL PLAIN (RFC 4616): the initial response for "AUTH PLAIN", base64 of
// NUL user NUL password in UTF-8, with no authorisation identity. The password
// crosses the wire as it is, so the log-in sends this only inside TLS. Neither text
// is prepared here: RFC 4616 leaves that to the server, which compares. Throws
// ESaslError for an empty text, a NUL, or bytes that are not Shift_JIS.
std::string PlainInitialResponse(std::string_view userSjis, std::string_view passwordSjis);

// APOP (RFC 1939): the timestamp of the server's greeting, "<...@...>" whole, or
// nothing when the greeting holds none. Only the first "<" is looked at, and its
// text up to the next ">" must be printable ASCII holding an "@": a challenge of
// the server's free choice is what the MD5 attacks on APOP need.
std::optional<std::string> ApopTimestamp(std::string_view greeting);

// The APOP digest: MD5 of the timestamp followed by the password, in lower-case hex.
// The password bytes go as the settings hold them, unprepared, like USER/PASS: the
// server's own password store decides what they mean.
std::string ApopDigest(std::string_view timestamp, std::string_view password);
