#pragma once

#include <string>
#include <string_view>

// The code set that reads ISO-2022-JP the way Japanese Windows writes it
// (see iso2022jp.h); iconv's own ISO-2022-JP loses Microsoft's characters.
inline constexpr std::string_view kIso2022JpCharset = "ISO-2022-JP";

// Labels that say nothing about the code ("unknown-8bit"): the bytes are judged.
inline constexpr std::string_view kUnlabelledCharset = "";

// Turns the charset label of an encoded word into the code set to read it with:
// letter case and an RFC 2231 language suffix ("ISO-2022-JP*ja") dropped, the many
// spellings of the Japanese codes mapped onto their Windows supersets (Shift_JIS to
// CP932, EUC-JP to EUC-JP-MS), every other label handed to iconv as written.
std::string CharsetForLabel(std::string_view label);
