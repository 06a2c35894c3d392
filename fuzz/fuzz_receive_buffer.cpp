// The transport's line splitting fed by a byte stream that arrives in pieces of any
// size, with lines taken in between as a reader would: nothing is lost, duplicated
// or reordered, every line ends at its first LF, and with a line limit every line
// is the stream's line cut by the rule, however the pieces fell.
#include "net/receive_buffer.h"

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_check.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The cut rule on a whole stream: a line whose text (CR LF or LF not counted) is
// longer than the limit keeps its first `limit` bytes and its line end; an
// unfinished last line keeps its first `limit` bytes.
std::string Cut(const std::string& stream, std::size_t limit) {
    if (limit == 0)
        return stream;
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t lf = stream.find('\n', start);
        if (lf == std::string::npos) {
            out += stream.substr(start, limit);
            return out;
        }
        const bool cr = lf > start && stream[lf - 1] == '\r';
        const std::size_t text = lf - start - (cr ? 1 : 0);
        if (text <= limit)
            out += stream.substr(start, lf + 1 - start);
        else
            out += stream.substr(start, limit) + (cr ? "\r\n" : "\n");
        start = lf + 1;
    }
}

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
    if (buffer.LineLimit() > 0)
        FUZZ_CHECK(buffer.UnterminatedTail() <= buffer.LineLimit());
    FUZZ_CHECK(buffer.Peak() >= buffer.Size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    TReceiveBuffer buffer;
    // Mostly a small limit, so that cutting happens often; sometimes none.
    const std::uint8_t limitByte = input.ConsumeIntegral<std::uint8_t>();
    const std::size_t limit = limitByte < 192 ? 1 + limitByte % 64 : 0;
    buffer.SetLineLimit(limit);
    std::string sent;  // every byte appended since the last clear, in order
    std::string taken; // every line taken since then, in order
    while (input.remaining_bytes() > 0) {
        const std::uint8_t step = input.ConsumeIntegral<std::uint8_t>();
        if (step == 0xFF) {
            // A fresh connection drops whatever was buffered.
            FUZZ_CHECK(taken + buffer.Contents() == Cut(sent, limit));
            buffer.Clear();
            sent.clear();
            taken.clear();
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
            if (limit > 0)
                FUZZ_CHECK(line.size() <= limit + 2);
            taken += line;
            CheckState(buffer);
        }
    }
    FUZZ_CHECK(taken + buffer.Contents() == Cut(sent, limit));
    return 0;
}
