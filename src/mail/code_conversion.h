#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

// glibc iconv conversions of header bytes to CP932. Every code set goes through
// Unicode, so a character reaches the same CP932 bytes whichever code it came in
// (Windows' duplicate NEC and IBM codes included), and a character CP932 cannot
// hold is told apart from a byte that is invalid in its code set. Text shown in
// Unicode (the message preview) is read the same way and written as UTF-8.

// The geta mark, CP932's sign for a character that cannot be shown.
inline constexpr std::string_view kGetaMark = "\x81\xAC";

// The same mark in UTF-8 (U+3013).
inline constexpr std::string_view kGetaMarkUtf8 = "\xE3\x80\x93";

// True when iconv can read the code set named `charset` (an iconv name).
bool IsConvertibleCharset(const std::string& charset);

// Appends `bytes`, read in the iconv code set `charset`, to `out` as CP932; a
// character CP932 cannot hold becomes the geta mark. With `strict`, the first byte
// that is invalid in the code set makes it return false and leave `out` unchanged;
// otherwise each invalid byte becomes the geta mark and the rest still converts.
// An unknown code set returns false.
//
// Once `out` holds `limit` bytes or more nothing more is appended: a conversion
// that is not strict stops there, a strict one only reads on to find an invalid
// byte, since one would still make it fail.
bool AppendAsCp932(std::string_view bytes, const std::string& charset, bool strict,
                   std::string& out, std::size_t limit = std::numeric_limits<std::size_t>::max());

// The same reading of `bytes` appended to `out` as UTF-8, for text shown in Unicode:
// every character comes through as itself. An invalid byte becomes the UTF-8 geta
// mark, or with `strict` makes it return false and leave `out` unchanged. With
// `mayEndEarly` the bytes may stop inside a character (a part cut short): that last
// character is left out, not counted as invalid.
bool AppendAsUtf8(std::string_view bytes, const std::string& charset, bool strict, std::string& out,
                  bool mayEndEarly = false);

// What the conversions of the calling thread have cost so far. Opening an iconv
// descriptor costs tens of microseconds, so the count of opens is what a header
// naming many code sets drives up.
struct ConversionCost {
    std::size_t descriptorsOpened = 0; // iconv_open calls, failed ones included
    std::size_t bytesDecoded = 0;      // bytes iconv read in their own code sets
};
ConversionCost ConversionCostSoFar();
