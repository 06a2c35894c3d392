#pragma once

#include <string>
#include <string_view>

// The reversible scramble that keeps the password out of plain sight in the
// settings file: each byte becomes two symbols of "ngxwrbpjvm71%&*!>8d", the
// byte divided by 19 and the remainder.
std::string EncodePassword(std::string_view plain);

// Returns 0 when every pair decoded, -1 at the first symbol outside the alphabet;
// `out` then holds the bytes decoded before it. A text of odd length fails at its
// last pair.
int DecodePassword(std::string_view scrambled, std::string& out);
