#pragma once

#include <optional>
#include <string>
#include <string_view>

// The server's half of the log-ins the scripted POP3 server offers besides USER/PASS,
// written from the RFCs apart from the program's client, so that the client is
// checked against an independent reading. Messages are the decoded SASL messages.

// SCRAM-SHA-256 (RFC 5802, RFC 7677) for one password, given as the UTF-8 the client
// must derive after SASLprep.
class ScramServerSide {
public:
    // What the server's final message says of itself.
    enum class Signature { Right, Wrong };

    ScramServerSide(std::string user, std::string password, Signature signature = Signature::Right)
        : user_(std::move(user)), password_(std::move(password)), signature_(signature) {}

    // The server-first message, or nothing when the client-first is malformed or names
    // another user.
    std::optional<std::string> First(std::string_view clientFirst);
    // The server-final message "v=..." when the client's proof is right; nothing when
    // it is wrong or the message malformed.
    std::optional<std::string> Final(std::string_view clientFinal);

    static constexpr int kIterations = 4096;

private:
    std::string user_;
    std::string password_;
    Signature signature_;
    std::string clientFirstBare_;
    std::string serverFirst_;
    std::string nonce_;
};

// RFC 4616: "\0user\0password" as sent; nothing when malformed.
struct PlainCredentials {
    std::string user;
    std::string password;
};
std::optional<PlainCredentials> ParsePlainMessage(std::string_view message);

// RFC 1939 APOP: the MD5 digest in lower-case hex of timestamp and password.
std::string ApopDigestOf(std::string_view timestamp, std::string_view password);
