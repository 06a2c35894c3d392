// The header lines of one message as a server sent them: the hand-over to the
// field scan, the scan for From and Subject, and the conversion of both values into
// the areas the mail list takes them from.
#include "mail/header_fields.h"
#include "mail/jpconv.h"

#include "fuzz_check.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The summary's lines: the input cut at LF, each without its line end.
std::vector<std::string> SummaryLines(const char* data, std::size_t size) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < size) {
        const void* lf = std::memchr(data + start, '\n', size - start);
        const std::size_t end =
            lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : size;
        std::size_t text_end = end;
        if (text_end > start && data[text_end - 1] == '\r')
            --text_end;
        lines.emplace_back(data + start, text_end - start);
        start = end + 1;
    }
    return lines;
}

// Converts into an area of exactly 512 bytes, as the check run does.
void CheckConversion(const std::string& value) {
    constexpr std::size_t kArea = 512;
    auto area = std::make_unique<char[]>(kArea);
    ConvertToShiftJis(area.get(), kArea, value.c_str());
    FUZZ_CHECK(std::memchr(area.get(), '\0', kArea) != nullptr);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetConverterOption("sm");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> header = SummaryLines(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = HandOverHeaderLines(header);
    FUZZ_CHECK(lines.size() == header.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        FUZZ_CHECK(lines[i].size() <= kHandedOverLineBytes);
        FUZZ_CHECK(lines[i].find('\0') == std::string::npos);
        FUZZ_CHECK(header[i].compare(0, lines[i].size(), lines[i]) == 0);
    }

    std::string sender = "unchanged";
    std::string subject = "unchanged";
    const int result = ExtractHeaderFields(lines, sender, subject);
    FUZZ_CHECK(result == 1 || result == -1);
    // Both values are made of bytes of the handed-over lines, so neither can be
    // longer than all of them together.
    std::size_t total = 0;
    for (const std::string& line : lines)
        total += line.size();
    FUZZ_CHECK(sender == "unchanged" || sender.size() <= total);
    FUZZ_CHECK(subject == "unchanged" || subject.size() <= total);

    CheckConversion(sender);
    CheckConversion(subject);
    return 0;
}
