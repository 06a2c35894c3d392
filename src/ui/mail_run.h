#pragma once

#include "mail/message_location.h"
#include "platform/exception.h"
#include "settings/server_state.h"
#include "settings/setup_data.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class RunWindow;
class TPop3Client;

// Raised when a row's message cannot be told for certain on the server.
class EMessageNotFound : public Exception {
public:
    EMessageNotFound();
};

// What the runs share: the window they report to, the POP3 client, the settings as
// they stood when the run began (nothing the user does meanwhile changes what a run
// sends), what is remembered of the server (server_state.h) and how a row's message is
// found again in a new session.
class MailRun {
protected:
    MailRun(RunWindow& window, TPop3Client& pop3, const SetupData& setup);
    ~MailRun() = default;
    MailRun(const MailRun&) = delete;
    MailRun& operator=(const MailRun&) = delete;

    // Shows "接続中..." and logs in. On failure: the box (unless the window is
    // closing), an empty status, the toolbar restored with delete as given, false.
    // A log-in that succeeds is remembered when the server asks for a pause between
    // log-ins (LOGIN-DELAY).
    bool Connect(bool deleteEnabledAfterFailure = false);
    // Remembers a log-in when the server asks for a pause between log-ins (its
    // capabilities after the log-in say so), or asked for one at the last log-in.
    void NoteLogIn();
    // A failure box's text: the first line with the failure's cause, or with
    // "中断しました" when the user stopped the run.
    std::string FailureText(const std::string& firstLine, const Exception& error) const;
    // After a failure on an open connection: QUIT and close, a failing QUIT ignored.
    void CloseAfterFailure();
    // Writes what is remembered of the server; a file that cannot be written is not
    // reported (it only means asking again).
    void RememberServer();

    // The session's unique-id listing, or nothing when the server has none.
    std::optional<UniqueIdIndex> ListUniqueIds();
    // The number `mail` has on the server now, or EMessageNotFound when that cannot be
    // told for certain: the candidates by unique id (or its own number), each one's
    // size from LIST, and for a size that matches, its header from TOP n 0.
    // `deleted`: numbers deleted earlier in the session.
    std::int32_t LocateMessage(const ChosenMail& mail, const UniqueIdIndex* uniqueIds,
                               const std::vector<std::int32_t>& deleted = {});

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

// The box of a run the user stopped: the first line, then why the run ended.
std::string CanceledText(const std::string& firstLine);

// The box of a failed connect.
std::string ConnectFailureText(const Exception& error);
