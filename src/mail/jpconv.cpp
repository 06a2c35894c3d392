#include "mail/jpconv.h"

#include "mail/charset_guess.h"
#include "mail/charset_label.h"
#include "mail/code_conversion.h"
#include "mail/encoded_word.h"
#include "mail/iso2022jp.h"
#include "platform/text_util.h"

#include <atomic>
#include <cstring>
#include <unordered_set>

namespace {

std::atomic<bool> decodeMimeWords{false};

// Labelled code sets one header may use. Real mail names one to three; each new one
// costs an iconv descriptor (tens of microseconds to open), so a stranger's header
// naming hundreds would keep the window waiting. Words of further code sets stay as
// written.
constexpr std::size_t kMaxCodeSetsPerHeader = 48;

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

// A byte of unlabelled text that comes out as itself in every reading of the text,
// whatever follows it: ASCII but for the escape and the shifts of ISO-2022-JP (text
// with an escape is read as ISO-2022-JP, where these three change what the next
// bytes mean). The text's code is judged from all of it, so only such a beginning
// is known to be shown before the rest has been read.
bool IsSettledByte(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u != 0 && u < 0x80 && u != 0x1B && u != 0x0E && u != 0x0F;
}

// Appends ASCII bytes as they are, up to the limit; a zero byte (Q "=00" in a word
// of unknown code) is left out, as it would end the caller's text early.
void AppendPlain(std::string_view bytes, std::string& out, std::size_t limit) {
    for (const char c : bytes) {
        if (out.size() >= limit)
            return;
        if (c != '\0')
            out.push_back(c);
    }
}

bool AppendInCharset(std::string_view bytes, const std::string& charset, bool strict,
                     std::string& out, std::size_t limit) {
    if (charset != kIso2022JpCharset)
        return AppendAsCp932(bytes, charset, strict, out, limit);
    std::string sjis;
    if (!AppendIso2022JpAsCp932(bytes, sjis) && strict)
        return false;
    // Through Unicode and back, so Windows' duplicate codes come out as CP932's own.
    return AppendAsCp932(sjis, "CP932", false, out, limit);
}

// Text without a label: its code is judged from the bytes.
void AppendUnlabelled(std::string_view bytes, std::string& out, std::size_t limit) {
    if (IsPlainAscii(bytes, false)) {
        AppendPlain(bytes, out, limit);
        return;
    }
    AppendInCharset(bytes, CharsetForRawCode(GuessRawCode(bytes)), false, out, limit);
}

// Decoded word bytes in their labelled code set. Mailers often label one code and
// send another; when the bytes are not valid in the label's code set but are in the
// judged one, the judged one wins.
void AppendLabelled(std::string_view bytes, const std::string& charset, std::string& out,
                    std::size_t limit) {
    if (charset == kUnlabelledCharset) {
        AppendUnlabelled(bytes, out, limit);
        return;
    }
    if (AppendInCharset(bytes, charset, true, out, limit))
        return;
    const RawCode guess = GuessRawCode(bytes);
    if (guess != RawCode::Ascii) {
        const std::string judged = CharsetForRawCode(guess);
        if (judged != charset && AppendInCharset(bytes, judged, true, out, limit))
            return;
    }
    AppendInCharset(bytes, charset, false, out, limit);
}

// RFC 2047 decoding in three steps: the header is split into text and encoded words;
// each run of adjacent words of one code set (only white space between them, which
// is dropped) is decoded into one byte run; the run is converted as a whole, so a
// character split across words comes out whole.
//
// The output ends at `limit` bytes, so the work ends where nothing more can change
// what is shown: at the end of the run or stretch of text that fills the area (its
// code is judged from all of it), or earlier, where the text is plain ASCII.
class WordDecoder {
public:
    WordDecoder(std::string_view header, std::string& out, std::size_t limit)
        : header_(header), out_(out), limit_(limit) {}

    void Decode() {
        std::size_t textStart = 0; // the text not yet appended begins here
        bool afterRun = false;     // ... right after a run: blanks alone before the next go
        std::size_t from = 0;
        ResetText(textStart);
        while (out_.size() < limit_) {
            const std::size_t at = header_.find("=?", from);
            const std::size_t textEnd = at == std::string_view::npos ? header_.size() : at;
            if (TextFillsArea(textStart, textEnd, !afterRun || at == std::string_view::npos))
                return;
            if (at == std::string_view::npos) {
                AppendUnlabelled(header_.substr(textStart), out_, limit_);
                return;
            }
            EncodedWord first;
            std::string charset;
            if (!StartsRun(at, first, charset)) {
                from = first.end > at ? first.end : at + 1;
                continue;
            }
            const std::string_view between = header_.substr(textStart, at - textStart);
            if (!afterRun || !IsLinearWhite(between))
                AppendUnlabelled(between, out_, limit_);
            if (out_.size() >= limit_)
                return;
            std::size_t runEnd = 0;
            const std::string bytes = DecodeRun(first, charset, runEnd);
            if (!bytes.empty())
                AppendLabelled(bytes, charset, out_, limit_);
            textStart = from = runEnd;
            afterRun = true;
            ResetText(textStart);
        }
    }

private:
    // Whether the code set of a label can be read, within this header's share.
    bool Admits(const std::string& charset) {
        if (charset == kUnlabelledCharset || charset == kIso2022JpCharset ||
            admitted_.contains(charset))
            return true;
        if (admitted_.size() >= kMaxCodeSetsPerHeader || !IsConvertibleCharset(charset))
            return false;
        admitted_.insert(charset);
        return true;
    }

    // A word at `at` that can be decoded. `word.end` stays 0 when no word stands there.
    bool StartsRun(std::size_t at, EncodedWord& word, std::string& charset) {
        if (!ParseEncodedWord(header_, at, word))
            return false;
        if (!HasDecodableText(word))
            return false;
        charset = CharsetForLabel(word.label);
        runLabel_ = word.label;
        return Admits(charset) && JoinsGroup(word, 0, charset);
    }

    // The next word of a run: right after `from` but for white space, decodable, of
    // the same code set.
    bool NextInRun(std::size_t from, const std::string& charset, EncodedWord& word) const {
        while (from < header_.size() && IsLinearWhite(header_[from]))
            ++from;
        return ParseEncodedWord(header_, from, word) && HasDecodableText(word) &&
               (word.label == runLabel_ || CharsetForLabel(word.label) == charset);
    }

    // Whether a word can take its place after base64 groups left with `open` digits
    // (modulo 4). A B word that would leave one digit alone, six bits that make no
    // byte, is broken, unless the group goes on in the next word.
    bool JoinsGroup(const EncodedWord& word, std::size_t open, const std::string& charset) const {
        if (!word.IsBase64() || open != 0 || Base64Digits(word).size() % 4 != 1)
            return true;
        EncodedWord next;
        return !IsPadded(word) && NextInRun(word.end, charset, next) && next.IsBase64();
    }

    static std::size_t OpenDigitsAfter(const EncodedWord& word, std::size_t open) {
        if (!word.IsBase64() || IsPadded(word))
            return 0;
        return (open + Base64Digits(word).size()) % 4;
    }

    std::string DecodeRun(const EncodedWord& first, const std::string& charset,
                          std::size_t& runEnd) const {
        WordRunDecoder decoder;
        decoder.Add(first);
        std::size_t open = OpenDigitsAfter(first, 0);
        runEnd = first.end;
        EncodedWord word;
        while (NextInRun(runEnd, charset, word) && JoinsGroup(word, open, charset)) {
            decoder.Add(word);
            open = OpenDigitsAfter(word, open);
            runEnd = word.end;
        }
        return decoder.Finish();
    }

    void ResetText(std::size_t textStart) {
        scanned_ = textStart;
        unsettledMet_ = false;
        nonWhite_ = false;
    }

    // The text from textStart to textEnd (undecodable words included) is appended as
    // one piece when the next run begins, or at the end. When it will be shown (it
    // is, unless it is only blanks between two runs) and its settled beginning already
    // fills the area, that beginning is the rest of the output. Each byte of the text
    // is looked at once, however often the text grows.
    bool TextFillsArea(std::size_t textStart, std::size_t textEnd, bool shownEvenIfBlank) {
        const std::size_t room = limit_ - out_.size();
        if (room > header_.size() - textStart)
            return false; // even all the rest of the header would not fill the area
        const std::size_t filled = textStart + room;
        while (scanned_ < textEnd && !unsettledMet_) {
            if (scanned_ >= filled && (shownEvenIfBlank || nonWhite_))
                break;
            const char c = header_[scanned_];
            if (!IsSettledByte(c)) {
                unsettledMet_ = true;
                nonWhite_ = true;
                break;
            }
            nonWhite_ = nonWhite_ || !IsLinearWhite(c);
            ++scanned_;
        }
        if (scanned_ < filled || !(shownEvenIfBlank || nonWhite_))
            return false;
        AppendPlain(header_.substr(textStart, filled - textStart), out_, limit_);
        return true;
    }

    std::string_view header_;
    std::string& out_;
    std::size_t limit_;
    std::unordered_set<std::string> admitted_;
    std::string_view runLabel_; // the label of the run's first word, as written
    // What is known of the text not yet appended: its bytes up to scanned_ are settled.
    std::size_t scanned_ = 0;
    bool unsettledMet_ = false; // at scanned_
    bool nonWhite_ = false;     // holds more than blanks
};

// A beginning that comes out as it is: no byte that is not settled, no encoded word.
std::size_t PlainLength(std::string_view text, std::size_t limit, bool decodeWords) {
    std::size_t i = 0;
    while (i < text.size() && i < limit && IsSettledByte(text[i]) &&
           !(decodeWords && text[i] == '=' && i + 1 < text.size() && text[i + 1] == '?'))
        ++i;
    return i;
}

std::string Convert(std::string_view source, std::size_t limit) {
    const bool decodeWords = decodeMimeWords.load(std::memory_order_relaxed);
    const std::size_t plain = PlainLength(source, limit, decodeWords);
    if (plain == source.size() || plain == limit)
        return std::string(source.substr(0, plain));
    std::string out;
    if (decodeWords)
        WordDecoder(source, out, limit).Decode();
    else
        AppendUnlabelled(source, out, limit);
    return CutSjis(out, limit);
}

} // namespace

void SetConverterOption(const char* options) {
    decodeMimeWords.store(options != nullptr && std::strchr(options, 'm') != nullptr,
                          std::memory_order_relaxed);
}

void ConvertToShiftJis(char* destination, std::size_t destinationSize, const char* source) {
    if (destination == nullptr || destinationSize == 0)
        return;
    const std::string converted = Convert(source != nullptr ? source : "", destinationSize - 1);
    std::memcpy(destination, converted.data(), converted.size());
    destination[converted.size()] = '\0';
}

std::string ConvertToShiftJis(std::string_view source, std::size_t limit) {
    // The text ends at its first zero byte, as in the zero-ended form.
    return Convert(source.substr(0, source.find('\0')), limit);
}
