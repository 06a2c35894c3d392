// The transport's line splitting fed by a byte stream that arrives in pieces of any
// size, with lines taken in between as a reader would: nothing is lost, duplicated
// or reordered, and every line ends at its first LF.
#include "net/receive_buffer.h"

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_check.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void CheckState(const TReceiveBuffer& buffer) {
    const std::string contents = buffer.Contents();
    FUZZ_CHECK(contents.size() == buffer.Size());
    FUZZ_CHECK(buffer.Empty() == contents.empty());
    const std::size_t lf = contents.find('\n');
    const std::size_t lastLf = contents.rfind('\n');
    const auto first = buffer.FirstLineLength();
    if (lf == std::string::npos) {
        FUZZ_CHECK(!first);
        FUZZ_CHECK(buffer.UnterminatedTail() == contents.size());
    } else {
        FUZZ_CHECK(first && *first == lf + 1);
        FUZZ_CHECK(buffer.UnterminatedTail() == contents.size() - lastLf - 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    TReceiveBuffer buffer;
    std::string sent;  // every byte appended, in order
    std::string taken; // every line taken, in order, plus what was cleared
    while (input.remaining_bytes() > 0) {
        const std::uint8_t step = input.ConsumeIntegral<std::uint8_t>();
        if (step == 0xFF) {
            // A fresh connection drops whatever was buffered.
            taken += buffer.Contents();
            buffer.Clear();
            CheckState(buffer);
            continue;
        }
        // A piece of the stream, then as many lines as the high bits of the step say.
        const std::size_t length = input.ConsumeIntegralInRange<std::size_t>(0, 4096);
        const std::string piece = input.ConsumeBytesAsString(length);
        buffer.Append(piece.data(), piece.size());
        sent += piece;
        CheckState(buffer);
        for (int lines = step >> 4; lines > 0 && buffer.FirstLineLength(); --lines) {
            const std::size_t expected = *buffer.FirstLineLength();
            const std::string line = buffer.TakeLine();
            FUZZ_CHECK(line.size() == expected);
            FUZZ_CHECK(line.back() == '\n');
            FUZZ_CHECK(std::memchr(line.data(), '\n', line.size() - 1) == nullptr);
            taken += line;
            CheckState(buffer);
        }
    }
    FUZZ_CHECK(taken + buffer.Contents() == sent);
    return 0;
}
