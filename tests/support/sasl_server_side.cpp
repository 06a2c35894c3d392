/*
 * Checks a client's log-in exchanges the way a POP3 server would, for SCRAM-SHA-256, PLAIN and
 * APOP. ScramServerSide keeps state across its two calls: First must run before Final, because
 * Final rebuilds the auth message from the stored client-first-bare, server-first and combined
 * nonce. Both SCRAM steps pass the same salt bytes: First sends them in base64, and Final feeds
 * them raw to PBKDF2 with kIterations rounds. Each check returns nothing on any malformed or wrong
 * input, so the caller can turn that into a refusal.
 */
#include "support/sasl_server_side.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QPasswordDigestor>

namespace {

QByteArray Bytes(std::string_view text) {
    return QByteArray(text.data(), qsizetype(text.size()));
}

QByteArray Hmac(const QByteArray& key, const QByteArray& message) {
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

QByteArray Sha256(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

// The value of attribute `name` ("r", "p") in a comma-separated SCRAM message.
std::optional<std::string> Attribute(std::string_view message, char name) {
    std::size_t start = 0;
    while (start <= message.size()) {
        std::size_t end = message.find(',', start);
        if (end == std::string_view::npos)
            end = message.size();
        const std::string_view part = message.substr(start, end - start);
        if (part.size() >= 2 && part[0] == name && part[1] == '=')
            return std::string(part.substr(2));
        start = end + 1;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> ScramServerSide::First(std::string_view clientFirst) {
    // n,,n=user,r=nonce
    if (!clientFirst.starts_with("n,,"))
        return std::nullopt;
    // The bare message is everything after the three-byte GS2 header. It is kept for the auth
    // message in Final.
    clientFirstBare_ = std::string(clientFirst.substr(3));
    const auto user = Attribute(clientFirstBare_, 'n');
    const auto nonce = Attribute(clientFirstBare_, 'r');
    if (!user || !nonce || *user != user_ || nonce->empty())
        return std::nullopt;
    // The combined nonce must come back unchanged in the client-final message, or Final refuses
    // it.
    nonce_ = *nonce + "ServerPart+/xyz";
    serverFirst_ = "r=" + nonce_ + ",s=" + QByteArray("postlet-salt").toBase64().toStdString() +
                   ",i=" + std::to_string(kIterations);
    return serverFirst_;
}

std::optional<std::string> ScramServerSide::Final(std::string_view clientFinal) {
    // c=biws,r=nonce,p=proof
    const std::size_t proofAt = clientFinal.rfind(",p=");
    if (proofAt == std::string_view::npos || Attribute(clientFinal, 'c') != "biws" ||
        Attribute(clientFinal, 'r') != nonce_)
        return std::nullopt;
    const QByteArray proof = QByteArray::fromBase64(Bytes(clientFinal.substr(proofAt + 3)));
    const QByteArray authMessage = Bytes(clientFirstBare_ + "," + serverFirst_ + "," +
                                         std::string(clientFinal.substr(0, proofAt)));
    const QByteArray salted = QPasswordDigestor::deriveKeyPbkdf2(
        QCryptographicHash::Sha256, Bytes(password_), "postlet-salt", kIterations, 32);
    const QByteArray storedKey = Sha256(Hmac(salted, "Client Key"));
    const QByteArray clientSignature = Hmac(storedKey, authMessage);
    // Without this length check, the XOR loop below could index past the end of clientSignature.
    if (proof.size() != clientSignature.size())
        return std::nullopt;
    // XOR-ing the proof with the client signature recovers ClientKey. Its SHA-256 must then equal
    // StoredKey.
    QByteArray clientKey = proof;
    for (qsizetype i = 0; i < clientKey.size(); ++i)
        clientKey[i] = char(clientKey[i] ^ clientSignature[i]);
    if (Sha256(clientKey) != storedKey)
        return std::nullopt;
    QByteArray serverSignature = Hmac(Hmac(salted, "Server Key"), authMessage);
    // Flipping the lowest bit of the first byte gives a signature that is well formed but wrong.
    if (signature_ == Signature::Wrong)
        serverSignature[0] = char(serverSignature[0] ^ 1);
    return "v=" + serverSignature.toBase64().toStdString();
}

std::optional<PlainCredentials> ParsePlainMessage(std::string_view message) {
    // [authzid] NUL authcid NUL passwd
    const std::size_t first = message.find('\0');
    if (first == std::string_view::npos)
        return std::nullopt;
    const std::size_t second = message.find('\0', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    return PlainCredentials{std::string(message.substr(first + 1, second - first - 1)),
                            std::string(message.substr(second + 1))};
}

std::string ApopDigestOf(std::string_view timestamp, std::string_view password) {
    // Hashes the timestamp followed by the password. toHex gives lower-case hex.
    return QCryptographicHash::hash(Bytes(std::string(timestamp) + std::string(password)),
                                    QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}
