#pragma once

#include "mail/message_location.h"
#include "mail/message_preview.h"
#include "ui/mail_run.h"

#include <cstddef>
#include <cstdint>
#include <optional>

struct TMessageTop;

// What a preview reads of a message at most: the header and this many body lines
// ("TOP n 200"), and of all that this many bytes.
inline constexpr std::int32_t kPreviewBodyLines = 200;
inline constexpr std::size_t kPreviewReadBytes = 256 * 1024;

// Whether the message goes on past what its TOP reply kept, so that the preview ends
// with the cut line. TOP gives the header and exactly `bodyLines` lines of a longer
// body, so a reply that holds that many body lines is taken as cut, unless it holds
// exactly the message's size (`messageBytes`, from LIST, CR LF counted): the message
// then ended with its last line. A server whose sizes are not exact at worst shows the
// cut line under a message that ended there.
bool TopIsCut(const TMessageTop& top, std::int32_t bodyLines, std::int32_t messageBytes);

// The preview run: a session of its own that logs in, finds the row's message with
// the rules the delete run uses (unique id, size, Message-ID or sender and subject),
// reads its start with "TOP n 200" and logs out. It never shows the text of a message
// it cannot tell for certain to be the row's, and never asks for a whole message.
class PreviewRun : private MailRun {
public:
    // `mail`: the row as it stood at the request. `deleteEnabled`: the delete button's
    // state before the run, given back at its end.
    PreviewRun(RunWindow& window, TPop3Client& pop3, const SetupData& setup, ChosenMail mail,
               bool deleteEnabled);

    // The preview, or nothing when a box told why there is none, or the window is
    // closing (then quietly, and with QUIT while the server answers).
    std::optional<MessagePreview> Run();

private:
    // Finds the message and reads its start; nothing once the window is closing.
    // QUIT afterwards is left to the caller.
    std::optional<TMessageTop> Fetch();

    ChosenMail mail_;
    bool deleteEnabled_;
};
