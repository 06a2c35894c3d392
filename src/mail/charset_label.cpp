/*
 * Maps the charset label of an encoded word to the name of the code set to convert it with, using
 * a fixed table of upper-case spellings. CharsetForLabel cuts the label at its first '*',
 * upper-cases the ASCII letters and looks for an exact match in kAliases: a match gives the mapped
 * name, which for the labels that say nothing about the code is kUnlabelledCharset, and a miss
 * gives the upper-cased label itself.
 */
#include "mail/charset_label.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

using Alias = std::pair<std::string_view, std::string_view>;

// Upper-case labels and the code set used for them.
constexpr std::array kAliases = {
    Alias{"ISO-2022-JP", kIso2022JpCharset},
    Alias{"ISO2022JP", kIso2022JpCharset},
    Alias{"CSISO2022JP", kIso2022JpCharset},
    Alias{"ISO-2022-JP-1", kIso2022JpCharset},
    Alias{"ISO-2022-JP-2", kIso2022JpCharset},
    Alias{"ISO-2022-JP-3", kIso2022JpCharset},
    Alias{"ISO-2022-JP-MS", kIso2022JpCharset},
    Alias{"CP50220", kIso2022JpCharset},
    Alias{"CP50221", kIso2022JpCharset},
    Alias{"CP50222", kIso2022JpCharset},
    Alias{"X-ISO-2022-JP", kIso2022JpCharset},
    Alias{"SHIFT_JIS", "CP932"},
    Alias{"SHIFT-JIS", "CP932"},
    Alias{"SHIFTJIS", "CP932"},
    Alias{"X-SJIS", "CP932"},
    Alias{"SJIS", "CP932"},
    Alias{"X-SHIFT_JIS", "CP932"},
    Alias{"X-SHIFT-JIS", "CP932"},
    Alias{"MS_KANJI", "CP932"},
    Alias{"CSSHIFTJIS", "CP932"},
    Alias{"CP932", "CP932"},
    Alias{"MS932", "CP932"},
    Alias{"X-MS-CP932", "CP932"},
    Alias{"WINDOWS-31J", "CP932"},
    Alias{"CSWINDOWS31J", "CP932"},
    Alias{"WINDOWS-932", "CP932"},
    Alias{"SJIS-WIN", "CP932"},
    Alias{"SJIS-OPEN", "CP932"},
    Alias{"EUC-JP", "EUC-JP-MS"},
    Alias{"EUCJP", "EUC-JP-MS"},
    Alias{"EUC_JP", "EUC-JP-MS"},
    Alias{"X-EUC-JP", "EUC-JP-MS"},
    Alias{"X-EUC", "EUC-JP-MS"},
    Alias{"CSEUCPKDFMTJAPANESE", "EUC-JP-MS"},
    Alias{"EUCJP-WIN", "EUC-JP-MS"},
    Alias{"EUCJP-MS", "EUC-JP-MS"},
    Alias{"EUC-JP-MS", "EUC-JP-MS"},
    Alias{"CP51932", "EUC-JP-MS"},
    Alias{"UTF8", "UTF-8"},
    Alias{"X-UNICODE-2-0-UTF-8", "UTF-8"},
    Alias{"US-ASCII", "ASCII"},
    Alias{"KS_C_5601-1987", "CP949"},
    Alias{"KS_C_5601", "CP949"},
    Alias{"GB2312", "GBK"},
    Alias{"ISO-8859-8-I", "ISO-8859-8"},
    Alias{"UNKNOWN-8BIT", kUnlabelledCharset},
    Alias{"X-UNKNOWN", kUnlabelledCharset},
    Alias{"UNKNOWN", kUnlabelledCharset},
    Alias{"8BIT", kUnlabelledCharset},
    Alias{"X-USER-DEFINED", kUnlabelledCharset},
};

} // namespace

std::string CharsetForLabel(std::string_view label) {
    // When there is no '*', find gives npos and substr keeps the whole label; "ISO-2022-JP*ja"
    // becomes "ISO-2022-JP".
    label = label.substr(0, label.find('*'));
    std::string upper(label);
    // Only a–z move, by 32 ('a' 0x61 to 'A' 0x41); bytes above 0x7F pass unchanged, so the result
    // never depends on the locale.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    // The whole upper-cased label must match an entry: "shift_jis" becomes "SHIFT_JIS" and then
    // "CP932", while "UTF-8" matches nothing and goes on through the miss path.
    for (const auto& [name, charset] : kAliases) {
        if (upper == name)
            return std::string(charset);
    }
    // A miss such as "iso-8859-1" is returned as "ISO-8859-1"; whether iconv can read it is judged
    // later.
    return upper;
}
