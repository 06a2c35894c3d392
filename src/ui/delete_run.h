#pragma once

#include "ui/mail_run.h"

#include <cstdint>
#include <string>
#include <vector>

class MailRow;

// The delete run: logs in again and deletes on the server the message of each row
// chosen when the run began, asking first when the settings say so; a message is
// deleted only when every fact its row knew still holds for it. The rows go once
// their DELE is accepted; they come back if the session ends without the QUIT that
// makes the deletions take effect.
class DeleteRun : private MailRun {
public:
    // `chosen`: the selected rows in display order, taken at the click.
    DeleteRun(RunWindow& window, TPop3Client& pop3, const SetupData& setup,
              std::vector<MailRow*> chosen);

    // Sets `sortKind` to 0 when the rows were sorted by number and renumbered.
    void Run(std::int32_t& sortKind);

    // A DELE has gone out: a close or a stop must let the run log out first, or the
    // server forgets the deletions the window has shown.
    bool MustFinishBeforeClose() const { return deletesSent_ > 0; }

private:
    // The window is closing or the user stopped the run: no further DELE goes out,
    // and the run logs out.
    bool Stopping() const;
    // QUIT, which makes the accepted deletions take effect; false when it failed and
    // the server kept every message, with the box that tells so in `failureText`.
    bool CommitDeletions(std::string* failureText = nullptr);

    std::vector<MailRow*> chosen_;
    int deletesSent_ = 0;
};
