/*
 * Sorts raw header bytes by their Japanese code and names the charset for each kind. GuessRawCode
 * tries its tests in a fixed order: an ISO-2022-JP escape, then pure ASCII, then well-formed
 * UTF-8. Only after those does it read the bytes both as Shift_JIS and as EUC-JP, counting
 * characters in a Reading, and compare the two. CharsetForRawCode turns the result into a charset
 * label.
 */
#include "mail/charset_guess.h"

#include "mail/charset_label.h"
#include "mail/iso2022jp.h"

namespace {

bool IsShiftJisLead(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}
bool IsShiftJisTrail(unsigned char c) {
    return c >= 0x40 && c <= 0xFC && c != 0x7F;
}
bool IsHalfWidthKana(unsigned char c) {
    return c >= 0xA1 && c <= 0xDF;
}
bool IsEucByte(unsigned char c) {
    return c >= 0xA1 && c <= 0xFE;
}

// A reading's verdict: valid turns false at the first byte the code cannot place, and the counts
// then hold only what came before it.
struct Reading {
    bool valid = true;
    std::size_t doubleByte = 0; // characters of two or more bytes
    std::size_t singleKana = 0; // half-width katakana of one byte
};

// Bytes below 0x80 pass uncounted and 0xA1–0xDF is one-byte kana. A lead byte needs a trail byte
// after it, so a lead as the last byte makes the reading invalid.
Reading ReadAsShiftJis(std::string_view bytes) {
    Reading r;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80)
            continue;
        if (IsHalfWidthKana(c)) {
            ++r.singleKana;
        } else if (IsShiftJisLead(c) && i + 1 < bytes.size() &&
                   IsShiftJisTrail(static_cast<unsigned char>(bytes[i + 1]))) {
            ++r.doubleByte;
            ++i;
        } else {
            r.valid = false;
            return r;
        }
    }
    return r;
}

Reading ReadAsEucJp(std::string_view bytes) {
    Reading r;
    // Reads past the end as 0, which no branch accepts, so a sequence cut off at the end fails
    // instead of reading beyond the bytes.
    auto at = [&](std::size_t k) {
        return k < bytes.size() ? static_cast<unsigned char>(bytes[k]) : 0;
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80)
            continue;
        // 0x8E brings one kana byte; a three-byte 0x8F character counts with the two-byte ones.
        if (c == 0x8E && IsHalfWidthKana(at(i + 1))) {
            ++r.singleKana;
            ++i;
        } else if (c == 0x8F && IsEucByte(at(i + 1)) && IsEucByte(at(i + 2))) {
            ++r.doubleByte;
            i += 2;
        } else if (IsEucByte(c) && IsEucByte(at(i + 1))) {
            ++r.doubleByte;
            ++i;
        } else {
            r.valid = false;
            return r;
        }
    }
    return r;
}

} // namespace

bool IsValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        char32_t code;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        if (i + length > bytes.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char t = static_cast<unsigned char>(bytes[i + k]);
            if ((t & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (t & 0x3F);
        }
        // Rejects overlong forms that the lead-byte ranges let through: E0 80 80 builds code 0,
        // below 0x800, so it fails. Surrogates and codes above 0x10FFFF fail too.
        const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

RawCode GuessRawCode(std::string_view bytes) {
    if (HasIso2022JpEscape(bytes))
        return RawCode::Iso2022Jp;
    bool high = false;
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            high = true;
            break;
        }
    }
    if (!high)
        return RawCode::Ascii;
    if (IsValidUtf8(bytes))
        return RawCode::Utf8;

    const Reading sjis = ReadAsShiftJis(bytes);
    const Reading euc = ReadAsEucJp(bytes);
    // If only one reading fits, it decides. When both fit, A4 A2, for example, is one EUC-JP
    // character but two one-byte kana in Shift_JIS, so singleKana 2 against doubleByte 0 chooses
    // EUC-JP.
    if (sjis.valid != euc.valid)
        return sjis.valid ? RawCode::ShiftJis : RawCode::EucJp;
    if (!sjis.valid)
        return RawCode::ShiftJis; // neither fits; Windows' code is the likelier sender
    // Both readings fit. EUC-JP kana and kanji read as Shift_JIS turn into runs of
    // half-width katakana, which real Shift_JIS headers seldom hold; Shift_JIS text
    // of full-width characters reads as EUC-JP without such a give-away, so the
    // proportion of one-byte katakana decides.
    return sjis.singleKana > sjis.doubleByte ? RawCode::EucJp : RawCode::ShiftJis;
}

std::string CharsetForRawCode(RawCode code) {
    switch (code) {
    case RawCode::Ascii:
        return "ASCII";
    case RawCode::Iso2022Jp:
        return std::string(kIso2022JpCharset);
    case RawCode::Utf8:
        return "UTF-8";
    case RawCode::ShiftJis:
        return "CP932";
    case RawCode::EucJp:
        return "EUC-JP-MS";
    }
    // Reached only for a value outside the enumerators; it falls back to the same label as
    // ShiftJis.
    return "CP932";
}
