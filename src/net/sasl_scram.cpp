/*
 * Runs the client side of a SCRAM-SHA-256 log-in. ClientFirst sends the prepared name with a
 * nonce. ClientFinal checks the server-first message, derives keys with PBKDF2 and HMAC, returns
 * the proof and keeps the expected server signature. VerifyServerFinal compares the server's
 * verifier with that signature in constant time. step_ forces this order and allows each call
 * once, and derived secrets are overwritten when they go out of scope.
 */
#include "net/sasl_scram.h"

#include "net/sasl_error.h"
#include "net/sasl_prep.h"
#include "platform/integer_text.h"

#include <QByteArray>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

using Key = std::array<unsigned char, 32>; // one SHA-256 output

// Being noreturn, it lets callers omit any return value after it.
[[noreturn]] void Malformed(const std::string& detail) {
    throw ESaslError("Malformed SCRAM challenge from the server: " + detail);
}

std::vector<std::string_view> SplitAttributes(std::string_view message) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t comma = message.find(',');
        // "r=a,s=b,i=4096" gives three parts, and an empty message gives one empty part, so
        // parts[0] always exists.
        parts.push_back(message.substr(0, comma));
        if (comma == std::string_view::npos)
            return parts;
        message.remove_prefix(comma + 1);
    }
}

bool IsAlpha(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// An attribute as RFC 5802 spells it: one letter, "=", then its value.
bool IsAttribute(std::string_view part, char name) {
    // "r=" with an empty value counts as an attribute; the value is judged later.
    return part.size() >= 2 && part[0] == name && part[1] == '=';
}

// Nonces are printable ASCII other than ",".
bool IsPrintable(std::string_view text) {
    for (const char c : text)
        if (c < 0x21 || c > 0x7E || c == ',')
            return false;
    return true;
}

// Base64 with its padding, as the grammar has it; anything else is malformed.
std::optional<std::string> DecodeBase64(std::string_view text) {
    // Padding is required: "QQ" is refused, while "QQ==" decodes to "A".
    if (text.size() % 4 != 0)
        return std::nullopt;
    const auto result = QByteArray::fromBase64Encoding(
        QByteArray(text.data(), qsizetype(text.size())), QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return std::nullopt;
    return result.decoded.toStdString();
}

std::string EncodeBase64(const unsigned char* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))
        .toBase64()
        .toStdString();
}

// The server's text for display: printable ASCII, other bytes shown as "?", cut short
// so a hostile server cannot fill the message box.
std::string DisplayableServerText(std::string_view text) {
    constexpr std::size_t kMaxShown = 100;
    std::string shown;
    // Bytes outside 0x20..0x7E show as '?'. A 101-byte text shows its first 100 bytes followed by
    // "...".
    for (const char c : text.substr(0, kMaxShown))
        shown += (c >= 0x20 && c <= 0x7E) ? c : '?';
    if (text.size() > kMaxShown)
        shown += "...";
    return shown;
}

std::uint32_t ParseIterations(std::string_view digits) {
    // A plain number without a leading zero; one beyond 32 bits saturates, far past the bound.
    const std::optional<std::int32_t> parsed =
        digits.starts_with('0') ? std::nullopt : TryParsePlainNumber(digits);
    if (!parsed)
        Malformed("the iteration count is not a positive number");
    const auto value = static_cast<std::uint32_t>(*parsed);
    // The upper bound is checked first, so a count saturated from a huge number gets the "too many
    // rounds" message.
    if (value > ScramSha256Client::kMaxIterations)
        throw ESaslError("The server asks for more than " +
                         std::to_string(ScramSha256Client::kMaxIterations) +
                         " key rounds, more than this program will compute for a log-in");
    if (value < ScramSha256Client::kMinIterations)
        throw ESaslError(
            "The server asks for only " + std::string(digits) + " key rounds, fewer than the " +
            std::to_string(ScramSha256Client::kMinIterations) + " a safe log-in needs");
    return value;
}

Key Hmac(const unsigned char* key, std::size_t keySize, std::string_view data) {
    Key out{};
    unsigned int size = 0;
    // HMAC signals failure with a null result. The size check also guarantees that all 32 bytes
    // were written.
    if (!HMAC(EVP_sha256(), key, int(keySize), reinterpret_cast<const unsigned char*>(data.data()),
              data.size(), out.data(), &size) ||
        size != out.size())
        throw ESaslError("The log-in keys could not be computed");
    return out;
}

Key Hmac(const Key& key, std::string_view data) {
    return Hmac(key.data(), key.size(), data);
}

Key Sha256(const Key& data) {
    Key out{};
    unsigned int size = 0;
    if (!EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_sha256(), nullptr) ||
        size != out.size())
        throw ESaslError("The log-in keys could not be computed");
    return out;
}

// Wipes a secret when it goes out of scope, however the exchange ends.
template <typename T> class Wiped {
public:
    // Only a reference is held: the secret must be declared before its Wiped so that it is
    // destroyed after the Wiped.
    explicit Wiped(T& secret) : secret_(secret) {}
    ~Wiped() { OPENSSL_cleanse(secret_.data(), secret_.size()); }
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;

private:
    T& secret_;
};

std::string RandomNonce() {
    unsigned char bytes[18]; // 144 bits, 24 base64 characters without padding
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw ESaslError("No random numbers are available for the log-in");
    // 18 bytes encode to 24 base64 characters with no '=', none of them a comma, so the
    // constructor's check passes.
    return EncodeBase64(bytes, sizeof bytes);
}

} // namespace

ScramServerFirst ParseScramServerFirst(std::string_view message, std::string_view clientNonce) {
    const std::vector<std::string_view> parts = SplitAttributes(message);
    // A mandatory extension ("m=", first by the grammar) must be understood or the
    // exchange refused; this client knows none.
    for (const std::string_view part : parts)
        if (IsAttribute(part, 'm'))
            throw ESaslError("The server demands a SCRAM extension this program does not know");
    // parts[0] always exists, because a split always yields at least one part.
    if (!IsAttribute(parts[0], 'r'))
        Malformed("no nonce");
    if (parts.size() < 2 || !IsAttribute(parts[1], 's'))
        Malformed("no salt");
    if (parts.size() < 3 || !IsAttribute(parts[2], 'i'))
        Malformed("no iteration count");
    // Attributes after "i=" are allowed only if they have the shape of an attribute.
    for (std::size_t k = 3; k < parts.size(); ++k)
        if (parts[k].size() < 2 || !IsAlpha(parts[k][0]) || parts[k][1] != '=')
            Malformed("an extension is not an attribute");

    ScramServerFirst first;
    first.nonce = std::string(parts[0].substr(2));
    // With the client nonce "abc", "abcXYZ" passes, while "abc" alone is refused because the
    // server added nothing.
    if (!IsPrintable(first.nonce))
        Malformed("the nonce is not printable text");
    // The server's part of the nonce keeps each proof for this log-in only.
    if (first.nonce.size() <= clientNonce.size() || !first.nonce.starts_with(clientNonce))
        throw ESaslError("The server's SCRAM nonce does not extend the program's: the exchange "
                         "may have been tampered with");
    std::optional<std::string> salt = DecodeBase64(parts[1].substr(2));
    if (!salt)
        Malformed("the salt is not base64");
    // An empty salt is refused even though "s=" decodes cleanly.
    if (salt->empty())
        Malformed("the salt is empty");
    first.salt = std::move(*salt);
    first.iterations = ParseIterations(parts[2].substr(2));
    return first;
}

ScramServerFinal ParseScramServerFinal(std::string_view message) {
    // Only the first attribute is read. With no comma, the whole message is that attribute, and
    // with neither "e=" nor "v=", both fields stay empty.
    const std::string_view first = message.substr(0, message.find(','));
    ScramServerFinal final;
    if (IsAttribute(first, 'e'))
        final.error = std::string(first.substr(2));
    else if (IsAttribute(first, 'v'))
        final.verifier = DecodeBase64(first.substr(2));
    return final;
}

ScramSha256Client::ScramSha256Client() : ScramSha256Client(RandomNonce()) {}

ScramSha256Client::ScramSha256Client(std::string clientNonce)
    : clientNonce_(std::move(clientNonce)) {
    // A nonce passed in gets the same check as one the server sends, so it cannot break the "r="
    // attribute.
    if (clientNonce_.empty() || !IsPrintable(clientNonce_))
        throw std::invalid_argument("a SCRAM nonce is printable ASCII without a comma");
}

ScramSha256Client::~ScramSha256Client() {
    // The expected server signature is overwritten on destruction, whether or not verification
    // ran.
    OPENSSL_cleanse(serverSignature_.data(), serverSignature_.size());
}

std::string ScramSha256Client::ClientFirst(std::string_view userSjis) {
    if (step_ != Step::Start)
        throw std::logic_error("SCRAM client-first sent twice");
    std::string name;
    // Escaping comes after SASLprep and goes one character at a time, so "a=b,c" becomes
    // "a=3Db=2Cc" and is never escaped twice.
    for (const char c : SaslPrepSjis(userSjis, SaslField::UserName)) {
        if (c == '=')
            name += "=3D";
        else if (c == ',')
            name += "=2C";
        else
            name += c;
    }
    // The bare part is kept, because it opens the AuthMessage that ClientFinal signs.
    clientFirstBare_ = "n=" + name + ",r=" + clientNonce_;
    step_ = Step::SentFirst;
    // "n,," is the GS2 header with no channel binding and no authorisation identity.
    return "n,," + clientFirstBare_;
}

std::string ScramSha256Client::ClientFinal(std::string_view serverFirst,
                                           std::string_view passwordSjis) {
    if (step_ != Step::SentFirst)
        throw std::logic_error("SCRAM client-final out of turn");
    // step_ is set before anything can throw, so a failed parse or key derivation leaves any later
    // call failing with logic_error.
    step_ = Step::Done; // a refused challenge ends the exchange
    const ScramServerFirst first = ParseScramServerFirst(serverFirst, clientNonce_);

    std::string password = SaslPrepSjis(passwordSjis, SaslField::Password);
    // The password is wiped on every exit, including exceptions from the key steps below.
    const Wiped wipePassword(password);
    Key salted{};
    const Wiped wipeSalted(salted);
    // SaltedPassword is PBKDF2 of the prepared password over the decoded salt, giving 32 bytes.
    if (PKCS5_PBKDF2_HMAC(password.data(), int(password.size()),
                          reinterpret_cast<const unsigned char*>(first.salt.data()),
                          int(first.salt.size()), int(first.iterations), EVP_sha256(),
                          int(salted.size()), salted.data()) != 1)
        throw ESaslError("The log-in keys could not be computed");

    // "biws" is base64 of the GS2 header "n,,": no channel binding, no authzid.
    const std::string withoutProof = "c=biws,r=" + first.nonce;
    // Both sides must build the same AuthMessage: client-first-bare, then server-first as
    // received, then the final message without its proof.
    const std::string authMessage =
        clientFirstBare_ + "," + std::string(serverFirst) + "," + withoutProof;

    Key clientKey = Hmac(salted, "Client Key");
    const Wiped wipeClientKey(clientKey);
    Key storedKey = Sha256(clientKey);
    const Wiped wipeStoredKey(storedKey);
    Key signature = Hmac(storedKey, authMessage);
    const Wiped wipeSignature(signature);
    Key proof{};
    // The proof is ClientKey XOR the ClientSignature. The server undoes the XOR with its own
    // signature and hashes the result to check it against the StoredKey it holds.
    for (std::size_t k = 0; k < proof.size(); ++k)
        proof[k] = clientKey[k] ^ signature[k];

    Key serverKey = Hmac(salted, "Server Key");
    const Wiped wipeServerKey(serverKey);
    // Kept for VerifyServerFinal, since the serverKey it came from is wiped at the end of this
    // scope.
    serverSignature_ = Hmac(serverKey, authMessage);
    step_ = Step::SentFinal;
    // The 32-byte proof encodes to 44 base64 characters.
    return withoutProof + ",p=" + EncodeBase64(proof.data(), proof.size());
}

bool ScramSha256Client::VerifyServerFinal(std::string_view serverFinal) {
    if (step_ != Step::SentFinal)
        throw std::logic_error("SCRAM server-final out of turn");
    // The exchange ends here whatever the outcome, so a second call fails with logic_error.
    step_ = Step::Done;
    const ScramServerFinal final = ParseScramServerFinal(serverFinal);
    // An "e=" answer throws with its text cut short and filtered for display.
    if (final.error)
        throw ESaslError("The server refused the SCRAM log-in: " +
                         DisplayableServerText(*final.error));
    // The result is false when there is no "v=", when its base64 fails, or when its length
    // differs. CRYPTO_memcmp takes the same time wherever the bytes differ.
    return final.verifier && final.verifier->size() == serverSignature_.size() &&
           CRYPTO_memcmp(final.verifier->data(), serverSignature_.data(),
                         serverSignature_.size()) == 0;
}
