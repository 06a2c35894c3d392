/*
 * Holds one access token in memory, tagged with whose it is, and renews it from the refresh token
 * in the store when the settings change or it nears expiry. AccessToken is the path a log-in
 * takes. SignIn only fetches tokens; SignedIn must follow it to store the refresh token and hold
 * the access token. Failures that need a new sign-in are all raised with the SignInNeeded reason.
 */
#include "ui/oauth_session.h"

#include "net/login_failure.h"
#include "platform/exception.h"

#include <QDesktopServices>
#include <QUrl>

namespace {

// A token that has less than this left is renewed before a log-in: the log-in and
// the check after it must not outlive it.
constexpr qint64 kMarginSeconds = 60;
// When the provider does not say how long a token lives.
constexpr qint64 kAssumedLifetimeSeconds = 3600;

// The provider's words are empty when no refresh token is stored.
[[noreturn]] void FailSignInNeeded(const std::string& providerWords = {}) {
    throw Exception(
        "Authentication failed",
        FailureCause{LoginFailureReason(LoginFailure::SignInNeeded, {}), providerWords});
}

} // namespace

OAuthSession::OAuthSession()
    : store_(std::make_shared<KeyringRefreshTokens>()),
      clock_([] { return QDateTime::currentDateTimeUtc(); }),
      opener_([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {}

OAuthSession::~OAuthSession() = default;

OAuthClient OAuthSession::ClientFor(const SetupData& setup) {
    OAuthClient client = ProviderClient(setup.oauthProvider, setup.oauthTenant, setup.oauthAuthUrl,
                                        setup.oauthTokenUrl, setup.oauthScope);
    client.clientId = setup.oauthClientId;
    client.clientSecret = setup.oauthClientSecret;
    return client;
}

// A change to any part, even the port, makes the held token mismatch, so it is renewed.
std::string OAuthSession::HolderKey(const SetupData& setup) {
    const OAuthClient client = ClientFor(setup);
    return client.tokenUrl + '\n' + client.clientId + '\n' + setup.host + '\n' +
           std::to_string(setup.port) + '\n' + setup.user;
}

std::string OAuthSession::AccessToken(const SetupData& setup) {
    const std::string key = HolderKey(setup);
    // Example: a token with 90 seconds left is reused; one with 60 or fewer is renewed.
    if (key == heldFor_ && !accessToken_.empty() && clock_().secsTo(expires_) > kMarginSeconds)
        return accessToken_;
    // Cleared first, so a failure below leaves no stale token held.
    ForgetAccessToken();

    const std::optional<std::string> refresh = store_->Read(setup);
    if (!refresh || refresh->empty())
        FailSignInNeeded();
    OAuthTokens tokens;
    try {
        tokens = RefreshTokens(network_, ClientFor(setup), *refresh, OAuthSignIn::kTokenTimeoutMs);
    } catch (const EOAuthError& error) {
        // Refused means a revoked or expired refresh token; other token errors keep the provider's
        // message as the reason.
        if (error.GetKind() == EOAuthError::Kind::Refused)
            FailSignInNeeded(error.Message());
        throw Exception("Authentication failed", FailureCause{error.Message(), {}});
    }
    // A provider that rotates refresh tokens has made the old one useless.
    if (!tokens.refreshToken.empty() && tokens.refreshToken != *refresh)
        store_->Write(setup, tokens.refreshToken);
    heldFor_ = key;
    accessToken_ = tokens.accessToken;
    // A lifetime of 0 or less is taken as one hour.
    expires_ = clock_().addSecs(tokens.expiresIn > 0 ? tokens.expiresIn : kAssumedLifetimeSeconds);
    return accessToken_;
}

void OAuthSession::SignedIn(const SetupData& setup, const OAuthTokens& tokens) {
    ForgetAccessToken();
    store_->Write(setup, tokens.refreshToken);
    heldFor_ = HolderKey(setup);
    accessToken_ = tokens.accessToken;
    expires_ = clock_().addSecs(tokens.expiresIn > 0 ? tokens.expiresIn : kAssumedLifetimeSeconds);
}

bool OAuthSession::SignedInFor(const SetupData& setup) const {
    try {
        const std::optional<std::string> refresh = store_->Read(setup);
        return refresh && !refresh->empty();
    } catch (const Exception&) {
        // A keyring error counts as not signed in.
        return false;
    }
}

void OAuthSession::ForgetAccessToken() {
    heldFor_.clear();
    accessToken_.clear();
    expires_ = {};
}

OAuthTokens OAuthSession::SignIn(const SetupData& setup,
                                 const std::function<void(OAuthSignIn*)>& running) {
    OAuthSignIn signIn(ClientFor(setup), network_);
    signIn.SetTimeout(signInTimeoutMs_);
    if (running)
        running(&signIn);
    // Clears the caller's handle whether Run returns or throws, so no pointer outlives the
    // sign-in.
    struct Done {
        const std::function<void(OAuthSignIn*)>& running;
        ~Done() {
            if (running)
                running(nullptr);
        }
    } done{running};
    return signIn.Run(opener_);
}
