/*
 * Reduces a message's header lines to the sender and subject the list shows, converted to
 * Shift_JIS at the converter's default bound, plus its Message-ID.
 */
#include "mail/mail_identity.h"

#include "mail/header_fields.h"
#include "mail/jpconv.h"
#include "mail/message_id.h"
#include "platform/text_util.h"

HeaderDigest DigestHeader(const std::vector<std::string>& headerLines) {
    std::string sender;
    std::string subject;
    ExtractHeaderFields(HandOverHeaderLines(headerLines), sender, subject);
    HeaderDigest digest;
    digest.sender = ConvertToShiftJis(TrimLinearWhite(sender));
    digest.subject = ConvertToShiftJis(subject);
    digest.messageId = FindMessageId(headerLines);
    return digest;
}
