#pragma once

#include "settings/setup_data.h"

#include <cstdint>
#include <string>

// The keys of section "Setup" and who reads them, in one place.

struct WindowGeometry {
    int x = 5;
    int y = 5;
    int w = 350;
    int h = 280;
};

// Reads x, y, w, h (section written "setup") with their defaults, x and y bounded by
// the screen: below 0 gives 5, above the screen size less 20 gives that.
WindowGeometry ReadWindowGeometry(const std::string& iniPath, int screenWidth, int screenHeight);

// Reads host, user, mail, wAdrs, wSize, ask, pass (decoded), port, tls, cafile, in that order,
// into `data`; iniPath is taken from `data`. Texts are cut to their widths.
void ReadSettings(SetupData& data);

// What the setup dialog saves, under "Setup" in this order: host, user, pass
// (scrambled), mail, wAdrs, wSize, ask, port, tls. One replacement of the file, after
// which only its owner may read it, since it holds the password. Returns false, with
// errno telling why, when the save could not be made; the file is then as it was.
bool WriteSetup(const SetupData& data);

// The main window's normal place and size at close: x, y, w, h under "Setup" in one
// replacement of the file. Returns false (errno set) when it could not be made; the
// file is then as it was.
bool WriteWindowGeometry(const std::string& iniPath, const WindowGeometry& geometry);

// Writes one integer with "%d".
void WriteIntSetting(const std::string& iniPath, const std::string& section, const std::string& key,
                     std::int32_t value);

// Writes one text value.
void WriteTextSetting(const std::string& iniPath, const std::string& section,
                      const std::string& key, const std::string& value);
