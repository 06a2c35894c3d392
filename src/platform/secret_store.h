#pragma once

#include "platform/exception.h"

#include <optional>
#include <string>

// A failed keyring operation. The message is a display text (Shift_JIS bytes) that
// names the reason; Reason() lets a caller act on it without reading the text.
class ESecretStoreError : public Exception {
public:
    enum class Reason {
        NoService,     // no D-Bus session, or no Secret Service answers on it
        Locked,        // the keyring is locked and was not unlocked (prompt dismissed)
        Refused,       // the service answered with an error of its own
        TimedOut,      // no answer within the time-out; the operation was cancelled
        Unconvertible, // a text cannot pass between Shift_JIS and the keyring unchanged
    };

    ESecretStoreError(Reason reason, std::string message)
        : Exception(std::move(message)), reason_(reason) {}
    Reason GetReason() const noexcept { return reason_; }

private:
    Reason reason_;
};

// The POP3 password in the desktop's keyring: the freedesktop Secret Service on the
// session bus (GNOME Keyring, or KWallet through the same interface), through libsecret.
//
// An entry belongs to the schema "jp.postlet.Password" with the attributes host,
// port (an integer attribute, so the keyring holds it as decimal text) and user, in
// the default collection, labelled "Postlet: POP3 password for user@host:port".
// Texts in and out are Shift_JIS (CP932) bytes like every text of the core; the
// keyring holds them as UTF-8, so other tools (secret-tool, Seahorse) show them
// right. A text whose bytes would not come back unchanged is refused both ways.
//
// Every operation waits in the Qt event loop (the window stays live) until the
// service answers or the time-out passes; a time-out cancels the operation. When the
// keyring is locked the service may ask the user to unlock it; that prompt counts
// against the same time-out. Failures raise ESecretStoreError.
// Use from the window thread.
//
// An OAuth 2.0 refresh token is kept the same way under the schema
// "jp.postlet.OAuthRefreshToken" (SecretKind::RefreshToken), labelled "Postlet: OAuth
// refresh token for user@host:port".
enum class SecretKind { Password, RefreshToken };

class SecretStore {
public:
    // Matches the transport's read time-out.
    static constexpr int kDefaultTimeoutMs = 60000;

    explicit SecretStore(int timeout_ms = kDefaultTimeoutMs, SecretKind kind = SecretKind::Password)
        : timeoutMs_(timeout_ms), kind_(kind) {}

    int Timeout() const { return timeoutMs_; }
    void SetTimeout(int milliseconds) { timeoutMs_ = milliseconds; }

    // Whether a Secret Service answers on the session bus. Never raises.
    bool Available() const;

    // Creates the entry or replaces its password.
    void Store(const std::string& host, int port, const std::string& user,
               const std::string& password) const;

    // The stored password, or nothing when there is no entry.
    std::optional<std::string> Lookup(const std::string& host, int port,
                                      const std::string& user) const;

    // Removes the entry; returns whether there was one.
    bool Remove(const std::string& host, int port, const std::string& user) const;

private:
    int timeoutMs_;
    SecretKind kind_;
};
