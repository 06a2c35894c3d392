#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The n-th field (from 1) of `text` split at `delimiter`. Two delimiters in a row
// make an empty field; the last field runs to the end of the text, so on a reply
// line it keeps the CR LF. Nothing is trimmed. n of 0 or below gives an empty field.
std::string ExtractField(std::string_view text, char delimiter, std::int32_t n);
