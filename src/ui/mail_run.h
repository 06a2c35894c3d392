#pragma once

#include "settings/server_state.h"
#include "settings/setup_data.h"

#include <cstdint>
#include <string>

class Exception;
class RunWindow;
class TPop3Client;

// What the check run and the delete run share: the window they report to, the POP3
// client, the settings as they stood when the run began (nothing the user does
// meanwhile changes what a run sends), and what is remembered of the server
// (server_state.h).
class MailRun {
protected:
    MailRun(RunWindow& window, TPop3Client& pop3, const SetupData& setup);
    ~MailRun() = default;
    MailRun(const MailRun&) = delete;
    MailRun& operator=(const MailRun&) = delete;

    // Shows "接続中..." and logs in. On failure: the box (unless the window is
    // closing), an empty status, the toolbar restored with delete disabled, false.
    bool Connect();
    // Right after the log-in: asks the server's capabilities again (what it says for
    // this user is what counts) and remembers the log-in when the server asks for a
    // pause between log-ins. Raises as the client does.
    void NoteLogIn();
    // After a failure on an open connection: QUIT and close, a failing QUIT ignored.
    void CloseAfterFailure();
    // Writes what is remembered of the server; a file that cannot be written is not
    // reported (it only means asking again).
    void RememberServer();

    RunWindow& window_;
    TPop3Client& pop3_;
    const SetupData setup_;
    const std::string statePath_;
    ServerMemory memory_;
};

// The seconds before the server of `setup` takes the next log-in, by what is
// remembered of its LOGIN-DELAY; 0 when it may be checked now.
std::int64_t SecondsBeforeNextCheck(const SetupData& setup);

// A failure box's text: the designed first line, then the failure's cause and the
// server's words (converted as a header is, one line of at most 200 bytes), each on a
// line of its own when known.
std::string FailureBoxText(const std::string& firstLine, const Exception& error);

// The box of a failed connect.
std::string ConnectFailureText(const Exception& error);
