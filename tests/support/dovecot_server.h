#pragma once

#include <QtGlobal>

#include <map>
#include <memory>
#include <string>
#include <vector>

class QTemporaryDir;

struct DovecotOptions {
    // STLS on Port() and TLS from the first byte on TlsPort(), with a certificate for
    // localhost and 127.0.0.1 that CaFile() trusts.
    bool tls = false;
    // No log-in before TLS (implies tls). A client on 127.0.0.1 counts as secure to
    // Dovecot, so only the penalty listener shows the demand.
    bool tls_required = false;
    // A second plain listener on 127.0.0.2 (PenaltyPort()). Local clients reach it from
    // 127.0.0.1, so Dovecot does not take them for secure ones there.
    bool penalty_listener = false;
    // The SASL mechanisms offered, as Dovecot names them: "plain scram-sha-256", or
    // "plain apop" (a timestamp in the greeting; needs the PLAIN scheme below).
    std::string auth_mechanisms = "plain";
    // How the server stores the password: PLAIN, or a hash such as SCRAM-SHA-256 (then
    // the password itself is nowhere on the server).
    std::string password_scheme = "PLAIN";

    bool operator==(const DovecotOptions&) const = default;
};

// A private Dovecot POP3 server in a temporary folder of its own, run through
// tools/dovecot-instance. Dovecot's delay after a failed log-in is off, so tests with a
// wrong password slow nobody down. A failed start throws with the script's output.
class DovecotServer {
public:
    DovecotServer();
    ~DovecotServer();
    DovecotServer(const DovecotServer&) = delete;
    DovecotServer& operator=(const DovecotServer&) = delete;

    // One server for the whole test executable, started on first use and stopped when
    // the application object goes; every call must ask for the same options.
    static DovecotServer& Shared(const DovecotOptions& options = {});

    void Start(const DovecotOptions& options = {});
    void Stop();
    bool Running() const { return !values_.empty(); }

    std::string Host() const { return "127.0.0.1"; }
    quint16 Port() const;
    quint16 TlsPort() const;
    std::string PenaltyHost() const { return "127.0.0.2"; }
    quint16 PenaltyPort() const;
    std::string User() const { return Value("user"); }
    std::string Password() const { return Value("password"); }
    std::string CaFile() const { return Value("cafile"); }
    std::string Dir() const { return Value("dir"); }
    std::string Maildir() const { return Value("maildir"); }
    // The file of users and their stored passwords.
    std::string UsersFile() const { return Dir() + "/users"; }

    // Replaces the whole mailbox with these raw messages (LF line ends), message n
    // being messages[n - 1]. Call it while no session is open.
    void SetMessages(const std::vector<std::string>& messages);
    // The raw messages in the mailbox now, in the server's order.
    std::vector<std::string> Messages() const;

    static std::string ScriptPath();

private:
    std::string Value(const std::string& key) const;
    quint16 PortValue(const std::string& key) const;

    std::unique_ptr<QTemporaryDir> dir_;
    std::map<std::string, std::string> values_;
    DovecotOptions options_;
    int batch_ = 0;
};
