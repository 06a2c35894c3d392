#include "platform/sjis_codec.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace {

// One conversion with glibc iconv. Returns false on a character the target cannot
// hold. With `replace`, an invalid input byte becomes `replacement` and the rest
// still converts.
bool Convert(const char* to, const char* from, std::string_view in, std::string& out, bool replace,
             std::string_view replacement) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("iconv cannot convert between the program's code sets");
    out.clear();
    char* src = const_cast<char*>(in.data());
    std::size_t src_left = in.size();
    char buffer[1024];
    bool ok = true;
    for (;;) {
        char* dst = buffer;
        std::size_t dst_left = sizeof buffer;
        const std::size_t r = src_left ? iconv(cd, &src, &src_left, &dst, &dst_left)
                                       : iconv(cd, nullptr, nullptr, &dst, &dst_left);
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        if (r != static_cast<std::size_t>(-1)) {
            if (src_left == 0)
                break;
            continue;
        }
        if (errno == E2BIG)
            continue;
        if (!replace) {
            ok = false;
            break;
        }
        // EILSEQ or EINVAL (a truncated character at the end): skip one byte.
        out.append(replacement);
        ++src;
        --src_left;
        if (src_left == 0) {
            dst = buffer;
            dst_left = sizeof buffer;
            iconv(cd, nullptr, nullptr, &dst, &dst_left);
            out.append(buffer, static_cast<std::size_t>(dst - buffer));
            break;
        }
    }
    iconv_close(cd);
    return ok;
}

// Unicode characters that people type for CP932's own: glibc maps these CP932
// codes to the FULLWIDTH or other forms, while input methods often give these.
QString FoldToCp932Forms(const QString& text) {
    QString folded = text;
    for (QChar& c : folded) {
        switch (c.unicode()) {
        case 0x301C:
            c = QChar(0xFF5E);
            break; // WAVE DASH -> FULLWIDTH TILDE
        case 0x2016:
            c = QChar(0x2225);
            break; // DOUBLE VERTICAL LINE -> PARALLEL TO
        case 0x2212:
            c = QChar(0xFF0D);
            break; // MINUS SIGN -> FULLWIDTH HYPHEN-MINUS
        case 0x00A2:
            c = QChar(0xFFE0);
            break; // CENT SIGN
        case 0x00A3:
            c = QChar(0xFFE1);
            break; // POUND SIGN
        case 0x00AC:
            c = QChar(0xFFE2);
            break; // NOT SIGN
        case 0x2014:
            c = QChar(0x2015);
            break; // EM DASH -> HORIZONTAL BAR
        default:
            break;
        }
    }
    return folded;
}

} // namespace

QString FromSjis(std::string_view sjis) {
    std::string utf8;
    Convert("UTF-8", "CP932", sjis, utf8, true, "\xEF\xBF\xBD");
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::optional<std::string> ToSjis(const QString& text) {
    const QByteArray utf8 = FoldToCp932Forms(text).toUtf8();
    std::string out;
    if (!Convert("CP932", "UTF-8", std::string_view(utf8.constData(), utf8.size()), out, false, {}))
        return std::nullopt;
    return out;
}

std::string Sjis(std::string_view utf8) {
    std::string out;
    if (!Convert("CP932", "UTF-8", utf8, out, false, {}))
        throw std::logic_error("program text without a Shift_JIS form");
    return out;
}

std::string SjisToUtf8(std::string_view sjis) {
    std::string utf8;
    Convert("UTF-8", "CP932", sjis, utf8, true, "\xEF\xBF\xBD");
    return utf8;
}
