#include "mail/jpconv.h"

#include "mail/charset_guess.h"
#include "mail/charset_label.h"
#include "mail/code_conversion.h"
#include "mail/encoded_word.h"
#include "mail/iso2022jp.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<bool> decodeMimeWords{false};

bool IsLinearWhite(std::string_view text) {
    for (const char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    }
    return true;
}

// Text that every step would copy unchanged: ASCII without ISO-2022-JP escapes
// and, when words are decoded, without the opening of one.
bool IsPlainAscii(std::string_view text, bool decodeWords) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80 || c == 0x1B)
            return false;
        if (decodeWords && c == '=' && i + 1 < text.size() && text[i + 1] == '?')
            return false;
    }
    return true;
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
    return "CP932";
}

bool AppendInCharset(std::string_view bytes, const std::string& charset, bool strict,
                     std::string& out) {
    if (charset != kIso2022JpCharset)
        return AppendAsCp932(bytes, charset, strict, out);
    std::string sjis;
    if (!AppendIso2022JpAsCp932(bytes, sjis) && strict)
        return false;
    // Through Unicode and back, so Windows' duplicate codes come out as CP932's own.
    return AppendAsCp932(sjis, "CP932", false, out);
}

// Text without a label: its code is judged from the bytes.
void AppendUnlabelled(std::string_view bytes, std::string& out) {
    if (IsPlainAscii(bytes, false)) {
        out.append(bytes);
        return;
    }
    AppendInCharset(bytes, CharsetForRawCode(GuessRawCode(bytes)), false, out);
}

// Decoded word bytes in their labelled code set. Mailers often label one code and
// send another; when the bytes are not valid in the label's code set but are in the
// judged one, the judged one wins.
void AppendLabelled(std::string_view bytes, const std::string& charset, std::string& out) {
    if (charset == kUnlabelledCharset) {
        AppendUnlabelled(bytes, out);
        return;
    }
    if (AppendInCharset(bytes, charset, true, out))
        return;
    const RawCode guess = GuessRawCode(bytes);
    if (guess != RawCode::Ascii) {
        const std::string judged = CharsetForRawCode(guess);
        if (judged != charset && AppendInCharset(bytes, judged, true, out))
            return;
    }
    AppendInCharset(bytes, charset, false, out);
}

// RFC 2047 decoding: the header is split into text and encoded words; a run of
// adjacent words (only white space between them, which is dropped) of one code set
// is decoded to bytes word by word and the bytes are converted together, so a
// character split across two words comes out whole.
void AppendDecodingWords(std::string_view header, std::string& out) {
    std::size_t textStart = 0;
    std::string runBytes;
    std::string runCharset;
    bool inRun = false;
    auto flushRun = [&] {
        if (inRun)
            AppendLabelled(runBytes, runCharset, out);
        runBytes.clear();
        inRun = false;
    };

    std::size_t i = header.find("=?");
    while (i != std::string_view::npos) {
        EncodedWord word;
        if (!ParseEncodedWord(header, i, word)) {
            i = header.find("=?", i + 1);
            continue;
        }
        const std::string charset = CharsetForLabel(word.label);
        std::string bytes;
        const bool decodable = (charset == kUnlabelledCharset || charset == kIso2022JpCharset ||
                                IsConvertibleCharset(charset)) &&
                               DecodeWordText(word, bytes);
        if (!decodable) { // stays in the text as written
            i = header.find("=?", word.end);
            continue;
        }
        const std::string_view between = header.substr(textStart, i - textStart);
        if (inRun && IsLinearWhite(between)) {
            if (charset != runCharset) {
                flushRun();
            }
        } else {
            flushRun();
            AppendUnlabelled(between, out);
        }
        if (!inRun) {
            runCharset = charset;
            inRun = true;
        }
        runBytes += bytes;
        textStart = word.end;
        i = header.find("=?", word.end);
    }
    flushRun();
    AppendUnlabelled(header.substr(textStart), out);
}

// Cuts CP932 text to at most `limit` bytes without splitting a double-byte character.
std::size_t BoundedLength(std::string_view sjis, std::size_t limit) {
    std::size_t i = 0;
    while (i < sjis.size()) {
        const unsigned char c = static_cast<unsigned char>(sjis[i]);
        const bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
        const std::size_t width = lead && i + 1 < sjis.size() ? 2 : 1;
        if (i + width > limit)
            break;
        i += width;
    }
    return i;
}

std::string Convert(std::string_view source) {
    std::string out;
    out.reserve(source.size() + source.size() / 2);
    if (decodeMimeWords.load(std::memory_order_relaxed))
        AppendDecodingWords(source, out);
    else
        AppendUnlabelled(source, out);
    // An encoded word can carry a zero byte (Q "=00"), which would end the text early.
    std::erase(out, '\0');
    return out;
}

} // namespace

void SetConverterOption(const char* options) {
    decodeMimeWords.store(options != nullptr && std::strchr(options, 'm') != nullptr,
                          std::memory_order_relaxed);
}

void ConvertToShiftJis(char* destination, std::size_t destinationSize, const char* source) {
    if (destination == nullptr || destinationSize == 0)
        return;
    const std::string_view text(source != nullptr ? source : "");
    const std::size_t limit = destinationSize - 1;
    if (IsPlainAscii(text, decodeMimeWords.load(std::memory_order_relaxed))) {
        const std::size_t length = text.size() < limit ? text.size() : limit;
        std::memcpy(destination, text.data(), length);
        destination[length] = '\0';
        return;
    }
    const std::string converted = Convert(text);
    const std::size_t length = BoundedLength(converted, limit);
    std::memcpy(destination, converted.data(), length);
    destination[length] = '\0';
}

std::string ConvertToShiftJis(std::string_view source, std::size_t limit) {
    // The text ends at its first zero byte, as in the zero-ended form.
    source = source.substr(0, source.find('\0'));
    if (IsPlainAscii(source, decodeMimeWords.load(std::memory_order_relaxed)))
        return std::string(source.substr(0, limit));
    std::string converted = Convert(source);
    converted.resize(BoundedLength(converted, limit));
    return converted;
}
