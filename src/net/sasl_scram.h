#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// SCRAM-SHA-256 (RFC 5802, RFC 7677), the client's side, over the plain messages;
// carrying them (AUTH, base64, "+ " continuations) is the POP3 client's business.
// The password never crosses the wire: the client proves it knows the key derived
// from it, and the server proves in turn that it holds the stored key.
//
//   C: n,,n=user,r=<client nonce>
//   S: r=<client nonce><server nonce>,s=<salt>,i=<iterations>
//   C: c=biws,r=<both nonces>,p=<proof>
//   S: v=<server signature>          (or e=<error>)
//
// No channel binding ("n,,"): the mechanism offered is SCRAM-SHA-256, not -PLUS.

// The server's first message, as read.
struct ScramServerFirst {
    std::string nonce; // the client's nonce followed by the server's
    std::string salt;  // decoded bytes
    std::uint32_t iterations = 0;
};

// Reads a server-first message. Throws ESaslError when it is malformed, when its
// nonce does not extend `clientNonce`, when its iteration count is out of bounds, or
// when it names a mandatory extension ("m=") this client does not know.
ScramServerFirst ParseScramServerFirst(std::string_view message, std::string_view clientNonce);

// The server's final message: a verifier, or the server's error.
struct ScramServerFinal {
    std::optional<std::string> verifier; // decoded bytes of v=, when well formed
    std::optional<std::string> error;    // the text of e=, when present
};

ScramServerFinal ParseScramServerFinal(std::string_view message);

class ScramSha256Client {
public:
    // RFC 7677 asks for at least 4096 rounds. The upper bound keeps a hostile server
    // from holding the program in key derivation: one million PBKDF2-HMAC-SHA256
    // rounds take about a third of a second on a current PC, above any server
    // default (Dovecot and PostgreSQL use 4096) and above the 600,000 that today's
    // password-storage advice asks of PBKDF2-SHA256.
    static constexpr std::uint32_t kMinIterations = 4096;
    static constexpr std::uint32_t kMaxIterations = 1'000'000;

    // A fresh nonce from OpenSSL's random generator (ESaslError if it has none).
    ScramSha256Client();
    // A given nonce, for repeatable exchanges: printable ASCII without ",".
    explicit ScramSha256Client(std::string clientNonce);
    ~ScramSha256Client();
    ScramSha256Client(const ScramSha256Client&) = delete;
    ScramSha256Client& operator=(const ScramSha256Client&) = delete;

    // "n,,n=<user>,r=<nonce>" for the user name in Shift_JIS, prepared and sent as
    // UTF-8 with "=" and "," escaped.
    std::string ClientFirst(std::string_view userSjis);

    // Reads the server's challenge and answers it with the proof for the password
    // (Shift_JIS, prepared with SASLprep). Throws ESaslError on a challenge it cannot
    // accept or a password it cannot prepare.
    std::string ClientFinal(std::string_view serverFirst, std::string_view passwordSjis);

    // True only when the server's v= proves it knows the stored key. A server's e=
    // throws ESaslError carrying the server's error text.
    bool VerifyServerFinal(std::string_view serverFinal);

    const std::string& Nonce() const { return clientNonce_; }

private:
    enum class Step { Start, SentFirst, SentFinal, Done };

    std::string clientNonce_;
    std::string clientFirstBare_;
    std::array<unsigned char, 32> serverSignature_{};
    Step step_ = Step::Start;
};
