#pragma once

#include <string>
#include <string_view>

// Removes every byte of value 32 or less from both ends.
std::string Trim(std::string_view text);

// printf-style "%3d": right-aligned in three places, wider numbers take more.
std::string FormatNumber3(int value);
