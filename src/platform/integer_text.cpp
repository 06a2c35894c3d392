/*
 * Turns text into 32-bit integers under three rules: a strict one with hexadecimal prefixes
 * (TryParseInteger), a lenient leading-digits one for settings values (TryParseLeadingInteger),
 * and a digits-only, saturating one for protocol counts (TryParsePlainNumber). The decimal rules
 * share LeadingDecimal, which stops at the first non-digit; ParseDecimal then insists that nothing
 * followed. The raising forms pass the optional result to ValueOrThrow.
 */
#include "platform/integer_text.h"

#include "platform/exception.h"
#include "platform/sjis_codec.h"
#include "platform/text_util.h"

#include <string>

namespace {

std::optional<std::int32_t> ParseHex(std::string_view digits) {
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        const int d = HexDigitValue(c);
        if (d < 0)
            return std::nullopt;
        value = value * 16 + static_cast<unsigned>(d);
        // Checking after each digit keeps the uint64 from overflowing and caps the value at 32
        // bits: "$FFFFFFFF" passes and becomes -1 below, "$100000000" fails, and leading zeros
        // cost nothing.
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// The decimal digits at the start of `text`, with the sign applied, and how many of
// its bytes they are. No value when there is no digit or the number leaves the
// signed 32-bit range.
std::optional<std::int32_t> LeadingDecimal(std::string_view text, bool negative,
                                           std::size_t& length) {
    std::int64_t value = 0;
    length = 0;
    while (length < text.size() && text[length] >= '0' && text[length] <= '9') {
        value = value * 10 + (text[length] - '0');
        ++length;
        // The limit is one above INT32_MAX so that "-2147483648" can reach INT32_MIN; "2147483648"
        // without a sign passes here and is rejected below. Stopping early also keeps long digit
        // runs from overflowing the int64.
        if (value > 2147483648LL)
            return std::nullopt;
    }
    if (length == 0)
        return std::nullopt;
    if (negative)
        value = -value;
    if (value > INT32_MAX || value < INT32_MIN)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// Decimal digits and nothing after them.
std::optional<std::int32_t> ParseDecimal(std::string_view digits, bool negative) {
    std::size_t length = 0;
    const std::optional<std::int32_t> value = LeadingDecimal(digits, negative, length);
    return length == digits.size() ? value : std::nullopt;
}

// The raising forms' value: EConvertError naming the text when there is none.
std::int32_t ValueOrThrow(std::optional<std::int32_t> value, std::string_view text) {
    if (value)
        return *value;
    std::string message = "'";
    message.append(text);
    message += "'";
    message += Sjis(" は整数ではありません");
    throw EConvertError(message);
}

} // namespace

std::optional<std::int32_t> TryParseInteger(std::string_view text) {
    std::size_t i = 0;
    // Only spaces are skipped here, not tabs. A sign is allowed only before decimal digits, so
    // "-$1" fails.
    while (i < text.size() && text[i] == ' ')
        ++i;
    std::string_view rest = text.substr(i);
    if (rest.empty())
        return std::nullopt;
    if (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')
        return ParseHex(rest.substr(1));
    if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X'))
        return ParseHex(rest.substr(2));
    if (rest[0] == '+' || rest[0] == '-')
        return ParseDecimal(rest.substr(1), rest[0] == '-');
    return ParseDecimal(rest, false);
}

std::int32_t ParseInteger(std::string_view text) {
    return ValueOrThrow(TryParseInteger(text), text);
}

std::optional<std::int32_t> TryParsePlainNumber(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    std::int32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // Saturates instead of overflowing. For "2147483648", 214748364 exceeds (INT32_MAX - 8) /
        // 10 = 214748363, so the value becomes INT32_MAX and stays there for every later digit.
        value = value > (INT32_MAX - digit) / 10 ? INT32_MAX : value * 10 + digit;
    }
    return value;
}

std::int32_t ParsePlainNumber(std::string_view text) {
    return ValueOrThrow(TryParsePlainNumber(text), text);
}

std::optional<std::int32_t> TryParseLeadingInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    const bool negative = i < text.size() && text[i] == '-';
    // A second sign is not skipped: "+-5" reaches LeadingDecimal as "-5" and has no leading digit.
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    std::size_t length = 0;
    // The digit count goes unused, so whatever follows the digits is never looked at.
    return LeadingDecimal(text.substr(i), negative, length);
}

std::int32_t ParseIntegerOr(std::string_view text, std::int32_t fallback) {
    return TryParseInteger(text).value_or(fallback);
}
