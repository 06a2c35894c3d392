/*
 * Builds the SASL PLAIN response from the Shift_JIS user name and password, wiping the plain
 * copies after encoding. For APOP, it takes the timestamp out of the server greeting and hashes it
 * with the password using OpenSSL's MD5, returning lower-case hex.
 */
#include "net/sasl_plain.h"

#include "net/sasl_error.h"
#include "net/sasl_prep.h"

#include <QByteArray>
#include <QString>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {

QByteArray PlainUtf8(std::string_view sjis, SaslField field) {
    const char* name = field == SaslField::Password ? "password" : "user name";
    // These checks come before decoding. A NUL would split the NUL-separated fields and let the
    // password be read as another field.
    if (sjis.empty())
        throw ESaslError(std::string("The ") + name + " cannot be used to log in: it is empty");
    if (sjis.find('\0') != std::string_view::npos)
        throw ESaslError(std::string("The ") + name +
                         " cannot be used to log in: it holds a NUL character");
    // A strict decode refuses bad Shift_JIS. No SASLprep is applied.
    return SjisToUnicodeStrict(sjis, field).toUtf8();
}

} // namespace

std::string PlainInitialResponse(std::string_view userSjis, std::string_view passwordSjis) {
    QByteArray message;
    // The leading NUL leaves the authorisation identity empty.
    message += '\0';
    message += PlainUtf8(userSjis, SaslField::UserName);
    message += '\0';
    QByteArray password = PlainUtf8(passwordSjis, SaslField::Password);
    message += password;
    std::string response = message.toBase64().toStdString();
    // The plain UTF-8 password and the assembled message are overwritten once the base64 is made,
    // before they are freed.
    OPENSSL_cleanse(password.data(), std::size_t(password.size()));
    OPENSSL_cleanse(message.data(), std::size_t(message.size()));
    return response;
}

std::optional<std::string> ApopTimestamp(std::string_view greeting) {
    const std::size_t open = greeting.find('<');
    if (open == std::string_view::npos)
        return std::nullopt;
    // The search for '>' starts at the '<', so a '>' earlier in the greeting is ignored.
    const std::size_t close = greeting.find('>', open);
    if (close == std::string_view::npos)
        return std::nullopt;
    const std::string_view inside = greeting.substr(open + 1, close - open - 1);
    const std::size_t at = inside.find('@');
    // "<@x>" and "<a@>" are refused because the "@" is at an edge; "<a@b>" passes.
    if (at == 0 || at == std::string_view::npos || at + 1 == inside.size())
        return std::nullopt;
    // A '<' inside means a second one came before the '>', and the greeting is refused.
    for (const char c : inside)
        if (c < 0x21 || c > 0x7E || c == '<')
            return std::nullopt;
    // The angle brackets are kept, since the digest covers the timestamp whole.
    return std::string(greeting.substr(open, close - open + 1));
}

std::string ApopDigest(std::string_view timestamp, std::string_view password) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char digest[16];
    unsigned int size = 0;
    // Each stage runs only if the one before it succeeded, so a null context falls straight
    // through to false. The context is freed on every path before any throw.
    const bool done = context && EVP_DigestInit_ex(context, EVP_md5(), nullptr) == 1 &&
                      EVP_DigestUpdate(context, timestamp.data(), timestamp.size()) == 1 &&
                      EVP_DigestUpdate(context, password.data(), password.size()) == 1 &&
                      EVP_DigestFinal_ex(context, digest, &size) == 1 && size == sizeof digest;
    EVP_MD_CTX_free(context);
    if (!done)
        throw ESaslError("The APOP digest could not be computed (MD5 is not available)");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    // Each byte gives two hex digits, high nibble first: 0xA7 becomes "a7", and 16 bytes become 32
    // characters.
    for (const unsigned char b : digest) {
        hex += kHex[b >> 4];
        hex += kHex[b & 0x0F];
    }
    return hex;
}
