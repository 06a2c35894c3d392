#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Removes every byte of value 32 or less from both ends.
std::string Trim(std::string_view text);

// The text without the bytes of `set` at either end.
std::string_view TrimAnyOf(std::string_view text, std::string_view set);

// Blank, tab, CR or LF: the white space that folds header lines and may stand between
// encoded words.
inline constexpr std::string_view kLinearWhite = " \t\r\n";
inline bool IsLinearWhite(char c) {
    return kLinearWhite.find(c) != std::string_view::npos;
}

// Whether every byte of `text` is linear white space (an empty text is).
bool IsLinearWhite(std::string_view text);

inline std::string_view TrimLinearWhite(std::string_view text) {
    return TrimAnyOf(text, kLinearWhite);
}

// A received line without its line end: a final LF, and the CR before it if there is
// one. A CR without an LF after it is no line end and stays.
std::string_view WithoutLineEnd(std::string_view line);

// ASCII letters compared without regard to their case; every other byte as it is.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool BeginsWithNoCase(std::string_view text, std::string_view prefix);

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
