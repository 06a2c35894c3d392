#pragma once

#include "ui/mail_run.h"

#include <cstdint>

// The check run: logs in, fetches the header summary of every message into the list,
// reports progress and outcome in the status bar and leaves the automatic mode's
// verdict: 1 when a message met a watch condition (or the connect failed), 0 when
// none did, -1 for an empty mailbox.
class CheckRun : private MailRun {
public:
    CheckRun(RunWindow& window, TPop3Client& pop3, const SetupData& setup);

    // Writes the verdict to `verdict` as the run goes, so that it stands as the run
    // left it whichever way it ends. A failed log-out after a good check raises.
    void Run(std::int32_t& verdict, int sortKind);

private:
    void FetchAllSummaries(std::int32_t count, std::int32_t& verdict);
};
