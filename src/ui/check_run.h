#pragma once

#include "ui/mail_run.h"

#include <cstdint>

// The check run: logs in, fetches the header summary of every message into the list,
// reports progress and outcome in the status bar and leaves the automatic mode's
// verdict: 1 when a message met a watch condition (or the connect failed, or the check
// did not take place), 0 when none did, -1 for an empty mailbox.
//
// A server that asked for a pause between log-ins (LOGIN-DELAY) is not checked before
// the pause is over: the status bar says how long is left. A server that may delete
// mail once it has been seen (EXPIRE), where even a look at the header may count, is
// checked only once the user agreed; the answer is remembered.
class CheckRun : private MailRun {
public:
    // `automatic`: the check of the automatic mode, which does not ask again about a
    // server the user has already declined.
    CheckRun(RunWindow& window, TPop3Client& pop3, const SetupData& setup, bool automatic = false);

    // Writes the verdict to `verdict` as the run goes, so that it stands as the run
    // left it whichever way it ends. A failed log-out after a good check raises.
    void Run(std::int32_t& verdict, int sortKind);

private:
    // Whether the check may look at the messages of a server that may delete what was
    // seen: asked once, the answer remembered.
    bool MaySeeMessages();
    // False when the user would not have the messages looked at (MaySeeMessages).
    bool FetchAllSummaries(std::int32_t count, std::int32_t& verdict);

    bool automatic_;
};
