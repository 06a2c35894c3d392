#pragma once

#include "platform/secret_store.h"
#include "settings/setup_data.h"

#include <optional>
#include <string>

// The POP3 password in the desktop's keyring, for settings whose passStore is on: one
// entry per server (host and port) and user. Failures raise ESecretStoreError whose
// cause (Exception::Cause) is the keyring's reason, for the failure box.

// The password stored for the settings' server and user, or nothing when there is no
// entry, or when the entry holds more than the password member can (another tool
// stored it): a cut password would be a wrong one.
std::optional<std::string> ReadKeyringPassword(const SetupData& data, const SecretStore& store);

// Stores the settings' password for their server and user.
void WriteKeyringPassword(const SetupData& data, const SecretStore& store);
