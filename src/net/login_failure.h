#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Why a log-in failed, as the failure box tells it below its first line. These are
// the reasons the log-in finds itself; each is one line of Shift_JIS text. A new
// reason is one more value here and its text in login_failure.cpp.
enum class LoginFailure {
    NotOffered,      // the chosen mechanism is not among those the server offers
    NeedsTls,        // SASL PLAIN chosen on a connection without TLS
    Refused,         // the server refused the log-in by this mechanism
    ServerNotProven, // SCRAM: the server's signature is wrong or missing
    Malformed,       // the server's side of the exchange cannot be read
    CannotEncode,    // the user name or password cannot be sent by this mechanism
    TokenNeedsTls,   // OAuth 2.0 chosen on a connection without TLS
    TokenRefused,    // the server refused the OAuth 2.0 access token
    SignInNeeded,    // OAuth 2.0: no token, or the provider refused to renew it
};

// The reason line for a failure of `mechanism` ("SCRAM-SHA-256", "SASL PLAIN", "APOP").
std::string LoginFailureReason(LoginFailure failure, std::string_view mechanism);

// Raises Exception "Authentication failed" whose cause is the reason and, when the
// server said something, its words (failure_cause.h). A refusal whose reply carries a
// response code (AUTH, IN-USE, LOGIN-DELAY, SYS/...) gives that code's reason, with
// `loginDelay`, the seconds the server asks between log-ins, when known.
[[noreturn]] void FailLogIn(LoginFailure failure, std::string_view mechanism,
                            std::string_view serverReply = {},
                            std::optional<std::int32_t> loginDelay = std::nullopt);

// The server refused an OAuth 2.0 token; `status` is the one its error challenge
// gave (RFC 7628 3.2.2), shown in the reason when there was one.
[[noreturn]] void FailTokenRefused(std::string_view mechanism, std::string_view status,
                                   std::string_view serverReply);
