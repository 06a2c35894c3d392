#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// One RFC 2047 encoded word, "=?charset?B?text?=" or "=?charset?Q?text?=".
struct EncodedWord {
    std::size_t end = 0;    // index just past the closing "?="
    std::string_view label; // charset label as written
    char encoding = 0;      // 'B' or 'Q', whatever case was written
    std::string_view text;  // encoded text, without its delimiters
};

// Reads the encoded word that begins at `begin` (where "=?" stands). False when the
// bytes there do not complete a word: a missing part, an unknown encoding letter,
// or white space inside the word.
bool ParseEncodedWord(std::string_view header, std::size_t begin, EncodedWord& word);

// Appends the bytes a word's text stands for. Base64 must use its alphabet, with
// or without the closing padding; Q takes "_" as a blank and "=" with two hex
// digits of either case as a byte. False for text that is not valid base64, in
// which case `bytes` is left as it was.
bool DecodeWordText(const EncodedWord& word, std::string& bytes);
