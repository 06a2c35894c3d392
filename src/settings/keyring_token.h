#pragma once

#include "settings/setup_data.h"

#include <optional>
#include <string>

// Where the OAuth 2.0 refresh token of the settings' server and user is kept. It is
// the lasting credential of a sign-in, so it never goes into the settings file. The
// access token it renews lives in memory only (oauth_session.h).
class RefreshTokenStore {
public:
    virtual ~RefreshTokenStore() = default;
    // The stored token, or nothing. Failures raise Exception with a cause.
    virtual std::optional<std::string> Read(const SetupData& data) const = 0;
    virtual void Write(const SetupData& data, const std::string& refreshToken) const = 0;
};

// The desktop's keyring (secret_store.h, one entry per server and user). Failures
// raise ESecretStoreError whose cause is the keyring's reason, for the failure box.
class KeyringRefreshTokens : public RefreshTokenStore {
public:
    std::optional<std::string> Read(const SetupData& data) const override;
    void Write(const SetupData& data, const std::string& refreshToken) const override;
};
