#include "mail/encoded_word.h"

#include "platform/text_util.h"

namespace {

bool IsWhite(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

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

bool DecodeBase64(std::string_view text, std::string& bytes) {
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    if (text.size() % 4 == 1)
        return false; // six bits cannot make a byte
    const std::size_t start = bytes.size();
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        const int value = Base64Value(c);
        if (value < 0) {
            bytes.resize(start);
            return false;
        }
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return true;
}

void DecodeQ(std::string_view text, std::string& bytes) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            bytes.push_back(' ');
        } else if (c == '=' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
                   HexDigitValue(text[i + 2]) >= 0) {
            bytes.push_back(
                static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2])));
            i += 2;
        } else {
            bytes.push_back(c); // a stray "=" is kept as the sender wrote it
        }
    }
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
    for (const char c : label) {
        if (IsWhite(c) || static_cast<unsigned char>(c) < 0x21 ||
            static_cast<unsigned char>(c) > 0x7E)
            return false;
    }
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
        if (IsWhite(c))
            return false;
    }
    word.end = textEnd + 2;
    word.label = label;
    word.encoding = encoding;
    word.text = text;
    return true;
}

bool DecodeWordText(const EncodedWord& word, std::string& bytes) {
    if (word.encoding == 'B' || word.encoding == 'b')
        return DecodeBase64(word.text, bytes);
    DecodeQ(word.text, bytes);
    return true;
}
