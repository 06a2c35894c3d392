#pragma once

#include <string>
#include <string_view>

// ISO-2022-JP as Japanese Windows mailers write it (the CP50220 family): JIS X 0208
// with NEC row 13 and the NEC-selected IBM extensions (rows 89 to 92), half-width
// katakana after ESC ( I or between SO and SI, and JIS X 0208 under the escapes of
// its older and newer editions. Every character goes to its CP932 code by
// arithmetic, so nothing Windows puts into such mail is lost.
//
// Appends the CP932 form of `jis` to `out`. A character CP932 cannot hold (JIS X 0212
// after ESC $ ( D) and every byte that is not ISO-2022-JP (8-bit bytes, a lone byte of
// a two-byte pair, an unknown escape) becomes the geta mark. Returns false when such
// an invalid byte was met, so a caller can try another reading of the text.
bool AppendIso2022JpAsCp932(std::string_view jis, std::string& out);

// True when `text` holds an escape that switches ISO-2022-JP to another character set.
bool HasIso2022JpEscape(std::string_view text);
