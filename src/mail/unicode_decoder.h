#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

// The texts of one message decoded to Unicode (UTF-8) for the preview. The rules are
// the header converter's (jpconv.h) without its bound to Shift_JIS: an emoji or any
// other character outside CP932 comes through as itself.
//
// A text is read in its labelled code set when its bytes are valid there. Mailers often
// label one code and send another, so otherwise the code judged from the bytes
// (charset_guess.h) is tried, and last the label's code set with each invalid byte
// marked (U+3013, the geta mark). Text without a label, or with a label naming no code
// set this machine knows, is judged from its bytes. ISO-2022-JP is read by the
// program's own reader (iso2022jp.h), so the NEC and IBM characters that Windows puts
// into it survive. Zero bytes are left out.
class UnicodeDecoder {
public:
    // A header field's value, line ends removed: RFC 2047 encoded words (adjacent
    // words of one code set decoded as one run of bytes, the blanks between them
    // dropped) and text without a label in any of the Japanese codes.
    std::string Header(std::string_view value);

    // Body text labelled `label` (the charset parameter as written; empty for none).
    // The bytes may stop inside a character (a part cut short by the reader or by a
    // broken sender): that character is left out, not taken as a sign that the label
    // is wrong.
    std::string Text(std::string_view bytes, std::string_view label);

    // Code sets one message may name beyond the Japanese ones. Opening an iconv
    // descriptor costs tens of microseconds, so a stranger's message naming thousands
    // would keep the window waiting; text of further labels is judged like unlabelled
    // text.
    static constexpr std::size_t kMaxLabelledCodeSets = 48;

private:
    // The code set to read a label's text in; empty when the text is to be judged.
    std::string CodeSetFor(std::string_view label);

    std::unordered_set<std::string> admitted_; // iconv reads them
    std::unordered_set<std::string> refused_;  // iconv does not know them
};
