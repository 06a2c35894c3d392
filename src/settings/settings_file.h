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

// Writes one integer with "%d".
void WriteIntSetting(const std::string& iniPath, const std::string& section, const std::string& key,
                     std::int32_t value);

// Writes one text value.
void WriteTextSetting(const std::string& iniPath, const std::string& section,
                      const std::string& key, const std::string& value);
