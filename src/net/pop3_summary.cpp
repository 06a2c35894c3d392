/*
 * Feeds one header line at a time into a summary that is reused for every message, using the three
 * field rules that name the fields. The Message-ID is capped in bytes.
 */
#include "net/pop3_summary.h"

#include "platform/header_lines.h"
#include "platform/text_util.h"

namespace {

constexpr HeaderFieldRule kSubject{"Subject:"};
constexpr HeaderFieldRule kFrom{"From:"};
constexpr HeaderFieldRule kMessageId{"Message-ID:"};
constexpr std::size_t kMaxMessageIdBytes = 256;

} // namespace

void TakeSummaryField(TSummary& summary, std::string_view line) {
    // At most one member is set per line, because the first matching rule wins. For " <a@b>\r\n"
    // after the name, skipping one byte leaves "<a@b>\r\n".
    if (const auto subject = FieldLineRest(line, kSubject))
        summary.Subject = WithoutLineEnd(*subject);
    else if (const auto from = FieldLineRest(line, kFrom))
        summary.From = WithoutLineEnd(*from);
    else if (const auto id = FieldLineRest(line, kMessageId))
        // The byte after the colon is skipped, the line end kept.
        summary.MessageId = id->size() > 1 ? id->substr(1, kMaxMessageIdBytes) : "";
}
