#pragma once

#include "settings/setup_data.h"

#include <string>

// Reading and writing section "Setup" by the table of its keys (setup_data.h).

// The window's place and size, each edge kept on a screen of this size.
WindowGeometry ReadWindowGeometry(const std::string& iniPath, int screenWidth, int screenHeight);

// Reads every key of the settings block into `data`; iniPath is taken from `data`. Texts
// are cut to their widths, integers held to their bounds, missing keys take their
// defaults. With passStore on, the file's pass is not taken: the keyring holds the
// password (keyring_password.h).
void ReadSettings(SetupData& data);

// Whether the setup dialog has ever saved into the file: it holds one of the keys the
// dialog writes. A file that only holds the window's place counts as new.
bool SetupSaved(const std::string& iniPath);

// What the setup dialog saves: the keys it edits, in the table's order, in one replacement
// of the file, after which only its owner may read it, since it holds the password.
// With passStore on, pass is written empty: the password stays out of the file.
// Returns false, with errno telling why, when the save could not be made; the file is
// then as it was.
bool WriteSetup(const SetupData& data);

// The main window's normal place and size at close, and the column widths the user
// set (none: no key), in one replacement of the file.
// Returns false (errno set) when it could not be made; the file is then as it was.
bool WriteWindowGeometry(const std::string& iniPath, const WindowGeometry& geometry);
