#include "mail/unicode_decoder.h"

#include "mail/charset_guess.h"
#include "mail/charset_label.h"
#include "mail/code_conversion.h"
#include "mail/encoded_word.h"
#include "mail/iso2022jp.h"

namespace {

constexpr std::string_view kUtf8 = "UTF-8";

bool IsLinearWhite(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsLinearWhite(std::string_view text) {
    for (const char c : text) {
        if (!IsLinearWhite(c))
            return false;
    }
    return true;
}

// The length of `bytes` without a UTF-8 character cut off at its end: a lead byte
// followed by fewer continuation bytes than it announces.
std::size_t WithoutCutUtf8Character(std::string_view bytes) {
    const std::size_t size = bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const unsigned char c = static_cast<unsigned char>(bytes[size - back]);
        if ((c & 0xC0) == 0x80)
            continue;
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return length > back ? size - back : size;
    }
    return size;
}

// Valid UTF-8 (or ASCII) as it is.
void AppendValid(std::string_view bytes, std::string& out) {
    for (const char c : bytes) {
        if (c != '\0')
            out.push_back(c);
    }
}

// ISO-2022-JP through the program's own reader. A text cut short may stop inside a
// two-byte character or an escape, so up to three bytes of its end are given up
// before the text counts as invalid: 7-bit bytes only, as ISO-2022-JP has no others.
bool ReadIso2022Jp(std::string_view jis, bool strict, std::string& sjis) {
    for (std::size_t drop = 0; drop <= 3 && drop <= jis.size(); ++drop) {
        if (drop > 0 && static_cast<unsigned char>(jis[jis.size() - drop]) >= 0x80)
            break;
        sjis.clear();
        if (AppendIso2022JpAsCp932(jis.substr(0, jis.size() - drop), sjis))
            return true;
    }
    sjis.clear();
    AppendIso2022JpAsCp932(jis, sjis);
    return !strict;
}

// Appends `bytes` read in `codeSet` (an iconv name, or ISO-2022-JP for the program's
// reader). With `strict`, bytes that are invalid there make it return false and
// leave `out` unchanged.
bool AppendIn(std::string_view bytes, const std::string& codeSet, bool strict, std::string& out) {
    if (codeSet == kIso2022JpCharset) {
        std::string sjis;
        if (!ReadIso2022Jp(bytes, strict, sjis))
            return false;
        return AppendAsUtf8(sjis, "CP932", false, out, true);
    }
    if (codeSet == kUtf8 || codeSet == "ASCII") {
        // Mailers stamp these labels on ISO-2022-JP text too; its escapes are no text
        // in either, so such a label does not fit the bytes.
        if (strict && HasIso2022JpEscape(bytes))
            return false;
        const std::string_view whole = bytes.substr(0, WithoutCutUtf8Character(bytes));
        if (codeSet == kUtf8 ? IsValidUtf8(whole) : GuessRawCode(whole) == RawCode::Ascii) {
            AppendValid(whole, out);
            return true;
        }
    }
    return AppendAsUtf8(bytes, codeSet, strict, out, true);
}

// The code judged from the bytes: UTF-8 also when only a character cut off at the
// end keeps them from being valid UTF-8.
RawCode JudgedCode(std::string_view bytes) {
    const RawCode code = GuessRawCode(bytes);
    if (code != RawCode::ShiftJis && code != RawCode::EucJp)
        return code;
    const std::string_view whole = bytes.substr(0, WithoutCutUtf8Character(bytes));
    if (whole.size() < bytes.size() && GuessRawCode(whole) == RawCode::Utf8)
        return RawCode::Utf8;
    return code;
}

void AppendUnlabelled(std::string_view bytes, std::string& out) {
    AppendIn(bytes, CharsetForRawCode(JudgedCode(bytes)), false, out);
}

void AppendLabelled(std::string_view bytes, const std::string& codeSet, std::string& out) {
    if (codeSet.empty()) {
        AppendUnlabelled(bytes, out);
        return;
    }
    if (AppendIn(bytes, codeSet, true, out))
        return;
    const RawCode judged = JudgedCode(bytes);
    if (judged != RawCode::Ascii) {
        const std::string judgedSet = CharsetForRawCode(judged);
        if (judgedSet != codeSet && AppendIn(bytes, judgedSet, true, out))
            return;
    }
    AppendIn(bytes, codeSet, false, out);
}

// The next word of a run that began with a word labelled `label`: right after `from`
// but for white space, decodable, of the same code set.
bool NextInRun(std::string_view header, std::size_t from, std::string_view label,
               const std::string& codeSet, EncodedWord& word) {
    while (from < header.size() && IsLinearWhite(header[from]))
        ++from;
    return ParseEncodedWord(header, from, word) && HasDecodableText(word) &&
           (word.label == label || CharsetForLabel(word.label) == codeSet);
}

} // namespace

std::string UnicodeDecoder::CodeSetFor(std::string_view label) {
    std::string codeSet = CharsetForLabel(label);
    // The codes the judging itself reads are always open.
    if (codeSet.empty() || codeSet == kIso2022JpCharset || codeSet == kUtf8 || codeSet == "ASCII" ||
        codeSet == "CP932" || codeSet == "EUC-JP-MS" || admitted_.contains(codeSet))
        return codeSet;
    if (refused_.contains(codeSet) || admitted_.size() + refused_.size() >= kMaxLabelledCodeSets)
        return {};
    if (!IsConvertibleCharset(codeSet)) {
        refused_.insert(codeSet);
        return {};
    }
    admitted_.insert(codeSet);
    return codeSet;
}

std::string UnicodeDecoder::Header(std::string_view header) {
    std::string out;
    std::size_t textStart = 0; // the text not yet appended begins here
    bool afterRun = false;     // ... right after a run: blanks alone before the next go
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = header.find("=?", from);
        if (at == std::string_view::npos)
            break;
        EncodedWord first;
        if (!ParseEncodedWord(header, at, first)) {
            from = at + 1;
            continue;
        }
        if (!HasDecodableText(first)) {
            from = first.end;
            continue;
        }
        const std::string_view between = header.substr(textStart, at - textStart);
        if (!afterRun || !IsLinearWhite(between))
            AppendUnlabelled(between, out);
        const std::string labelled = CharsetForLabel(first.label);
        WordRunDecoder run;
        run.Add(first);
        std::size_t runEnd = first.end;
        EncodedWord word;
        while (NextInRun(header, runEnd, first.label, labelled, word)) {
            run.Add(word);
            runEnd = word.end;
        }
        AppendLabelled(run.Finish(), CodeSetFor(first.label), out);
        textStart = from = runEnd;
        afterRun = true;
    }
    const std::string_view rest = header.substr(textStart);
    if (!afterRun || !IsLinearWhite(rest))
        AppendUnlabelled(rest, out);
    return out;
}

std::string UnicodeDecoder::Text(std::string_view bytes, std::string_view label) {
    std::string out;
    AppendLabelled(bytes, CodeSetFor(label), out);
    return out;
}
