#pragma once

#include "settings/setup_data.h"

#include <string>

class Exception;
class RunWindow;
class TPop3Client;

// What the check run and the delete run share: the window they report to, the POP3
// client, and the settings as they stood when the run began (nothing the user does
// meanwhile changes what a run sends).
class MailRun {
protected:
    MailRun(RunWindow& window, TPop3Client& pop3, const SetupData& setup);
    ~MailRun() = default;
    MailRun(const MailRun&) = delete;
    MailRun& operator=(const MailRun&) = delete;

    // Shows "接続中..." and logs in. On failure: the box (unless the window is
    // closing), an empty status, the toolbar restored with delete disabled, false.
    bool Connect();
    // After a failure on an open connection: QUIT and close, a failing QUIT ignored.
    void CloseAfterFailure();

    RunWindow& window_;
    TPop3Client& pop3_;
    const SetupData setup_;
};

// A failure box's text: the designed first line, then the failure's cause and the
// server's words, each on a line of its own when known.
std::string FailureBoxText(const std::string& firstLine, const Exception& error);

// The box of a failed connect; a failure of the connection's protection adds its
// reason, since only the user can fix it (the port, the security setting, cafile).
std::string ConnectFailureText(const Exception& error);
