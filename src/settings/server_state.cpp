#include "settings/server_state.h"

#include "platform/ini_file.h"
#include "platform/integer_text.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>

namespace {

// One section per host and user: the host in small letters (host names know no case),
// and every byte of the user's name that is not a small letter, a digit, "." or "-"
// written as %XX, so that neither the file's case-blind section names nor a "]" in a
// name can mix up two users.
std::string SectionOf(std::string_view host, std::string_view user) {
    std::string section;
    for (char c : host)
        section += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    section += '/';
    static const char kHex[] = "0123456789ABCDEF";
    for (char c : user) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '.' ||
            byte == '-') {
            section += c;
        } else {
            section += '%';
            section += kHex[byte >> 4];
            section += kHex[byte & 0x0F];
        }
    }
    return section;
}

std::int64_t ReadInt64(const std::string& path, const std::string& section, const char* key) {
    const std::optional<std::string> text = IniFile::ReadString(path, section, key);
    std::int64_t value = 0;
    if (!text ||
        std::from_chars(text->data(), text->data() + text->size(), value).ec != std::errc())
        return 0;
    return value;
}

} // namespace

std::int64_t ServerMemory::SecondsToWait(std::int64_t now) const {
    if (lastLogIn <= 0 || loginDelay <= 0)
        return 0;
    const std::int64_t left = lastLogIn + loginDelay - now;
    return std::clamp<std::int64_t>(left, 0, loginDelay);
}

std::string ServerStatePath() {
    QString base = QString::fromLocal8Bit(qgetenv("XDG_STATE_HOME"));
    // A relative XDG_STATE_HOME is invalid and ignored, as the XDG base directory rules say.
    if (base.isEmpty() || QFileInfo(base).isRelative())
        base = QDir::home().filePath(QStringLiteral(".local/state"));
    return QFile::encodeName(QDir(base).filePath(QStringLiteral("postlet/state.ini")))
        .toStdString();
}

ServerMemory ReadServerMemory(const std::string& path, std::string_view host,
                              std::string_view user) {
    const std::string section = SectionOf(host, user);
    ServerMemory memory;
    memory.lastLogIn = ReadInt64(path, section, "lastLogIn");
    memory.loginDelay = std::max(IniFile::ReadInt(path, section, "loginDelay", 0), 0);
    if (IniFile::ReadString(path, section, "expireAsked")) {
        memory.expireAsked = IniFile::ReadInt(path, section, "expireAsked", 0);
        memory.expireAccepted = IniFile::ReadInt(path, section, "expireAccepted", 0) != 0;
    }
    return memory;
}

bool WriteServerMemory(const std::string& path, std::string_view host, std::string_view user,
                       const ServerMemory& memory) {
    const QString dir = QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).path();
    if (!QFileInfo::exists(dir)) {
        // The state directory holds what only its user is to see (XDG: mode 0700).
        if (!QDir().mkpath(dir))
            return false;
        ::chmod(QFile::encodeName(dir).constData(), 0700);
    }
    std::vector<IniFile::Entry> entries = {
        {"lastLogIn", std::to_string(memory.lastLogIn)},
        {"loginDelay", std::to_string(memory.loginDelay)},
    };
    if (memory.expireAsked) {
        entries.push_back({"expireAsked", std::to_string(*memory.expireAsked)});
        entries.push_back({"expireAccepted", memory.expireAccepted ? "1" : "0"});
    }
    return IniFile::WriteStrings(path, SectionOf(host, user), entries, IniFile::Access::OwnerOnly);
}
