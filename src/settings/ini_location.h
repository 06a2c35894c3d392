#pragma once

#include <string>
#include <vector>

// Where the settings file lies by default: default.ini in the program's directory,
// or, for an installed copy whose directory is not writable and holds no
// default.ini, $XDG_CONFIG_HOME/postlet/default.ini.
std::string DefaultIniPath();

// What the command line says: "-auto" (exactly) and a settings path (an argument
// that begins with "/"; the last one wins). Every other argument is ignored.
struct CommandLine {
    bool autoMode = false;
    std::string iniPath; // empty: none given
};
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);
