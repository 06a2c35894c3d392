/*
 * Finds RFC 2047 encoded words in a header and decodes runs of them into raw bytes.
 * ParseEncodedWord checks the "=?label?X?text?=" shape and fills the word with views into the
 * header, so the header must outlive the word. A word should pass HasDecodableText before
 * WordRunDecoder::Add appends its bytes to one buffer, carrying a base64 group or Q escape left
 * open into the next word. Finish closes what is still open and hands the bytes over, leaving the
 * decoder empty for another run.
 */
#include "mail/encoded_word.h"

#include "platform/text_util.h"

namespace {

// '=' also gives -1, so padding must be stripped before digits are checked.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

bool ParseEncodedWord(std::string_view header, std::size_t begin, EncodedWord& word) {
    if (header.substr(begin, 2) != "=?")
        return false;
    const std::size_t labelBegin = begin + 2;
    const std::size_t labelEnd = header.find('?', labelBegin);
    if (labelEnd == std::string_view::npos || labelEnd == labelBegin)
        return false;
    const std::string_view label = header.substr(labelBegin, labelEnd - labelBegin);
    // Control bytes, blanks and bytes above 0x7E end the parse, since the label is later passed on
    // as a code set name.
    for (const char c : label) {
        if (IsLinearWhite(c) || static_cast<unsigned char>(c) < 0x21 ||
            static_cast<unsigned char>(c) > 0x7E)
            return false;
    }
    // The encoding letter must be one byte followed by '?'; the size check keeps labelEnd + 2
    // inside the header.
    if (labelEnd + 2 >= header.size() || header[labelEnd + 2] != '?')
        return false;
    const char encoding = header[labelEnd + 1];
    if (encoding != 'B' && encoding != 'b' && encoding != 'Q' && encoding != 'q')
        return false;
    const std::size_t textBegin = labelEnd + 3;
    const std::size_t textEnd = header.find('?', textBegin);
    if (textEnd == std::string_view::npos || textEnd + 1 >= header.size() ||
        header[textEnd + 1] != '=')
        return false;
    const std::string_view text = header.substr(textBegin, textEnd - textBegin);
    for (const char c : text) {
        if (IsLinearWhite(c))
            return false;
    }
    word.end = textEnd + 2;
    word.label = label;
    word.encoding = encoding;
    word.text = text;
    return true;
}

std::string_view Base64Digits(const EncodedWord& word) {
    std::string_view digits = word.text;
    // Every trailing '=' goes, so "QQ==" gives "QQ"; an '=' in the middle stays and fails
    // HasDecodableText.
    while (!digits.empty() && digits.back() == '=')
        digits.remove_suffix(1);
    return digits;
}

bool IsPadded(const EncodedWord& word) {
    return !word.text.empty() && word.text.back() == '=';
}

bool HasDecodableText(const EncodedWord& word) {
    if (!word.IsBase64())
        return true;
    for (const char c : Base64Digits(word)) {
        if (Base64Value(c) < 0)
            return false;
    }
    return true;
}

void WordRunDecoder::Add(const EncodedWord& word) {
    if (word.IsBase64()) {
        EndQEscape();
        for (const char c : Base64Digits(word)) {
            // For "QQ": bits_ 16, count 6; then 16 << 6 | 16 = 1040, count 12, so the byte (1040
            // >> 4) & 0xFF = 65 ('A') comes out and 4 bits stay open.
            bits_ = (bits_ << 6) | static_cast<unsigned>(Base64Value(c));
            bitCount_ += 6;
            if (bitCount_ >= 8) {
                bitCount_ -= 8;
                bytes_.push_back(static_cast<char>((bits_ >> bitCount_) & 0xFF));
            }
        }
        // Padding drops the open bits; without it they carry into the next B word.
        if (IsPadded(word))
            EndBase64Group();
        return;
    }
    EndBase64Group();
    for (const char c : word.text) {
        // For "=4G", 'G' is no hex digit, so "=4" is copied as written and 'G' is read afresh.
        if (!qEscape_.empty() && HexDigitValue(c) < 0) {
            // Not an escape: the "=" and what followed it are the sender's text.
            bytes_ += qEscape_;
            qEscape_.clear();
        }
        if (qEscape_.empty()) {
            if (c == '=')
                qEscape_.push_back(c);
            else
                bytes_.push_back(c == '_' ? ' ' : c);
        } else if (qEscape_.size() == 1) {
            qEscape_.push_back(c);
        } else {
            // Both digits passed the hex check, so "=41" gives 4 × 16 + 1 = 65.
            bytes_.push_back(static_cast<char>(HexDigitValue(qEscape_[1]) * 16 + HexDigitValue(c)));
            qEscape_.clear();
        }
    }
}

std::string WordRunDecoder::Finish() {
    EndBase64Group();
    EndQEscape();
    std::string bytes;
    // The swap leaves bytes_ empty for the next run.
    bytes.swap(bytes_);
    return bytes;
}

void WordRunDecoder::EndBase64Group() {
    bits_ = 0;
    bitCount_ = 0;
}

void WordRunDecoder::EndQEscape() {
    bytes_ += qEscape_; // a stray "=" is kept as the sender wrote it
    qEscape_.clear();
}
