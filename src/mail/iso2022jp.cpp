#include "mail/iso2022jp.h"

namespace {

constexpr char kEsc = 0x1B;
constexpr char kShiftOut = 0x0E;
constexpr char kShiftIn = 0x0F;
constexpr std::string_view kGeta = "\x81\xAC";

enum class Set { Ascii, Kana, Jis0208, Jis0212 };

// The escapes this reader knows, longest first where one is the prefix of another.
struct Escape {
    std::string_view bytes;
    Set set;
};
constexpr Escape kEscapes[] = {
    {"\x1B(B", Set::Ascii},         // ASCII
    {"\x1B(J", Set::Ascii},         // JIS X 0201 Roman: shown as ASCII, as Windows does
    {"\x1B(H", Set::Ascii},         // an old, wrong spelling of the Roman escape
    {"\x1B(I", Set::Kana},          // JIS X 0201 katakana
    {"\x1B$@", Set::Jis0208},       // JIS C 6226-1978
    {"\x1B$B", Set::Jis0208},       // JIS X 0208-1983/1990
    {"\x1B$(B", Set::Jis0208},      // the same with the long form of the escape
    {"\x1B$(@", Set::Jis0208},      //
    {"\x1B$(Q", Set::Jis0208},      // JIS X 0213 plane 1: its JIS X 0208 part is read
    {"\x1B$(O", Set::Jis0208},      //
    {"\x1B$(D", Set::Jis0212},      // JIS X 0212: not in CP932
    {"\x1B&@\x1B$B", Set::Jis0208}, // JIS X 0208-1990 announced by its revision escape
};

// JIS X 0208 row and cell bytes (0x21-0x7E each) to the two Shift_JIS bytes.
void AppendShiftJis(unsigned char j1, unsigned char j2, std::string& out) {
    const unsigned char s1 =
        static_cast<unsigned char>(((j1 + 1) >> 1) + (j1 <= 0x5E ? 0x70 : 0xB0));
    unsigned char s2;
    if (j1 & 1)
        s2 = static_cast<unsigned char>(j2 + (j2 >= 0x60 ? 0x20 : 0x1F));
    else
        s2 = static_cast<unsigned char>(j2 + 0x7E);
    out.push_back(static_cast<char>(s1));
    out.push_back(static_cast<char>(s2));
}

bool IsGraphic(unsigned char c) {
    return c >= 0x21 && c <= 0x7E;
}

} // namespace

bool HasIso2022JpEscape(std::string_view text) {
    for (std::size_t i = text.find(kEsc); i != std::string_view::npos; i = text.find(kEsc, i + 1)) {
        for (const Escape& e : kEscapes) {
            if (text.substr(i, e.bytes.size()) == e.bytes)
                return true;
        }
    }
    return false;
}

bool AppendIso2022JpAsCp932(std::string_view jis, std::string& out) {
    bool valid = true;
    Set set = Set::Ascii;
    bool shifted = false; // between SO and SI: katakana whatever the escape said
    std::size_t i = 0;
    while (i < jis.size()) {
        const unsigned char c = static_cast<unsigned char>(jis[i]);
        if (c == kEsc) {
            const Escape* found = nullptr;
            for (const Escape& e : kEscapes) {
                if (jis.substr(i, e.bytes.size()) == e.bytes) {
                    found = &e;
                    break;
                }
            }
            if (found) {
                set = found->set;
                i += found->bytes.size();
            } else {
                // An escape this reader does not know: the whole sequence (ESC,
                // intermediate bytes, final byte) stands for one unknown character.
                out.append(kGeta);
                valid = false;
                ++i;
                while (i < jis.size() && jis[i] >= 0x20 && jis[i] <= 0x2F)
                    ++i;
                if (i < jis.size() && jis[i] >= 0x30 && jis[i] <= 0x7E)
                    ++i;
            }
            continue;
        }
        if (c == kShiftOut || c == kShiftIn) {
            shifted = c == kShiftOut;
            ++i;
            continue;
        }
        if (c >= 0x80) {
            out.append(kGeta);
            valid = false;
            ++i;
            continue;
        }
        if (!IsGraphic(c)) {
            // Controls and blanks keep their meaning in every set; a folded line
            // break inside a kanji run is still a line break.
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        if (shifted || set == Set::Kana) {
            if (c <= 0x5F) {
                out.push_back(static_cast<char>(c + 0x80));
            } else {
                out.append(kGeta);
                valid = false;
            }
            ++i;
            continue;
        }
        if (set == Set::Ascii) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        if (i + 1 >= jis.size() || !IsGraphic(static_cast<unsigned char>(jis[i + 1]))) {
            out.append(kGeta);
            valid = false;
            ++i;
            continue;
        }
        if (set == Set::Jis0208)
            AppendShiftJis(c, static_cast<unsigned char>(jis[i + 1]), out);
        else
            out.append(kGeta);
        i += 2;
    }
    return valid;
}
