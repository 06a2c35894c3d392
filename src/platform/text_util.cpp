/*
 * Byte-level text helpers for the core's Shift_JIS and protocol lines: trimming blanks or chosen
 * bytes, dropping a line end, ASCII case-blind comparison, three-place numbers, cutting Shift_JIS
 * text between characters, and hex digit values. Each works on bytes alone, with no locale.
 */
#include "platform/text_util.h"

#include <cstdio>

std::string Trim(std::string_view text) {
    // Every control byte counts as blank; bytes 0x80 and above are compared unsigned, so they
    // never count.
    auto is_blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_blank(text[begin]))
        ++begin;
    while (end > begin && is_blank(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

bool IsLinearWhite(std::string_view text) {
    for (const char c : text) {
        if (!IsLinearWhite(c))
            return false;
    }
    return true;
}

std::string_view TrimAnyOf(std::string_view text, std::string_view set) {
    const std::size_t begin = text.find_first_not_of(set);
    if (begin == std::string_view::npos)
        return {};
    // find_last_not_of cannot miss once begin was found; "  ab " with set " " gives begin 2, last
    // 3, length 2.
    return text.substr(begin, text.find_last_not_of(set) - begin + 1);
}

std::string_view WithoutLineEnd(std::string_view line) {
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
    }
    return line;
}

namespace {

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    }
    return true;
}

bool BeginsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

std::string FormatNumber3(int value) {
    char buffer[16];
    // Sixteen bytes hold any int, even "-2147483648" with its terminator.
    std::snprintf(buffer, sizeof buffer, "%3d", value);
    return buffer;
}

std::string CutSjis(std::string_view text, std::size_t max_bytes) {
    std::size_t i = 0;
    while (i < text.size()) {
        // A lead byte in the last place counts as one byte. With "a\x82\xA0" and max 2: i becomes
        // 1, then 1+2 > 2 stops, giving "a".
        const std::size_t width =
            IsSjisLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
        if (i + width > max_bytes)
            break;
        i += width;
    }
    return std::string(text.substr(0, i));
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
