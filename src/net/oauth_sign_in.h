#pragma once

#include "net/oauth_client.h"

#include <QObject>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class QUrl;

// One sign-in with the provider: the authorization-code flow (RFC 6749 4.1) of a
// native application (RFC 8252) with PKCE S256 (RFC 7636), through QtNetworkAuth.
//
//  1. A listener on 127.0.0.1 at a port the system picks receives the redirect.
//  2. The browser is opened at the authorization URL (client id, scope, a random
//     state, the code challenge); the user signs in there.
//  3. The first redirect that carries this sign-in's state ends the listening; one with
//     another state is forged and ends the sign-in refused.
//  4. The code and the verifier are exchanged for tokens at the token endpoint.
//
// Nothing is kept here: the caller decides what to do with the tokens.
class OAuthSignIn : public QObject {
    Q_OBJECT
public:
    // Opens the URL in the user's browser; false when it could not. The program's
    // opener is the desktop's (QDesktopServices); tests follow the URL themselves.
    using BrowserOpener = std::function<bool(const QUrl&)>;

    // How long the listener waits for the redirect: the user may take a while.
    static constexpr int kDefaultTimeoutMs = 5 * 60 * 1000;
    // How long a token request may take.
    static constexpr int kTokenTimeoutMs = 60 * 1000;

    OAuthSignIn(OAuthClient client, QNetworkAccessManager& network, QObject* parent = nullptr);
    ~OAuthSignIn() override;

    void SetTimeout(int milliseconds) { timeoutMs_ = milliseconds; }

    // Runs the sign-in, waiting in the event loop; the tokens, with a refresh token.
    // Failures raise EOAuthError: the browser could not be opened, a forged redirect,
    // the user declined, no redirect in time, Cancel, or the token endpoint's refusal
    // or malformed answer. The listener is closed on every way out.
    OAuthTokens Run(const BrowserOpener& openBrowser);

    // Ends a Run under way with EOAuthError Canceled.
    void Cancel();

    // The listener's port while Run waits for the redirect; 0 otherwise.
    quint16 ListeningPort() const;

signals:
    // Run is waiting for the browser's redirect.
    void WaitingForBrowser();

private:
    struct Waiting;
    OAuthClient client_;
    QNetworkAccessManager& network_;
    int timeoutMs_ = kDefaultTimeoutMs;
    Waiting* waiting_ = nullptr;
};

// A new PKCE verifier (RFC 7636 4.1: 43 characters of base64url from 32 random
// bytes) and its S256 challenge.
struct PkcePair {
    QByteArray verifier;
    QByteArray challenge;
};
PkcePair MakePkcePair();
QByteArray PkceChallenge(const QByteArray& verifier);
