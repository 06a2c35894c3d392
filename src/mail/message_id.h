#pragma once

#include <string>
#include <vector>

// The Message-ID of a message from its header lines (line ends removed): the value
// of the first "Message-ID:" line in any letter case, with its continuation lines,
// trimmed. Empty when there is none. Used to tell messages apart, not shown.
std::string FindMessageId(const std::vector<std::string>& headerLines);
