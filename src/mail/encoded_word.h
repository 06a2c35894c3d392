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

    bool IsBase64() const { return encoding == 'B' || encoding == 'b'; }
};

// Reads the encoded word that begins at `begin` (where "=?" stands). False when the
// bytes there do not complete a word: a missing part, an unknown encoding letter,
// or white space inside the word.
bool ParseEncodedWord(std::string_view header, std::size_t begin, EncodedWord& word);

// True when the word's text can be decoded: base64 of its alphabet, followed by
// nothing but its closing padding, if any. Q text always can.
bool HasDecodableText(const EncodedWord& word);

// The base64 digits of a B word, its closing padding left off.
std::string_view Base64Digits(const EncodedWord& word);

// True when a B word's text ends in padding, which closes its last base64 group.
bool IsPadded(const EncodedWord& word);

// Decodes the texts of a run of adjacent encoded words (of one code set) into one
// byte run. Sloppy mailers cut a long text into words anywhere, so a base64 group
// left open at the end of a B word (its digits not a multiple of four, no padding)
// goes on in the next B word, and a Q escape cut after its "=" or its first digit
// goes on in the next Q word. What is still open when the run ends, or when the
// encoding changes, ends as in a word of its own: base64 bits that make no whole
// byte are dropped, a cut-off escape stays as written.
class WordRunDecoder {
public:
    // Adds a word whose text HasDecodableText.
    void Add(const EncodedWord& word);

    // Ends the run and hands over its bytes.
    std::string Finish();

private:
    void EndBase64Group();
    void EndQEscape();

    std::string bytes_;
    unsigned bits_ = 0; // base64 bits not yet made into a byte, in the low bitCount_ bits
    int bitCount_ = 0;
    std::string qEscape_; // "=" or "=" and one hex digit, cut off at the end of a Q word
};
