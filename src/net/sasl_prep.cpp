#include "net/sasl_prep.h"

#include "net/sasl_error.h"
#include "platform/sjis_codec.h"

#include <QChar>
#include <QList>

#include <algorithm>
#include <iterator>

namespace {

struct Range {
    char32_t first;
    char32_t last;
};

bool InRanges(char32_t c, const Range* begin, const Range* end) {
    return std::any_of(begin, end, [c](const Range& r) { return c >= r.first && c <= r.last; });
}

// RFC 3454 C.1.2: spaces other than U+0020, which SASLprep maps to U+0020.
constexpr Range kNonAsciiSpaces[] = {
    {0x00A0, 0x00A0}, {0x1680, 0x1680}, {0x2000, 0x200B},
    {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
};

// RFC 3454 B.1: soft hyphens, joiners, variation selectors and the like, which
// SASLprep removes.
constexpr Range kMappedToNothing[] = {
    {0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x1806, 0x1806}, {0x180B, 0x180D},
    {0x200B, 0x200D}, {0x2060, 0x2060}, {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF},
};

// The prohibited characters of RFC 3454 that Qt's character properties do not name:
// the format controls of C.2.2, C.6 (not plain text), C.7 (ideographic description),
// C.8 (direction and deprecated format) and C.9 (tags). Controls (Cc), private use
// (Co), surrogates (Cs) and non-characters (C.4) come from Qt.
constexpr Range kProhibitedFormat[] = {
    {0x0340, 0x0341}, {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x180E, 0x180E},   {0x200C, 0x200F},
    {0x2028, 0x202E}, {0x2060, 0x2063},   {0x206A, 0x206F},   {0x2FF0, 0x2FFB},   {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFD}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

const char* FieldName(SaslField field) {
    return field == SaslField::Password ? "password" : "user name";
}

[[noreturn]] void Refuse(SaslField field, const char* what) {
    throw ESaslError(std::string("The ") + FieldName(field) + " cannot be used to log in: it " +
                     what);
}

// Names the kind of a prohibited character, or nothing when `c` is allowed.
const char* ProhibitedKind(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Other_Control:
        return "holds a control character";
    case QChar::Other_PrivateUse:
        return "holds a user-defined (private-use) character";
    case QChar::Other_Surrogate:
        return "holds a broken character";
    default:
        break;
    }
    if (QChar::isNonCharacter(c))
        return "holds a character that is not text";
    if (c < 0x80)
        return nullptr;
    if (InRanges(c, std::begin(kNonAsciiSpaces), std::end(kNonAsciiSpaces)) ||
        InRanges(c, std::begin(kProhibitedFormat), std::end(kProhibitedFormat)))
        return "holds an invisible formatting character";
    return nullptr;
}

bool IsRandAL(char32_t c) {
    const QChar::Direction d = QChar::direction(c);
    return d == QChar::DirR || d == QChar::DirAL;
}

} // namespace

QString SaslPrep(const QString& text, SaslField field) {
    // Map: non-ASCII spaces to U+0020, the B.1 characters to nothing.
    QList<uint> mapped;
    for (const uint c : text.toUcs4()) {
        if (InRanges(c, std::begin(kNonAsciiSpaces), std::end(kNonAsciiSpaces)))
            mapped.append(0x20);
        else if (!InRanges(c, std::begin(kMappedToNothing), std::end(kMappedToNothing)))
            mapped.append(c);
    }
    // Normalise: NFKC as of Unicode 3.2, the version stringprep is defined on.
    const QString prepared =
        QString::fromUcs4(reinterpret_cast<const char32_t*>(mapped.constData()), mapped.size())
            .normalized(QString::NormalizationForm_KC, QChar::Unicode_3_2);

    // Prohibit, then the bidirectional rule of RFC 3454 section 6: text holding
    // right-to-left characters holds no left-to-right ones and begins and ends with
    // right-to-left characters.
    const QList<uint> out = prepared.toUcs4();
    bool hasRandAL = false;
    bool hasL = false;
    for (const uint c : out) {
        if (const char* kind = ProhibitedKind(c))
            Refuse(field, kind);
        hasRandAL = hasRandAL || IsRandAL(c);
        hasL = hasL || QChar::direction(char32_t(c)) == QChar::DirL;
    }
    if (hasRandAL && (hasL || !IsRandAL(out.front()) || !IsRandAL(out.back())))
        Refuse(field, "mixes right-to-left and left-to-right text");
    if (prepared.isEmpty())
        Refuse(field, "is empty");
    return prepared;
}

QString SjisToUnicodeStrict(std::string_view sjis, SaslField field) {
    // No CP932 character decodes to U+FFFD, so one in the result marks a bad byte.
    const QString text = FromSjis(sjis);
    if (text.contains(QChar(QChar::ReplacementCharacter)))
        Refuse(field, "is not valid Shift_JIS text");
    return text;
}

std::string SaslPrepSjis(std::string_view sjis, SaslField field) {
    return SaslPrep(SjisToUnicodeStrict(sjis, field), field).toStdString();
}
