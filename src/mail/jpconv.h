#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The Japanese header converter: raw header text in, Shift_JIS (CP932) text out,
// ready for the mail list and for the sender condition.
//
// Options, one letter each, stored for every later conversion of the process:
//   "m"  decode MIME encoded words (RFC 2047). Without it, encoded words stay as
//        written and only unlabelled Japanese codes are converted.
//   "s"  Shift_JIS output. CP932 is the only code this converter writes, so the
//        output is Shift_JIS with or without the letter; it is accepted for the
//        option text the program has always passed.
// Other letters are ignored. Until the first call, no option is set.
void SetConverterOption(const char* options);

// Converts the zero-ended `source` and writes the result, zero-ended, to the
// `destinationSize` bytes at `destination`: at most destinationSize-1 bytes of text,
// cut before a double-byte character that would not fit whole. An empty or missing
// source gives an empty result; nothing is written when destinationSize is 0.
//
// What the converter reads: encoded words (B and Q, any code set iconv knows), with
// adjacent words joined and the blanks between them dropped; and text without any
// label in ISO-2022-JP, UTF-8, Shift_JIS or EUC-JP. Adjacent words of one code set
// are decoded as one run of bytes, so a character, a base64 group or a Q escape
// split across them comes out whole. A character CP932 cannot hold becomes the geta
// mark (0x81 0xAC); a word that cannot be decoded stays as written, as do the words
// of any code set beyond the 48th that one text names.
//
// The work is bounded by the area: once what is shown is settled, the rest of the
// source is not decoded.
void ConvertToShiftJis(char* destination, std::size_t destinationSize, const char* source);

// The same conversion for text held in a string (up to its first zero byte),
// bounded to `limit` bytes.
std::string ConvertToShiftJis(std::string_view source, std::size_t limit = 511);
