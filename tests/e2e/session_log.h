#pragma once

#include <string>

// The POP3 sessions a private Dovecot has seen since this object was made, read from
// the server's log: how many log-ins and how many sessions ended with QUIT.
class SessionLog {
public:
    explicit SessionLog(std::string path);

    int LogIns() const { return Count("Login: user=<"); }
    int LogOuts() const { return Count("Disconnected: Logged out"); }

private:
    int Count(const std::string& needle) const;

    std::string path_;
    long long start_ = 0;
};
