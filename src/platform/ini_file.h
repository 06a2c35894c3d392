#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Private profile ("INI") files with the Windows semantics the settings rely on:
// section and key names compared without regard to ASCII letter case, the first
// matching section and key serve, values trimmed of blanks and of one pair of
// enclosing quotes. Lines end in CR LF or LF; a UTF-8 byte order mark before the
// first line is passed over. Bytes are taken as they are (Shift_JIS in this
// program).
class IniFile {
public:
    // A file larger than this reads as the whole lines of its first kMaxBytes only, and
    // is never rewritten.
    static constexpr std::size_t kMaxBytes = 16 * 1024 * 1024;

    // The value, or nothing when the file, section or key is missing.
    static std::optional<std::string> ReadString(const std::string& path, std::string_view section,
                                                 std::string_view key);

    // The value up to its first zero byte, cut to size-1 bytes (never inside a
    // double-byte character), or the fallback when the key is missing.
    static std::string ReadString(const std::string& path, std::string_view section,
                                  std::string_view key, std::string_view fallback,
                                  std::size_t size);

    // An integer: optional blanks, an optional sign and the decimal digits that follow;
    // anything after the digits is ignored. A missing key, a value without digits or
    // one outside the signed 32-bit range gives the fallback.
    static std::int32_t ReadInt(const std::string& path, std::string_view section,
                                std::string_view key, std::int32_t fallback);

    // Sets the key's value, creating the file, the section and the key as needed and
    // keeping every other line byte for byte. The new file replaces the old one by a
    // rename, so a crash never leaves half a file; a new file gets mode 0600. Returns
    // false when it could not be written (callers of the settings do not report it).
    static bool WriteString(const std::string& path, std::string_view section, std::string_view key,
                            std::string_view value);

    // The integer-reading rule alone.
    static std::optional<std::int32_t> ParseLeadingInt(std::string_view value);
};
