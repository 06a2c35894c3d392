#include "mail/mail_identity.h"

#include "mail/header_fields.h"
#include "mail/jpconv.h"
#include "mail/message_id.h"

#include <string_view>

namespace {

std::string_view TrimLinearWhite(std::string_view text) {
    constexpr std::string_view kWhite = " \t\r\n";
    const std::size_t begin = text.find_first_not_of(kWhite);
    if (begin == std::string_view::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(kWhite) - begin + 1);
}

} // namespace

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
