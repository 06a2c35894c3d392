#include "ui/preview_run.h"

#include "net/pop3_client.h"
#include "platform/sjis_codec.h"
#include "ui/run_window.h"

#include <algorithm>

bool TopIsCut(const TMessageTop& top, std::int32_t bodyLines, std::int32_t messageBytes) {
    if (top.Cut)
        return true;
    if (top.BodyLines < bodyLines)
        return false;
    return top.Text.size() != static_cast<std::size_t>(std::max<std::int32_t>(messageBytes, 0));
}

PreviewRun::PreviewRun(RunWindow& window, TPop3Client& pop3, const SetupData& setup,
                       ChosenMail mail, bool deleteEnabled)
    : MailRun(window, pop3, setup), mail_(std::move(mail)), deleteEnabled_(deleteEnabled) {}

std::optional<TMessageTop> PreviewRun::Fetch() {
    // A close stops the work at the next step; the session still ends with QUIT.
    if (window_.CloseRequested())
        return std::nullopt;
    window_.SetStatusText(Sjis("ﾒｰﾙ取得中..."));
    const std::optional<UniqueIdIndex> uniqueIds = ListUniqueIds();
    if (window_.CloseRequested())
        return std::nullopt;
    const std::int32_t number = LocateMessage(mail_, uniqueIds ? &*uniqueIds : nullptr);
    if (window_.CloseRequested())
        return std::nullopt;
    std::optional<TMessageTop> top =
        pop3_.RetrieveTop(number, kPreviewBodyLines, kPreviewReadBytes);
    if (!top)
        throw Exception("Another operation of the POP3 client is under way");
    return top;
}

std::optional<MessagePreview> PreviewRun::Run() {
    window_.DisableToolbar();
    if (!Connect(deleteEnabled_))
        return std::nullopt;

    window_.SetBusyCursor(true);
    std::optional<TMessageTop> top;
    try {
        top = Fetch();
    } catch (const Exception& error) {
        // The row's message is gone or changed, or the session failed after log-in:
        // no text at all, rather than another message's.
        CloseAfterFailure();
        window_.SetBusyCursor(false);
        if (!window_.CloseRequested()) {
            if (dynamic_cast<const EMessageNotFound*>(&error) != nullptr)
                window_.ShowErrorBox(Sjis("このﾒｰﾙはｻｰﾊﾞ上で見つかりません。"));
            else
                window_.ShowErrorBox(FailureText(Sjis("ﾒｰﾙ取得に失敗しました。"), error));
        }
        window_.RestoreToolbar(deleteEnabled_);
        return std::nullopt;
    }
    // QUIT, a failure ignored: nothing was deleted in this session, so a failed QUIT
    // loses nothing, and the text read is the message's all the same.
    CloseAfterFailure();
    window_.SetBusyCursor(false);
    window_.RestoreToolbar(deleteEnabled_);
    if (!top || window_.CloseRequested())
        return std::nullopt;
    return DecodePreview(top->Text, TopIsCut(*top, kPreviewBodyLines, mail_.identity.bytes));
}
