#pragma once

#include <string>
#include <string_view>

// Removes every byte of value 32 or less from both ends.
std::string Trim(std::string_view text);

// printf-style "%3d": right-aligned in three places, wider numbers take more.
std::string FormatNumber3(int value);

// The first bytes of a Shift_JIS text, at most `max_bytes`, never ending in the
// first byte of a double-byte character.
std::string CutSjis(std::string_view text, std::size_t max_bytes);

// The value of a hexadecimal digit in either case, or -1.
int HexDigitValue(char c);

// Whether `c` is the first byte of a CP932 double-byte character.
inline bool IsSjisLeadByte(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}
