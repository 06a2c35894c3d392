#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// Bytes as "41 82 A0 ...", so a failed comparison of Shift_JIS output can be read.
inline std::string HexText(std::string_view bytes) {
    std::string hex;
    char part[4];
    for (const char c : bytes) {
        std::snprintf(part, sizeof part, "%02X ", static_cast<unsigned char>(c));
        hex += part;
    }
    if (!hex.empty())
        hex.pop_back();
    return hex;
}
