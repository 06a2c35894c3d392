#pragma once

#include "net/oauth_client.h"
#include "net/oauth_sign_in.h"
#include "settings/keyring_token.h"
#include "settings/setup_data.h"

#include <QDateTime>
#include <QNetworkAccessManager>

#include <functional>
#include <memory>
#include <string>

// The OAuth 2.0 side of the mailbox: the main window owns one. The refresh token of a
// sign-in is kept in the keyring; the access token it renews only here, in memory,
// for the server, user and client it was issued for.
class OAuthSession {
public:
    using Clock = std::function<QDateTime()>;

    OAuthSession();
    ~OAuthSession();
    OAuthSession(const OAuthSession&) = delete;
    OAuthSession& operator=(const OAuthSession&) = delete;

    // The client the settings describe (provider presets, or the custom URLs).
    static OAuthClient ClientFor(const SetupData& setup);

    // A valid access token for the settings: the one held while it has more than a
    // minute left, else a new one for the stored refresh token. Raises Exception
    // "Authentication failed" whose reason is "ｻｲﾝｲﾝが必要です" when no refresh token is
    // stored or the provider refuses it (revoked, expired; the provider's words
    // follow), or the failure of the token request; keyring failures as
    // ESecretStoreError. Waits in the event loop.
    std::string AccessToken(const SetupData& setup);

    // Keeps what a sign-in gave for these settings: the refresh token in the store
    // (raises when it cannot be kept), the access token here.
    void SignedIn(const SetupData& setup, const OAuthTokens& tokens);

    // Whether a refresh token is stored for these settings; false when it cannot be told.
    bool SignedInFor(const SetupData& setup) const;

    // The server refused the token held: the next log-in renews it first.
    void ForgetAccessToken();

    // Runs a sign-in with the settings' client and the browser opener; the tokens are
    // not kept (SignedIn does that). Raises EOAuthError. `running` receives the
    // sign-in while it waits, so that it can be cancelled.
    OAuthTokens SignIn(const SetupData& setup,
                       const std::function<void(OAuthSignIn*)>& running = {});

    QNetworkAccessManager& Network() { return network_; }

    // Seams: where refresh tokens are kept (the keyring), the time, the browser, and how
    // long a sign-in waits for the redirect.
    void SetTokenStore(std::shared_ptr<RefreshTokenStore> store) { store_ = std::move(store); }
    void SetClock(Clock clock) { clock_ = std::move(clock); }
    void SetBrowserOpener(OAuthSignIn::BrowserOpener opener) { opener_ = std::move(opener); }
    void SetSignInTimeout(int milliseconds) { signInTimeoutMs_ = milliseconds; }

private:
    // Whose the held token is: the token endpoint, the client, the server and the user.
    static std::string HolderKey(const SetupData& setup);

    QNetworkAccessManager network_;
    std::shared_ptr<RefreshTokenStore> store_;
    Clock clock_;
    OAuthSignIn::BrowserOpener opener_;
    int signInTimeoutMs_ = OAuthSignIn::kDefaultTimeoutMs;
    std::string heldFor_;
    std::string accessToken_;
    QDateTime expires_;
};
