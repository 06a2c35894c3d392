#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Integers from text, by one rule everywhere: optional leading blanks, then an
// optional "+" or "-" with decimal digits, or "$", "x", "X", "0x", "0X" with
// hexadecimal digits, and nothing after them (not even a blank or a line end).
// Decimal values must fit a signed 32-bit integer; hexadecimal ones may use all
// 32 bits ("$FFFFFFFF" is -1).
std::optional<std::int32_t> TryParseInteger(std::string_view text);

// Raising form: EConvertError "'%s' は整数ではありません" with the text in place of %s.
std::int32_t ParseInteger(std::string_view text);

// Defaulting form.
std::int32_t ParseIntegerOr(std::string_view text, std::int32_t fallback);

// Integers of the settings file: optional blanks or tabs, an optional "+" or "-" and
// the decimal digits that follow; whatever comes after the digits is not read. No
// digit, or a value outside the signed 32-bit range, is no integer.
std::optional<std::int32_t> TryParseLeadingInteger(std::string_view text);

// Counts and sizes in protocol replies: one or more decimal digits and nothing else
// (no blank, sign or prefix). A value beyond the signed 32-bit range is still a
// number, only a large one: it saturates at the range's maximum rather than fail
// or wrap.
std::optional<std::int32_t> TryParsePlainNumber(std::string_view text);

// Raising form: EConvertError "'%s' は整数ではありません" with the text in place of %s.
std::int32_t ParsePlainNumber(std::string_view text);
