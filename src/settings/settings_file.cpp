/*
 * Reads and writes the "Setup" section by walking the key tables at compile time, so that each
 * key's form selects its own read or write code. ReadKeys fills a block from the file, and Entries
 * turns a block back into name and value pairs in table order. The public functions choose the
 * table and handle the keyring password and the empty column widths.
 */
#include "settings/settings_file.h"

#include "platform/ini_file.h"
#include "settings/password_scramble.h"

#include <cstdio>
#include <vector>

namespace {

std::string Decimal(std::int32_t value) {
    // Twenty bytes hold any 32-bit value in decimal with its sign and ending zero, which is 11
    // characters at most.
    char buffer[20];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    return buffer;
}

template <const auto& Keys, class Block>
void ReadKeys(const std::string& path, Block& block, ScreenSize screen = {}) {
    ForEachKey<Keys>([&](auto index) {
        constexpr const auto& key = Keys[index];
        if constexpr (key.form == SettingForm::Text) {
            // The width caps how many bytes of the stored text are taken.
            block.*key.text = IniFile::ReadString(path, kSetupSection, key.name, "", key.width);
        } else if constexpr (key.form == SettingForm::Password) {
            const std::string scrambled =
                IniFile::ReadString(path, kSetupSection, key.name, "", key.scrambledWidth);
            std::string plain;
            DecodePassword(scrambled, plain); // a bad pair keeps what decoded before it
            // A decoded password of the member's width or longer, 40 bytes or more for pass, is
            // dropped instead of cut.
            block.*key.text = plain.size() < key.width ? plain : std::string();
        } else {
            // None of the setup keys has a screen bound, so the empty default screen size is never
            // consulted for them.
            block.*key.number =
                key.Bounded(IniFile::ReadInt(path, kSetupSection, key.name, key.fallback), screen);
        }
    });
}

template <const auto& Keys, class Block> std::vector<IniFile::Entry> Entries(const Block& block) {
    std::vector<IniFile::Entry> entries;
    ForEachKey<Keys>([&](auto index) {
        constexpr const auto& key = Keys[index];
        // Read-only keys such as cafile and pipeline are never written.
        if constexpr (!key.saved)
            return;
        else if constexpr (key.form == SettingForm::Text)
            entries.push_back({std::string(key.name), block.*key.text});
        else if constexpr (key.form == SettingForm::Password)
            entries.push_back({std::string(key.name), EncodePassword(block.*key.text)});
        else
            entries.push_back({std::string(key.name), Decimal(block.*key.number)});
    });
    return entries;
}

} // namespace

WindowGeometry ReadWindowGeometry(const std::string& iniPath, int screenWidth, int screenHeight) {
    WindowGeometry geometry;
    ReadKeys<kWindowKeys>(iniPath, geometry, {screenWidth, screenHeight});
    return geometry;
}

void ReadSettings(SetupData& data) {
    ReadKeys<kSetupKeys>(data.iniPath, data);
    // When the keyring holds the password, any pass found in the file is discarded.
    if (data.passStore != 0)
        data.pass.clear();
}

bool SetupSaved(const std::string& iniPath) {
    bool saved = false;
    ForEachKey<kSetupKeys>([&](auto index) {
        constexpr const auto& key = kSetupKeys[index];
        if constexpr (key.saved)
            saved = saved || IniFile::ReadString(iniPath, kSetupSection, key.name).has_value();
    });
    return saved;
}

bool WriteSetup(const SetupData& data) {
    if (data.passStore == 0)
        return IniFile::WriteStrings(data.iniPath, kSetupSection, Entries<kSetupKeys>(data),
                                     IniFile::Access::OwnerOnly);
    SetupData withoutPassword = data;
    // Writing a copy with pass emptied puts an empty pass value in the file, because the scramble
    // of nothing is nothing.
    withoutPassword.pass.clear();
    return IniFile::WriteStrings(data.iniPath, kSetupSection, Entries<kSetupKeys>(withoutPassword),
                                 IniFile::Access::OwnerOnly);
}

bool WriteWindowGeometry(const std::string& iniPath, const WindowGeometry& geometry) {
    std::vector<IniFile::Entry> entries = Entries<kWindowKeys>(geometry);
    // Widths the program sizes itself leave no trace in the file.
    std::erase_if(entries, [](const IniFile::Entry& entry) { return entry.value.empty(); });
    return IniFile::WriteStrings(iniPath, kSetupSection, entries);
}
