#include "mail/message_id.h"

#include "platform/text_util.h"

#include <string_view>

namespace {

bool BeginsWithNoCase(std::string_view line, std::string_view prefix) {
    if (line.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

} // namespace

std::string FindMessageId(const std::vector<std::string>& headerLines) {
    for (std::size_t i = 0; i < headerLines.size(); ++i) {
        if (headerLines[i].empty())
            break; // the end of the header
        if (!BeginsWithNoCase(headerLines[i], "message-id:"))
            continue;
        std::string value = headerLines[i].substr(11);
        for (std::size_t j = i + 1; j < headerLines.size(); ++j) {
            const std::string& next = headerLines[j];
            if (next.empty() || (next[0] != ' ' && next[0] != '\t'))
                break;
            value += next;
        }
        return Trim(value);
    }
    return {};
}
