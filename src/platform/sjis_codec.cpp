#include "platform/sjis_codec.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace {

// One conversion with glibc iconv. Returns false on a character the target cannot
// hold. With `replace`, an invalid input byte becomes `replacement` and the rest
// still converts.
// One iconv descriptor per direction and thread, opened once: conversions run for
// every row of a check, and opening a descriptor costs more than converting a line.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error("iconv cannot convert between the program's code sets");
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Returns false on a character the target cannot hold. With `replace`, an invalid
    // input byte becomes `replacement` and the rest still converts.
    bool Run(std::string_view in, std::string& out, bool replace, std::string_view replacement) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr); // fresh shift state
        out.clear();
        char* src = const_cast<char*>(in.data());
        std::size_t src_left = in.size();
        char buffer[1024];
        for (;;) {
            char* dst = buffer;
            std::size_t dst_left = sizeof buffer;
            const std::size_t r = src_left ? iconv(cd_, &src, &src_left, &dst, &dst_left)
                                           : iconv(cd_, nullptr, nullptr, &dst, &dst_left);
            out.append(buffer, static_cast<std::size_t>(dst - buffer));
            if (r != static_cast<std::size_t>(-1)) {
                if (src_left == 0)
                    return true;
                continue;
            }
            if (errno == E2BIG)
                continue;
            if (!replace)
                return false;
            // EILSEQ, or EINVAL for a character cut off at the end: skip one byte.
            out.append(replacement);
            ++src;
            --src_left;
        }
    }

private:
    iconv_t cd_;
};

Converter& SjisToUtf8Converter() {
    thread_local Converter converter("UTF-8", "CP932");
    return converter;
}

Converter& Utf8ToSjisConverter() {
    thread_local Converter converter("CP932", "UTF-8");
    return converter;
}

bool IsPlainAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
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
    if (IsPlainAscii(sjis))
        return QString::fromLatin1(sjis.data(), static_cast<qsizetype>(sjis.size()));
    std::string utf8;
    SjisToUtf8Converter().Run(sjis, utf8, true, "\xEF\xBF\xBD");
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::optional<std::string> ToSjis(const QString& text) {
    const QByteArray utf8 = FoldToCp932Forms(text).toUtf8();
    std::string out;
    if (!Utf8ToSjisConverter().Run(std::string_view(utf8.constData(), utf8.size()), out, false, {}))
        return std::nullopt;
    return out;
}

std::string Sjis(std::string_view utf8) {
    std::string out;
    if (!Utf8ToSjisConverter().Run(utf8, out, false, {}))
        throw std::logic_error("program text without a Shift_JIS form");
    return out;
}

std::string SjisToUtf8(std::string_view sjis) {
    std::string utf8;
    SjisToUtf8Converter().Run(sjis, utf8, true, "\xEF\xBF\xBD");
    return utf8;
}
