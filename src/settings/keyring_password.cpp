/*
 * Reads and stores the password in a secret store the caller passes in, and rethrows the store's
 * failures with their own message attached as the cause.
 */
#include "settings/keyring_password.h"

namespace {

// The reason, already a sentence naming it, goes below the box's first line.
[[noreturn]] void RaiseWithCause(const ESecretStoreError& error) {
    // The cause is set on a copy, and it is the copy that is thrown.
    ESecretStoreError withCause = error;
    withCause.SetCause(FailureCause{error.Message(), {}});
    throw withCause;
}

} // namespace

std::optional<std::string> ReadKeyringPassword(const SetupData& data, const SecretStore& store) {
    std::optional<std::string> password;
    try {
        password = store.Lookup(data.host, data.port, data.user);
    } catch (const ESecretStoreError& error) {
        RaiseWithCause(error);
    }
    // The limit is the pass key's width less one, 39 bytes, so an entry of 45 bytes reads as
    // nothing.
    if (password && password->size() > SetupKey(&SetupData::pass).MaxBytes())
        return std::nullopt;
    return password;
}

void WriteKeyringPassword(const SetupData& data, const SecretStore& store) {
    try {
        store.Store(data.host, data.port, data.user, data.pass);
    } catch (const ESecretStoreError& error) {
        RaiseWithCause(error);
    }
}
