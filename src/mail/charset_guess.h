#pragma once

#include <string>
#include <string_view>

// The Japanese codes a header may hold without any label. Mailers that ignore the
// MIME rules still send one of these.
enum class RawCode { Ascii, Iso2022Jp, Utf8, ShiftJis, EucJp };

// Judges the code of unlabelled header bytes. ISO-2022-JP is made of ASCII bytes, so
// its escapes are looked for first; then text that is valid UTF-8 with bytes above
// 0x7F; what is left is judged between Shift_JIS and EUC-JP.
RawCode GuessRawCode(std::string_view bytes);

bool IsValidUtf8(std::string_view bytes);

// The converter's name for the code a guess gave: the CP932 and EUC-JP-MS readings,
// since real mail in these codes carries the Windows extensions.
std::string CharsetForRawCode(RawCode code);
