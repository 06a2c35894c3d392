/*
 * Gets OAuth 2.0 tokens from a provider's token endpoint and reads its JSON answer. ProviderClient
 * fills an OAuthClient with Google's or Microsoft's endpoints and scopes, or with values the
 * caller gives. RequestTokens checks the endpoint with RequireSafeEndpoint, posts the form, waits
 * in a local event loop and passes the status and body to ParseTokenReply. RefreshTokens builds
 * the refresh grant on top of RequestTokens. Every failure leaves as EOAuthError through Fail,
 * carrying a Kind and a Shift_JIS message.
 */
#include "net/oauth_client.h"

#include "platform/sjis_codec.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

// The fixed text goes through Sjis; only the detail is added as it stands, so callers pass detail
// that is already ASCII (through ProviderWords or numbers).
[[noreturn]] void Fail(EOAuthError::Kind kind, const char* utf8, const std::string& detail = {}) {
    std::string message = Sjis(utf8);
    if (!detail.empty())
        message += " (" + detail + ")";
    throw EOAuthError(kind, message);
}

} // namespace

// Only printable ASCII is kept, as one byte per UTF-16 unit, so the result never exceeds maxBytes.
// For example, "café" with maxBytes 3 gives "caf", and with 200 gives "caf?". A character outside
// the BMP becomes two "?".
std::string ProviderWords(const QString& text, std::size_t maxBytes) {
    std::string shown;
    for (const QChar c : text) {
        if (shown.size() >= maxBytes)
            break;
        shown += c.unicode() >= 0x20 && c.unicode() < 0x7f ? char(c.unicode()) : '?';
    }
    return shown;
}

OAuthClient ProviderClient(std::string_view provider, std::string_view tenant,
                           std::string_view customAuthUrl, std::string_view customTokenUrl,
                           std::string_view customScope) {
    OAuthClient client;
    if (provider == "google") {
        client.authUrl = "https://accounts.google.com/o/oauth2/v2/auth";
        client.tokenUrl = "https://oauth2.googleapis.com/token";
        client.scope = "https://mail.google.com/";
        // Without these Google gives no refresh token, and every check would need the
        // browser again.
        client.extraAuthParameters = {{"access_type", "offline"}, {"prompt", "consent"}};
    } else if (provider == "microsoft") {
        // An empty tenant gives ".../common/oauth2/v2.0/", and a tenant T gives
        // ".../T/oauth2/v2.0/". Both endpoints share this base.
        const std::string base = "https://login.microsoftonline.com/" +
                                 std::string(tenant.empty() ? "common" : tenant) + "/oauth2/v2.0/";
        client.authUrl = base + "authorize";
        client.tokenUrl = base + "token";
        client.scope = "https://outlook.office.com/POP.AccessAsUser.All offline_access";
    } else {
        // The custom branch is taken for any other provider name, and its values are not checked
        // here. RequireSafeEndpoint judges the URLs when they are used.
        client.authUrl = customAuthUrl;
        client.tokenUrl = customTokenUrl;
        client.scope = customScope;
    }
    return client;
}

OAuthTokens ParseTokenReply(int httpStatus, const QByteArray& body) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // A body that is not a JSON object, such as an HTML error page, fails as Malformed with only
    // the HTTP status as detail.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        Fail(EOAuthError::Kind::Malformed, "ﾄｰｸﾝｴﾝﾄﾞﾎﾟｲﾝﾄの応答を読み取れません。",
             "HTTP " + std::to_string(httpStatus));
    const QJsonObject object = document.object();
    // An "error" member counts as a refusal even under 200, and any non-2xx status does too, even
    // without an error member.
    if (object.contains(QStringLiteral("error")) || httpStatus < 200 || httpStatus > 299) {
        std::string detail = ProviderWords(object.value(QStringLiteral("error")).toString());
        const QString description = object.value(QStringLiteral("error_description")).toString();
        if (!description.isEmpty())
            detail += ": " + ProviderWords(description);
        // The HTTP status is used as detail only when the provider gave neither an error code nor
        // a description, for example "HTTP 500" for "{}".
        if (detail.empty())
            detail = "HTTP " + std::to_string(httpStatus);
        Fail(EOAuthError::Kind::Refused, "ﾌﾟﾛﾊﾞｲﾀﾞがﾄｰｸﾝの発行を拒否しました。", detail);
    }
    const QJsonValue access = object.value(QStringLiteral("access_token"));
    const QJsonValue type = object.value(QStringLiteral("token_type"));
    // The token type is compared without regard to case, so "Bearer" and "bearer" both pass. A
    // missing or empty access token is Malformed.
    if (!access.isString() || access.toString().isEmpty() || !type.isString() ||
        type.toString().compare(QStringLiteral("bearer"), Qt::CaseInsensitive) != 0)
        Fail(EOAuthError::Kind::Malformed, "ﾄｰｸﾝｴﾝﾄﾞﾎﾟｲﾝﾄの応答にｱｸｾｽﾄｰｸﾝがありません。");
    OAuthTokens tokens;
    tokens.accessToken = access.toString().toStdString();
    tokens.refreshToken = object.value(QStringLiteral("refresh_token")).toString().toStdString();
    // Some providers send the lifetime as a string.
    const QJsonValue expires = object.value(QStringLiteral("expires_in"));
    tokens.expiresIn = expires.isString() ? expires.toString().toLongLong()
                                          : static_cast<std::int64_t>(expires.toDouble());
    if (tokens.expiresIn < 0)
        tokens.expiresIn = 0;
    return tokens;
}

void RequireSafeEndpoint(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty())
        Fail(EOAuthError::Kind::Unsafe, "OAuthのURLが正しくありません。",
             ProviderWords(url.toString()));
    if (url.scheme() == QLatin1String("https"))
        return;
    const QHostAddress address(url.host());
    const bool local = url.host() == QLatin1String("localhost") || address.isLoopback();
    if (url.scheme() != QLatin1String("http") || !local)
        Fail(EOAuthError::Kind::Unsafe, "OAuthのURLはhttpsでなければなりません。",
             ProviderWords(url.toString()));
}

OAuthTokens RequestTokens(QNetworkAccessManager& network, const OAuthClient& client, QUrlQuery form,
                          int timeoutMs) {
    const QUrl url(QString::fromStdString(client.tokenUrl));
    RequireSafeEndpoint(url);
    // The client id is always added to the form. The secret is added only when non-empty, because
    // public desktop clients have none.
    form.addQueryItem(QStringLiteral("client_id"), QString::fromStdString(client.clientId));
    if (!client.clientSecret.empty())
        form.addQueryItem(QStringLiteral("client_secret"),
                          QString::fromStdString(client.clientSecret));

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Accept", "application/json");
    // A token endpoint answers; it does not send the client elsewhere with the grant.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);
    request.setTransferTimeout(timeoutMs);

    // "+" in a form value would read as a blank: encode it fully.
    QByteArray body = form.toString(QUrl::FullyEncoded).toUtf8().replace("+", "%2B");
    // The unique_ptr deletes the reply on every way out, including the throws below.
    std::unique_ptr<QNetworkReply> reply(network.post(request, body));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(timeoutMs);
    // The loop only runs when the reply is not already done. Either finished or the deadline quits
    // it.
    if (!reply->isFinished())
        loop.exec();
    // Still unfinished after the loop means the deadline fired. The request is aborted before the
    // throw, so nothing arrives later for a deleted reply.
    if (!reply->isFinished()) {
        reply->abort();
        Fail(EOAuthError::Kind::Unreachable, "ﾄｰｸﾝｴﾝﾄﾞﾎﾟｲﾝﾄが応答しません。", client.tokenUrl);
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No HTTP status means the connection or TLS failed before any answer. Qt's error text is the
    // only detail.
    if (!status.isValid())
        Fail(EOAuthError::Kind::Unreachable, "ﾄｰｸﾝｴﾝﾄﾞﾎﾟｲﾝﾄに接続できません。",
             ProviderWords(reply->errorString()));
    return ParseTokenReply(status.toInt(), reply->readAll());
}

OAuthTokens RefreshTokens(QNetworkAccessManager& network, const OAuthClient& client,
                          const std::string& refreshToken, int timeoutMs) {
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    form.addQueryItem(QStringLiteral("refresh_token"), QString::fromStdString(refreshToken));
    return RequestTokens(network, client, std::move(form), timeoutMs);
}
