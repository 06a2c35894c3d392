/*
 * Runs one browser sign-in and turns its authorization code into tokens. Run checks both
 * endpoints, opens a loopback listener, and lets Qt's QOAuth2AuthorizationCodeFlow build the
 * authorization URL, with PKCE and extra parameters added through its parameter hook. After grant
 * it takes the listener's callbacks away from the flow and judges them itself. It then waits in
 * the Waiting loop until a code, a failure, the deadline or Cancel ends it. The code is exchanged
 * through RequestTokens with the verifier. During Run, waiting_ points at the stack Waiting so
 * that Cancel and ListeningPort can reach it.
 */
#include "net/oauth_sign_in.h"

#include "platform/sjis_codec.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QOAuth2AuthorizationCodeFlow>
#include <QOAuthHttpServerReplyHandler>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <optional>

namespace {

// Base64url without padding, so 32 bytes give 43 characters.
constexpr QByteArray::Base64Options kBase64Url =
    QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

[[noreturn]] void Fail(EOAuthError::Kind kind, const char* utf8, const std::string& detail = {}) {
    std::string message = Sjis(utf8);
    if (!detail.empty())
        message += " (" + detail + ")";
    throw EOAuthError(kind, message);
}

} // namespace

// The S256 challenge is the base64url of the 32-byte SHA-256 of the verifier's ASCII bytes, 43
// characters again.
QByteArray PkceChallenge(const QByteArray& verifier) {
    return QCryptographicHash::hash(verifier, QCryptographicHash::Sha256).toBase64(kBase64Url);
}

PkcePair MakePkcePair() {
    QByteArray random(32, '\0');
    // The bytes come from the system generator, not a seeded one, so each verifier is
    // unpredictable.
    QRandomGenerator::system()->generate(random.begin(), random.end());
    PkcePair pair;
    pair.verifier = random.toBase64(kBase64Url);
    pair.challenge = PkceChallenge(pair.verifier);
    return pair;
}

// What a Run waits for, and how it ended.
struct OAuthSignIn::Waiting {
    QEventLoop loop;
    QOAuthHttpServerReplyHandler* handler = nullptr;
    std::optional<QString> code;
    std::optional<EOAuthError> failure;

    // The first outcome wins. A later End, such as a timeout after a forged redirect, only quits
    // the loop, and it records nothing once a code or failure is set.
    void End(EOAuthError error) {
        if (!code && !failure)
            failure = std::move(error);
        loop.quit();
    }
};

OAuthSignIn::OAuthSignIn(OAuthClient client, QNetworkAccessManager& network, QObject* parent)
    : QObject(parent), client_(std::move(client)), network_(network) {}

OAuthSignIn::~OAuthSignIn() = default;

quint16 OAuthSignIn::ListeningPort() const {
    // The result is 0 outside Run, and also when the listener did not open.
    return waiting_ && waiting_->handler && waiting_->handler->isListening()
               ? waiting_->handler->port()
               : 0;
}

void OAuthSignIn::Cancel() {
    // Cancel does nothing outside Run. Inside Run, End quits the loop, and Run then throws the
    // recorded Canceled.
    if (waiting_)
        waiting_->End(EOAuthError(EOAuthError::Kind::Canceled, Sjis("ｻｲﾝｲﾝを中止しました。")));
}

OAuthTokens OAuthSignIn::Run(const BrowserOpener& openBrowser) {
    const QUrl authUrl(QString::fromStdString(client_.authUrl));
    RequireSafeEndpoint(authUrl);
    RequireSafeEndpoint(QUrl(QString::fromStdString(client_.tokenUrl)));
    if (client_.clientId.empty())
        Fail(EOAuthError::Kind::Malformed, "OAuthのｸﾗｲｱﾝﾄIDがありません。");

    // RFC 8252 7.3: the loopback address itself, not "localhost", at a port of the
    // system's choice.
    QOAuthHttpServerReplyHandler handler(QHostAddress::LocalHost, 0);
    if (!handler.isListening())
        Fail(EOAuthError::Kind::Unreachable, "ｻｲﾝｲﾝの応答を受けるﾎﾟｰﾄを開けません。");
    handler.setCallbackPath(QStringLiteral("callback"));
    handler.setCallbackText(QString::fromUtf8("Postlet: ｻｲﾝｲﾝの応答を受け取りました。"
                                              "このﾍﾟｰｼﾞは閉じてかまいません。"));

    QOAuth2AuthorizationCodeFlow flow(&network_);
    flow.setAuthorizationUrl(authUrl);
    flow.setAccessTokenUrl(QUrl(QString::fromStdString(client_.tokenUrl)));
    flow.setClientIdentifier(QString::fromStdString(client_.clientId));
    flow.setScope(QString::fromStdString(client_.scope));
    flow.setReplyHandler(&handler);

    // Qt 6.4's flow knows no PKCE: the challenge goes in through its parameter hook.
    const PkcePair pkce = MakePkcePair();
    // The extra parameters are copied into the hook. The verifier stays in pkce for the token
    // request after the redirect.
    const auto extra = client_.extraAuthParameters;
    flow.setModifyParametersFunction([&pkce, extra](QAbstractOAuth::Stage stage,
                                                    QMultiMap<QString, QVariant>* parameters) {
        // Only the authorization request gets the challenge. The token request is not the flow's
        // but RequestTokens', which sends the verifier.
        if (stage != QAbstractOAuth::Stage::RequestingAuthorization)
            return;
        parameters->insert(QStringLiteral("code_challenge"), QString::fromLatin1(pkce.challenge));
        parameters->insert(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
        for (const auto& [key, value] : extra)
            parameters->insert(QString::fromStdString(key), QString::fromStdString(value));
    });

    Waiting waiting;
    waiting.handler = &handler;
    waiting_ = &waiting;
    // Clear resets waiting_ on every way out of Run, throws included, so Cancel and ListeningPort
    // never reach a Waiting that has gone.
    struct Clear {
        OAuthSignIn* self;
        ~Clear() { self->waiting_ = nullptr; }
    } clear{this};

    bool opened = true;
    connect(&flow, &QAbstractOAuth::authorizeWithBrowser, this,
            [&](const QUrl& url) { opened = openBrowser(url); });
    flow.grant(); // builds the URL, with a fresh state, and asks for the browser
    // The redirect is this object's to judge: Qt 6.4's flow passes over a wrong state
    // without a word and would leave the user waiting, and it reports no failures of
    // the token request.
    QObject::disconnect(&handler, nullptr, &flow, nullptr);
    QObject::disconnect(&flow, &QAbstractOAuth2::authorizationCallbackReceived, nullptr, nullptr);
    // The state is read after grant, because grant makes a new one for this sign-in.
    const QString state = flow.state();
    if (!opened)
        Fail(EOAuthError::Kind::NoBrowser, "ﾌﾞﾗｳｻﾞを開けませんでした。");

    connect(&handler, &QAbstractOAuthReplyHandler::callbackReceived, this,
            [&](const QVariantMap& values) {
                // Not a redirect of any sign-in (a browser asking for an icon).
                if (!values.contains(QStringLiteral("state")) &&
                    !values.contains(QStringLiteral("code")) &&
                    !values.contains(QStringLiteral("error")))
                    return;
                // The state is checked before the error. A redirect with an error but a wrong or
                // missing state counts as forged, not as a refusal.
                if (values.value(QStringLiteral("state")).toString() != state)
                    return waiting.End(EOAuthError(
                        EOAuthError::Kind::StateMismatch,
                        Sjis("ｻｲﾝｲﾝの応答がこのｻｲﾝｲﾝのものではありません (stateが違います)。"
                             "偽の応答の恐れがあるため受け付けません。")));
                if (values.contains(QStringLiteral("error"))) {
                    std::string detail =
                        ProviderWords(values.value(QStringLiteral("error")).toString());
                    return waiting.End(
                        EOAuthError(EOAuthError::Kind::Refused,
                                    Sjis("ｻｲﾝｲﾝが拒否されました。") + " (" + detail + ")"));
                }
                const QString code = values.value(QStringLiteral("code")).toString();
                if (code.isEmpty())
                    return waiting.End(EOAuthError(EOAuthError::Kind::Malformed,
                                                   Sjis("ｻｲﾝｲﾝの応答に認可ｺｰﾄﾞがありません。")));
                // A code that comes after a failure, such as a Cancel, is not taken, so the
                // failure is what Run throws.
                if (!waiting.failure)
                    waiting.code = code;
                waiting.loop.quit();
            });

    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, [&] {
        waiting.End(EOAuthError(EOAuthError::Kind::TimedOut,
                                Sjis("ﾌﾞﾗｳｻﾞからｻｲﾝｲﾝの応答がありませんでした。")));
    });
    deadline.start(timeoutMs_);
    emit WaitingForBrowser();
    // An outcome may already be set before the wait, for example by a WaitingForBrowser handler
    // that called Cancel. The loop then does not run.
    if (!waiting.code && !waiting.failure)
        waiting.loop.exec();
    deadline.stop();
    // The redirect URI is read while the listener still holds its port. The token request must
    // repeat it exactly.
    const QString redirectUri = handler.callback();
    handler.close(); // one redirect, then nothing more listens
    if (waiting.failure)
        throw *waiting.failure;

    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("authorization_code"));
    // A code is set here, because the loop only ends with a failure or after the callback stored
    // one, and failures were thrown above.
    form.addQueryItem(QStringLiteral("code"), *waiting.code);
    form.addQueryItem(QStringLiteral("redirect_uri"), redirectUri);
    form.addQueryItem(QStringLiteral("code_verifier"), QString::fromLatin1(pkce.verifier));
    // The exchange has its own time limit, independent of SetTimeout.
    OAuthTokens tokens = RequestTokens(network_, client_, form, kTokenTimeoutMs);
    // A sign-in is only worth its refresh token. Without one, every later check would need the
    // browser again, so it fails as Malformed.
    if (tokens.refreshToken.empty())
        Fail(EOAuthError::Kind::Malformed,
             "ﾌﾟﾛﾊﾞｲﾀﾞがﾘﾌﾚｯｼｭﾄｰｸﾝを発行しませんでした (ｽｺｰﾌﾟを確認して下さい)。");
    return tokens;
}
