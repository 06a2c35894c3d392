#include "mail/message_id.h"

#include "platform/header_lines.h"
#include "platform/text_util.h"

namespace {

// The name in any letter case; continuation lines join with their leading white space.
constexpr HeaderFieldRule kMessageId{"Message-ID:", FieldNameCase::Ignored, FieldFolding::Whole};

} // namespace

std::string FindMessageId(const std::vector<std::string>& headerLines) {
    for (std::size_t i = 0; i < headerLines.size(); ++i) {
        if (headerLines[i].empty())
            break; // the end of the header
        if (IsFieldLine(headerLines[i], kMessageId))
            return Trim(TakeFieldValue(headerLines, i, kMessageId));
    }
    return {};
}
