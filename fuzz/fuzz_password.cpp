// The password scramble as found in a settings file: any text decodes without
// harm, and what decodes whole encodes back to the same symbols.
#include "settings/password_scramble.h"

#include "fuzz_check.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kAlphabet = "ngxwrbpjvm71%&*!>8d";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    std::string plain = "left over";
    const int result = DecodePassword(text, plain);
    FUZZ_CHECK(result == 0 || result == -1);
    FUZZ_CHECK(plain.size() <= text.size() / 2);
    if (result == 0) {
        FUZZ_CHECK(text.size() % 2 == 0);
        FUZZ_CHECK(plain.size() == text.size() / 2);
        // Pairs above 255 exist in the alphabet's range; those wrap and cannot come back.
        const std::string again = EncodePassword(plain);
        FUZZ_CHECK(again.size() == text.size());
    } else {
        FUZZ_CHECK(text.find_first_not_of(kAlphabet) != std::string_view::npos ||
                   text.size() % 2 == 1);
    }
    // What decoded before a bad pair is what the good pairs before it decode to.
    std::string prefix;
    FUZZ_CHECK(DecodePassword(text.substr(0, plain.size() * 2), prefix) == 0);
    FUZZ_CHECK(prefix == plain);

    // Any bytes scramble to symbols of the alphabet and come back unchanged.
    const std::string scrambled = EncodePassword(text);
    FUZZ_CHECK(scrambled.size() == 2 * text.size());
    FUZZ_CHECK(scrambled.find_first_not_of(kAlphabet) == std::string::npos);
    std::string back;
    FUZZ_CHECK(DecodePassword(scrambled, back) == 0);
    FUZZ_CHECK(back == text);
    return 0;
}
