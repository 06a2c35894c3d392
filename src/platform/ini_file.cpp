#include "platform/ini_file.h"

#include "platform/integer_text.h"
#include "platform/text_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Line {
    std::string_view text; // without its line end
    std::string_view end;  // "\r\n", "\n" or "" (last line)
};

bool ReadWholeFile(const std::string& path, std::string& data, bool& truncated) {
    data.clear();
    truncated = false;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        const std::size_t room = IniFile::kMaxBytes - data.size();
        if (n > room) {
            data.append(buffer, room);
            truncated = true;
            // The line the limit cuts through would read as a shorter, wrong value.
            const std::size_t lastLf = data.rfind('\n');
            data.erase(lastLf == std::string::npos ? 0 : lastLf + 1);
            break;
        }
        data.append(buffer, n);
    }
    std::fclose(f);
    return true;
}

std::vector<Line> SplitLines(std::string_view data) {
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < data.size()) {
        const std::size_t lf = data.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back({data.substr(start), {}});
            break;
        }
        std::size_t text_end = lf;
        if (text_end > start && data[text_end - 1] == '\r')
            --text_end;
        lines.push_back(
            {data.substr(start, text_end - start), data.substr(text_end, lf + 1 - text_end)});
        start = lf + 1;
    }
    return lines;
}

std::string_view TrimBlanks(std::string_view s) {
    return TrimAnyOf(s, " \t\r");
}

// The name of a section line "[name]", or nothing for any other line.
std::optional<std::string_view> SectionName(std::string_view line) {
    line = TrimBlanks(line);
    if (line.size() < 2 || line.front() != '[')
        return std::nullopt;
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    return TrimBlanks(line.substr(1, close - 1));
}

struct Entry {
    std::string_view key;
    std::string_view value;
};

std::optional<Entry> KeyValue(std::string_view line) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    const std::string_view key = TrimBlanks(line.substr(0, eq));
    if (key.empty() || key.front() == ';')
        return std::nullopt;
    return Entry{key, TrimBlanks(line.substr(eq + 1))};
}

// Where a key stands: the index of its line, and the line after the section's last entry.
struct Location {
    std::optional<std::size_t> section_line;
    std::optional<std::size_t> key_line;
    std::size_t section_end = 0; // index after the last non-empty line of the section
};

Location Find(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
    Location at;
    bool inside = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view text = lines[i].text;
        // Editors that save UTF-8 may put a byte order mark before the first section.
        if (i == 0 && text.starts_with("\xEF\xBB\xBF"))
            text.remove_prefix(3);
        if (auto name = SectionName(text)) {
            if (inside)
                break; // only the first matching section serves
            if (EqualsNoCase(*name, section)) {
                inside = true;
                at.section_line = i;
                at.section_end = i + 1;
            }
            continue;
        }
        if (!inside)
            continue;
        if (!TrimBlanks(lines[i].text).empty())
            at.section_end = i + 1;
        if (!at.key_line) {
            if (auto entry = KeyValue(lines[i].text); entry && EqualsNoCase(entry->key, key))
                at.key_line = i;
        }
    }
    return at;
}

std::string Unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

IniFile::FailureHook& Hook() {
    static IniFile::FailureHook hook;
    return hook;
}

// The error a step is made to fail with, or 0 to let it run.
int InjectedError(IniWriteStep step) {
    return Hook() ? Hook()(step) : 0;
}

// Fails with `error` in errno, for the caller to report.
bool Fail(int error) {
    errno = error;
    return false;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return Fail(EIO);
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the rename itself survive a crash: the new directory entry reaches the disk.
bool SyncDirectory(const std::string& directory) {
    if (const int error = InjectedError(IniWriteStep::SyncDirectory))
        return Fail(error);
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Some file systems cannot sync a directory (EINVAL); the rename stands there as it can.
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    const int error = errno;
    ::close(fd);
    return synced || Fail(error);
}

bool ReplaceFile(const std::string& path, const std::string& data, IniFile::Access access) {
    // Write beside the real file (through a link, beside its target) and rename over it.
    std::string target = path;
    if (char* resolved = realpath(path.c_str(), nullptr)) {
        target = resolved;
        std::free(resolved);
    }
    mode_t mode = 0600;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        // A file made read-only stays as it is: a rename would replace it regardless.
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
            return false;
        mode = st.st_mode & 07777;
    }
    // The password is in the file: whoever could read it before, now only its owner may.
    if (access == IniFile::Access::OwnerOnly)
        mode = 0600;

    if (const int error = InjectedError(IniWriteStep::CreateTemporary))
        return Fail(error);
    const std::string pattern = target + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return false;

    // Everything before the rename leaves the old file whole: on failure, only the
    // temporary file goes.
    auto abandon = [&](int error) {
        ::unlink(name.data());
        return Fail(error);
    };
    int error = InjectedError(IniWriteStep::SetMode);
    if (!error && ::fchmod(fd, mode) != 0)
        error = errno;
    if (!error) {
        // A device that fails part-way: half the file written, then the error.
        const int writeError = InjectedError(IniWriteStep::WriteData);
        const std::size_t size = writeError ? data.size() / 2 : data.size();
        if (!WriteAll(fd, data.data(), size))
            error = errno;
        else if (writeError)
            error = writeError;
    }
    if (!error)
        error = InjectedError(IniWriteStep::SyncFile);
    if (!error && ::fsync(fd) != 0)
        error = errno;
    const int closeError = error ? 0 : InjectedError(IniWriteStep::CloseFile);
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error)
        error = closeError;
    if (error)
        return abandon(error);

    if (const int renameError = InjectedError(IniWriteStep::Rename))
        return abandon(renameError);
    if (::rename(name.data(), target.c_str()) != 0)
        return abandon(errno);
    return SyncDirectory(DirectoryOf(target));
}

// The file's text with `key` in `section` set to `value`.
std::string WithValue(std::string_view data, std::string_view section, std::string_view key,
                      std::string_view value) {
    const std::vector<Line> lines = SplitLines(data);
    const Location at = Find(lines, section, key);

    std::string entry;
    entry.append(key);
    entry += '=';
    // Reading drops one pair of enclosing quotes; a value that is itself quoted
    // (a mail program path with blanks) gets one more pair so it reads back whole.
    const bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                        value.back() == value.front();
    if (quoted)
        entry += '"';
    entry.append(value);
    if (quoted)
        entry += '"';

    std::string out;
    out.reserve(data.size() + entry.size() + section.size() + 8);
    auto append_line = [&out](const Line& line) {
        out.append(line.text);
        out.append(line.end);
    };
    auto ensure_line_end = [&out] {
        if (!out.empty() && out.back() != '\n')
            out += "\r\n";
    };

    if (at.key_line) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i == *at.key_line) {
                out += entry;
                out.append(lines[i].end.empty() ? std::string_view("\r\n") : lines[i].end);
            } else {
                append_line(lines[i]);
            }
        }
    } else if (at.section_line) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i == at.section_end) {
                ensure_line_end();
                out += entry + "\r\n";
            }
            append_line(lines[i]);
        }
        if (at.section_end >= lines.size()) {
            ensure_line_end();
            out += entry + "\r\n";
        }
    } else {
        out = data;
        ensure_line_end();
        out += '[';
        out.append(section);
        out += "]\r\n";
        out += entry + "\r\n";
    }
    return out;
}

} // namespace

std::optional<std::string> IniFile::ReadString(const std::string& path, std::string_view section,
                                               std::string_view key) {
    std::string data;
    bool truncated = false;
    if (!ReadWholeFile(path, data, truncated))
        return std::nullopt;
    const std::vector<Line> lines = SplitLines(data);
    const Location at = Find(lines, section, key);
    if (!at.key_line)
        return std::nullopt;
    return Unquote(KeyValue(lines[*at.key_line].text)->value);
}

std::string IniFile::ReadString(const std::string& path, std::string_view section,
                                std::string_view key, std::string_view fallback, std::size_t size) {
    const std::optional<std::string> value = ReadString(path, section, key);
    std::string_view text = value ? std::string_view(*value) : fallback;
    // Like the zero-ended area it fills, the text ends at a zero byte.
    text = text.substr(0, text.find('\0'));
    return CutSjis(text, size == 0 ? 0 : size - 1);
}

std::int32_t IniFile::ReadInt(const std::string& path, std::string_view section,
                              std::string_view key, std::int32_t fallback) {
    const std::optional<std::string> value = ReadString(path, section, key);
    if (!value)
        return fallback;
    return TryParseLeadingInteger(*value).value_or(fallback);
}

bool IniFile::WriteStrings(const std::string& path, std::string_view section,
                           const std::vector<Entry>& entries, Access access) {
    std::string data;
    bool truncated = false;
    if (!ReadWholeFile(path, data, truncated)) {
        if (errno != ENOENT)
            return false; // unreadable: never replace what we could not read
        data.clear();
    }
    if (truncated)
        return Fail(EFBIG);
    for (const Entry& entry : entries)
        data = WithValue(data, section, entry.key, entry.value);
    return ReplaceFile(path, data, access);
}

bool IniFile::WriteString(const std::string& path, std::string_view section, std::string_view key,
                          std::string_view value) {
    return WriteStrings(path, section, {{std::string(key), std::string(value)}});
}

void IniFile::SetFailureHook(FailureHook hook) {
    Hook() = std::move(hook);
}
