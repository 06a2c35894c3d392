/*
 * Builds the OAUTHBEARER and XOAUTH2 initial responses once the user name and token are known not
 * to break their ^A-separated layout. It also reads the "status" word out of a server's JSON
 * refusal challenge.
 */
#include "net/sasl_oauth.h"

#include "net/oauth_client.h"
#include "net/sasl_error.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

bool PrintableAscii(std::string_view text) {
    for (const char c : text) {
        if (c < 0x21 || c > 0x7e)
            return false;
    }
    // Empty text fails, as does any blank or control byte.
    return !text.empty();
}

// RFC 6750: b64token = 1*( ALPHA / DIGIT / "-" / "." / "_" / "~" / "+" / "/" ) *"="
void RequireBearerToken(std::string_view token) {
    std::size_t i = 0;
    auto isTokenChar = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
    };
    // For example, "abc==" passes, "==" fails with no token characters, and "a=b" fails because a
    // letter follows the padding.
    while (i < token.size() && isTokenChar(token[i]))
        ++i;
    if (i == 0)
        throw ESaslError("The access token is empty or malformed");
    while (i < token.size() && token[i] == '=')
        ++i;
    if (i != token.size())
        throw ESaslError("The access token is malformed");
}

void RequireUser(std::string_view user) {
    if (!PrintableAscii(user))
        throw ESaslError("The user name cannot be sent with a token");
}

} // namespace

std::string OAuthBearerInitialResponse(std::string_view user, std::string_view token) {
    RequireUser(user);
    RequireBearerToken(token);
    // RFC 5801 saslname: "," and "=" are written =2C and =3D.
    std::string name;
    for (const char c : user) {
        // For example, the user "a,b=c" is written "a=2Cb=3Dc". The GS2 header would otherwise
        // read the comma as the end of the name.
        if (c == ',')
            name += "=2C";
        else if (c == '=')
            name += "=3D";
        else
            name += c;
    }
    // "\x01" stands in a literal of its own because "\x01auth" would be read as one longer hex
    // escape.
    return "n,a=" + name +
           ",\x01"
           "auth=Bearer " +
           std::string(token) + "\x01\x01";
}

std::string XOAuth2InitialResponse(std::string_view user, std::string_view token) {
    RequireUser(user);
    RequireBearerToken(token);
    // The user name goes without the GS2 escaping, since this form has no GS2 header.
    return "user=" + std::string(user) +
           "\x01"
           "auth=Bearer " +
           std::string(token) + "\x01\x01";
}

std::string OAuthErrorAnswer(bool oauthBearer) {
    return oauthBearer ? std::string("\x01") : std::string();
}

std::optional<std::string> OAuthErrorStatus(std::string_view challenge) {
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(challenge.data(), qsizetype(challenge.size())));
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue status = document.object().value(QStringLiteral("status"));
    if (!status.isString())
        return std::nullopt;
    return ProviderWords(status.toString(), 64);
}
