#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What tells a listed message apart on the server beyond its number, kept with its
// row (not shown) so that a later session can find the message again.
struct MailIdentity {
    std::string uniqueId;   // empty when the server had no UIDL
    std::int32_t bytes = 0; // size from LIST
    std::string messageId;  // Message-ID header value, trimmed; empty when none
};

// What the list shows of a message's header, and its Message-ID.
struct HeaderDigest {
    std::string sender;  // converted to Shift_JIS, as the list shows it
    std::string subject; // converted to Shift_JIS, as the list shows it
    std::string messageId;
};

// Sender, subject and Message-ID from a message's header lines (line ends removed,
// as TOP n 0 gave them). The sender loses the blanks, tabs and line ends around it
// before it is converted: nothing else, since a raw ISO-2022-JP name begins with
// ESC. The subject is converted as it stands.
HeaderDigest DigestHeader(const std::vector<std::string>& headerLines);
