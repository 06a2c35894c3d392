#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The steps of replacing a settings file, in their order.
enum class IniWriteStep {
    CreateTemporary, // beside the file, in the same directory
    SetMode,
    WriteData,
    SyncFile,
    CloseFile,
    Rename, // over the old file
    SyncDirectory,
};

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

    struct Entry {
        std::string key;
        std::string value;
    };
    // Who may read the file after a write: as before (a new file: its owner alone), or
    // its owner alone in any case.
    enum class Access { Keep, OwnerOnly };

    // Sets the keys' values in order, creating the file, the section and the keys as
    // needed and keeping every other line byte for byte. All of them reach the file in
    // one replacement: a temporary file in the same directory, synced, renamed over the
    // old one, and the directory synced. An interruption at any point leaves the old
    // file or the new one, never a mix. A file this process may not write (made
    // read-only) is left as it is. Returns false, with errno telling why, when the file
    // could not be replaced: it is then as it was. (When only the last step fails, the
    // sync of the directory, the file reads as new but may not be on the disk yet; that
    // too is a failure.)
    static bool WriteStrings(const std::string& path, std::string_view section,
                             const std::vector<Entry>& entries, Access access = Access::Keep);

    // One key alone, as above.
    static bool WriteString(const std::string& path, std::string_view section, std::string_view key,
                            std::string_view value);

    // Stands in for a failing device in tests: called before each step of a
    // replacement; a non-zero errno value makes that step fail with it (a failing write
    // after writing half of the new file). An empty hook puts the real device back.
    using FailureHook = std::function<int(IniWriteStep)>;
    static void SetFailureHook(FailureHook hook);
};
