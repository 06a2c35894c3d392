// Settings files as people edit them by hand, or as a disk leaves them: any bytes,
// read key by key and as the whole settings block, then one key written and the
// file read again.
#include "platform/ini_file.h"
#include "platform/text_util.h"
#include "settings/settings_file.h"
#include "settings/setup_data.h"

#include <unistd.h>

#include "fuzz_check.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

std::string g_path;

void WriteFile(const std::uint8_t* data, std::size_t size) {
    FILE* f = std::fopen(g_path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(std::fwrite(data, 1, size, f) == size);
    FUZZ_CHECK(std::fclose(f) == 0);
}

bool WholeCharacters(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size())
        i += IsSjisLeadByte(static_cast<unsigned char>(text[i])) ? 2 : 1;
    return i == text.size();
}

// A text read into a member of `width` bytes: the file's value up to a zero byte,
// or its first bytes cut before a double-byte character that would not fit whole.
// A missing key reads as its default.
void CheckCut(const std::string& member, std::string_view key, std::size_t width,
              std::string_view fallback = {}) {
    std::string value = IniFile::ReadString(g_path, "Setup", key).value_or(std::string(fallback));
    value.erase(std::min(value.find('\0'), value.size()));
    FUZZ_CHECK(member.size() < width);
    FUZZ_CHECK(value.compare(0, member.size(), member) == 0);
    if (member.size() < value.size()) {
        FUZZ_CHECK(WholeCharacters(member));
        FUZZ_CHECK(member.size() + 1 >= width - 1);
    }
}

void CheckSettingsBlock() {
    SetupData setup;
    setup.iniPath = g_path;
    ReadSettings(setup);
    ForEachKey<kSetupKeys>([&](auto index) {
        constexpr const auto& key = kSetupKeys[index];
        if constexpr (key.form == SettingForm::Text)
            CheckCut(setup.*key.text, key.name, key.width, key.textFallback);
        else if constexpr (key.form == SettingForm::Password)
            FUZZ_CHECK((setup.*key.text).size() < key.width);
    });
    (void)ReadWindowGeometry(g_path, 1024, 768);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // tmpfs when there is one: every input is written and renamed over.
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    g_path = std::string(dir) + "/postlet-fuzz-ini-" + std::to_string(getpid()) + ".ini";
    std::atexit([] { std::remove(g_path.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    WriteFile(data, size);
    CheckSettingsBlock();

    const std::optional<std::string> user = IniFile::ReadString(g_path, "Setup", "user");
    const std::optional<std::string> other = IniFile::ReadString(g_path, "other", "host");
    const std::int32_t wSize = IniFile::ReadInt(g_path, "SETUP", "wsize", 1000);
    if (user)
        FUZZ_CHECK(user->find('\n') == std::string::npos);

    // Writing one key sets it and leaves the others as they read before.
    FUZZ_CHECK(IniFile::WriteString(g_path, "Setup", "host", "pop.example.jp"));
    FUZZ_CHECK(IniFile::ReadString(g_path, "setup", "HOST") ==
               std::optional<std::string>("pop.example.jp"));
    FUZZ_CHECK(IniFile::ReadString(g_path, "Setup", "user") == user);
    FUZZ_CHECK(IniFile::ReadString(g_path, "other", "host") == other);
    FUZZ_CHECK(IniFile::ReadInt(g_path, "SETUP", "wsize", 1000) == wSize);
    CheckSettingsBlock();
    return 0;
}
