#include "settings/settings_file.h"

#include "platform/ini_file.h"
#include "settings/password_scramble.h"

#include <algorithm>
#include <cstdio>

namespace {

// The scrambled password is read through a 128-byte area.
constexpr std::size_t kScrambledPassWidth = 128;

std::string Decimal(std::int32_t value) {
    char buffer[20];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    return buffer;
}

int BoundToScreen(int value, int screen) {
    if (value < 0)
        return 5;
    if (value > screen - 20)
        return screen - 20;
    return value;
}

} // namespace

WindowGeometry ReadWindowGeometry(const std::string& iniPath, int screenWidth, int screenHeight) {
    WindowGeometry g;
    g.x = BoundToScreen(IniFile::ReadInt(iniPath, "setup", "x", 5), screenWidth);
    g.y = BoundToScreen(IniFile::ReadInt(iniPath, "setup", "y", 5), screenHeight);
    g.w = IniFile::ReadInt(iniPath, "setup", "w", 350);
    g.h = IniFile::ReadInt(iniPath, "setup", "h", 280);
    return g;
}

void ReadSettings(SetupData& data) {
    const std::string& path = data.iniPath;
    data.host = IniFile::ReadString(path, "Setup", "host", "", SetupData::kHostWidth);
    data.user = IniFile::ReadString(path, "Setup", "user", "", SetupData::kUserWidth);
    data.mail = IniFile::ReadString(path, "Setup", "mail", "", SetupData::kMailWidth);
    data.wAdrs = IniFile::ReadString(path, "Setup", "wAdrs", "", SetupData::kWAdrsWidth);
    data.wSize = IniFile::ReadInt(path, "Setup", "wSize", 1000);
    data.ask = IniFile::ReadInt(path, "Setup", "ask", 1);
    const std::string scrambled =
        IniFile::ReadString(path, "Setup", "pass", "", kScrambledPassWidth);
    std::string plain;
    DecodePassword(scrambled, plain); // a bad pair keeps what decoded before it
    // A decoded password longer than its member was not written by Postlet; rather
    // than send a cut (wrong) password, treat it as missing so the setup dialog asks.
    data.pass = plain.size() < SetupData::kPassWidth ? plain : std::string();
    data.port = IniFile::ReadInt(path, "Setup", "port", 110);
    data.tls = IniFile::ReadInt(path, "Setup", "tls", 0);
    // A value this program does not know never means clear text.
    if (data.tls < 0 || data.tls > 2)
        data.tls = 2;
    data.cafile = IniFile::ReadString(path, "Setup", "cafile", "", SetupData::kCaFileWidth);
    data.pipeline = std::clamp(IniFile::ReadInt(path, "Setup", "pipeline", 256), 0, 1000);
}

bool WriteSetup(const SetupData& data) {
    return IniFile::WriteStrings(data.iniPath, "Setup",
                                 {{"host", data.host},
                                  {"user", data.user},
                                  {"pass", EncodePassword(data.pass)},
                                  {"mail", data.mail},
                                  {"wAdrs", data.wAdrs},
                                  {"wSize", Decimal(data.wSize)},
                                  {"ask", Decimal(data.ask)},
                                  {"port", Decimal(data.port)},
                                  {"tls", Decimal(data.tls)}},
                                 IniFile::Access::OwnerOnly);
}

bool WriteWindowGeometry(const std::string& iniPath, const WindowGeometry& geometry) {
    return IniFile::WriteStrings(iniPath, "Setup",
                                 {{"x", Decimal(geometry.x)},
                                  {"y", Decimal(geometry.y)},
                                  {"w", Decimal(geometry.w)},
                                  {"h", Decimal(geometry.h)}});
}

void WriteIntSetting(const std::string& iniPath, const std::string& section, const std::string& key,
                     std::int32_t value) {
    IniFile::WriteString(iniPath, section, key, Decimal(value));
}

void WriteTextSetting(const std::string& iniPath, const std::string& section,
                      const std::string& key, const std::string& value) {
    IniFile::WriteString(iniPath, section, key, value);
}
