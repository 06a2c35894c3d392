/*
 * Turns each byte of a password into two symbols of a 19-symbol alphabet, the byte's quotient and
 * remainder by 19, and turns pairs back into bytes.
 */
#include "settings/password_scramble.h"

namespace {

constexpr std::string_view kAlphabet = "ngxwrbpjvm71%&*!>8d";

int SymbolValue(char symbol) {
    const std::size_t at = kAlphabet.find(symbol);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

} // namespace

std::string EncodePassword(std::string_view plain) {
    std::string out;
    out.reserve(plain.size() * 2);
    for (char c : plain) {
        const unsigned v = static_cast<unsigned char>(c);
        // Byte 200 gives 200 / 19 = 10 and 200 % 19 = 10, the symbol at index 10 twice; byte 255
        // gives 13 and 8, so the first symbol never passes index 13.
        out += kAlphabet[v / 19];
        out += kAlphabet[v % 19];
    }
    return out;
}

int DecodePassword(std::string_view scrambled, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < scrambled.size(); i += 2) {
        // An odd length pairs the last symbol with the end of the text, which is no symbol.
        const int high = SymbolValue(scrambled[i]);
        const int low = i + 1 < scrambled.size() ? SymbolValue(scrambled[i + 1]) : -1;
        if (high < 0 || low < 0)
            return -1;
        out += static_cast<char>((19 * high + low) & 0xFF);
    }
    return 0;
}
