// The Japanese header converter on any bytes: encoded words of every kind, raw
// codes, broken escapes, into areas of every size.
#include "mail/jpconv.h"
#include "platform/text_util.h"

#include "fuzz_check.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace {

// The text must be whole Shift_JIS characters: no lead byte left at the end.
bool EndsOnCharacter(const char* text, std::size_t length) {
    std::size_t i = 0;
    while (i < length)
        i += IsSjisLeadByte(static_cast<unsigned char>(text[i])) ? 2 : 1;
    return i == length;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    // First byte: the options (MIME decoding on or off); second: the area size.
    SetConverterOption(data[0] & 1 ? "sm" : "s");
    const std::size_t areaSize = (data[1] & 0x80) ? 512 : data[1];
    const std::string source(reinterpret_cast<const char*>(data + 2), size - 2);

    // An area of exactly its size, so a write past it is caught.
    auto area = std::make_unique<char[]>(areaSize == 0 ? 1 : areaSize);
    area[0] = 'x';
    ConvertToShiftJis(area.get(), areaSize, source.c_str());
    if (areaSize == 0) {
        FUZZ_CHECK(area[0] == 'x');
    } else {
        const void* zero = std::memchr(area.get(), '\0', areaSize);
        FUZZ_CHECK(zero != nullptr);
        const std::size_t length =
            static_cast<std::size_t>(static_cast<const char*>(zero) - area.get());
        FUZZ_CHECK(EndsOnCharacter(area.get(), length));
    }

    const std::string converted = ConvertToShiftJis(source);
    FUZZ_CHECK(converted.size() <= 511);
    FUZZ_CHECK(converted.find('\0') == std::string::npos);
    FUZZ_CHECK(EndsOnCharacter(converted.data(), converted.size()));
    // A bigger area never holds less than a smaller one's text.
    if (areaSize > 0 && areaSize <= 512) {
        FUZZ_CHECK(converted.compare(0, std::strlen(area.get()), area.get()) == 0);
    }
    // The converter stops reading where nothing more can change what is shown: the
    // area holds the beginning of the whole conversion.
    const std::string whole = ConvertToShiftJis(source, std::numeric_limits<std::size_t>::max());
    FUZZ_CHECK(converted == CutSjis(whole, 511));
    return 0;
}
