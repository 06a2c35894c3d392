#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>

// The one edge between the core's Shift_JIS (CP932) bytes and Qt's Unicode.

// Shift_JIS bytes to Unicode for display. Bytes that are not CP932 show as U+FFFD.
QString FromSjis(std::string_view sjis);

// Unicode to Shift_JIS bytes, or nothing when a character has no CP932 form.
// The usual Unicode stand-ins for CP932's own characters (WAVE DASH for FULLWIDTH
// TILDE and the like) are accepted.
std::optional<std::string> ToSjis(const QString& text);

// A UTF-8 literal of the program's own texts as Shift_JIS bytes. The program's
// texts are all representable; a text that is not is a programming error.
std::string Sjis(std::string_view utf8);

// Shift_JIS to UTF-8 and back for code that is not Qt (tests, tools).
std::string SjisToUtf8(std::string_view sjis);
