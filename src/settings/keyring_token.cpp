/*
 * Keeps OAuth refresh tokens in one shared keyring store made on first use, and rethrows its
 * failures with their own message as the cause.
 */
#include "settings/keyring_token.h"

#include "platform/secret_store.h"

namespace {

const SecretStore& Keyring() {
    // This is a function-local static, so Read and Write share one store, built once with the
    // default timeout for refresh-token entries.
    static const SecretStore store(SecretStore::kDefaultTimeoutMs, SecretKind::RefreshToken);
    return store;
}

[[noreturn]] void RaiseWithCause(const ESecretStoreError& error) {
    ESecretStoreError withCause = error;
    withCause.SetCause(FailureCause{error.Message(), {}});
    throw withCause;
}

} // namespace

std::optional<std::string> KeyringRefreshTokens::Read(const SetupData& data) const {
    try {
        return Keyring().Lookup(data.host, data.port, data.user);
    } catch (const ESecretStoreError& error) {
        RaiseWithCause(error);
    }
}

void KeyringRefreshTokens::Write(const SetupData& data, const std::string& refreshToken) const {
    try {
        Keyring().Store(data.host, data.port, data.user, refreshToken);
    } catch (const ESecretStoreError& error) {
        RaiseWithCause(error);
    }
}
