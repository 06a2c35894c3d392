// Lines through the transport: framing, the server's close, silence and
// over-long lines, which are cut and read past. Every framing case runs twice:
// each piece in one write, and one byte per write.
#include "transport_fixture.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

// Tells one connection what to send: the pieces in order, then how it ends. Silent keeps the
// socket open, Close ends it in an orderly way, and Reset aborts it.
struct ServerScript {
    const char* rule;
    std::vector<std::string> pieces; // sent in this order
    enum { Silent, Close, Reset } end;
};

// 600 lines of about 32 bytes, near 19 KB, so lines cross the boundaries of the transport's
// receive pieces.
std::string ManyLines() {
    std::string lines;
    for (int i = 0; i < 600; ++i)
        lines += "line " + std::to_string(i) + " of the header summary\r\n";
    return lines;
}

// Cuts text after each LF and keeps the LF, so "a\rb\r\n" stays one line; bytes after the last LF
// are dropped, which matches what ReadLn can return whole.
std::vector<std::string> SplitAfterLf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
        lines.push_back(text.substr(start, lf + 1 - start));
    return lines;
}

// The parameter is the server's write size: 0 sends each piece in one write, 1 sends one byte per
// write.
class LinesTest : public TransportTest, public ::testing::WithParamInterface<std::size_t> {
protected:
    // Serves `scripts`, one per connection in order, each piece in writes of the
    // parameter's size (0: the whole piece in one write).
    void ServeScripts(std::vector<ServerScript> scripts) {
        // Kept in a member because the serving lambda reads it from the server's side for every
        // connection.
        scripts_ = std::move(scripts);
        const std::size_t pieceSize = GetParam();
        Serve([this, pieceSize](LineConnection& connection) {
            // Each new connection takes the script at its own number, so the n-th Connect of a
            // test meets the n-th script.
            const ServerScript& script = scripts_[static_cast<std::size_t>(connection.Number())];
            for (const std::string& piece : script.pieces)
                connection.Send(piece, pieceSize);
            if (script.end == ServerScript::Close)
                connection.Close();
            else if (script.end == ServerScript::Reset)
                connection.Reset();
            else
                connection.StaySilent();
        });
    }
    std::vector<ServerScript> scripts_;
};

TEST_P(LinesTest, EachLineComesOutWholeWithItsLineEnd) {
    // Built with an explicit length because of the NUL byte; it holds high bytes and a lone CR
    // before the closing CRLF, all of which must stay in the line.
    const std::string binary = std::string("bin\0\x01\x7f\x80\x81\xfe\xff\r", 12) + "\r\n";
    const std::vector<ServerScript> scripts = {
        {"two lines in one piece", {"+OK one\r\n+OK two\r\n"}, ServerScript::Silent},
        {"CR and LF in separate pieces", {"+OK split\r", "\n"}, ServerScript::Silent},
        {"LF-only lines end in LF alone", {"+OK a\n+OK b\n"}, ServerScript::Silent},
        {"a CR inside a line stays in it", {"a\rb\r\n"}, ServerScript::Silent},
        {"empty lines and the final dot", {"\r\n", ".\r\n"}, ServerScript::Silent},
        {"any byte but LF belongs to the line", {binary}, ServerScript::Silent},
        {"lines spanning several receive pieces", {ManyLines()}, ServerScript::Silent},
    };
    ServeScripts(scripts);
    for (const ServerScript& script : scripts) {
        SCOPED_TRACE(script.rule);
        std::string sent;
        for (const std::string& piece : script.pieces)
            sent += piece;
        transport.Connect();
        for (const std::string& line : SplitAfterLf(sent))
            ASSERT_EQ(transport.ReadLn(), line);
        EXPECT_EQ(transport.Buffered(), 0u);
        // Disconnecting lets the next Connect open a new connection, which is served the next
        // script.
        transport.Disconnect();
    }
}

TEST_P(LinesTest, ServerCloseReturnsWholeLinesThenFails) {
    ServeScripts({
        {"close right after the last line", {"+OK bye\r\n"}, ServerScript::Close},
        {"close mid-line", {"+OK one\r\n+OK par"}, ServerScript::Close},
        {"reset mid-line", {"+OK one\r\n+OK par"}, ServerScript::Reset},
        {"close before any byte", {}, ServerScript::Close},
    });
    // From here on, the transport's connect, error and disconnect notices are collected as strings
    // in events.
    RecordEvents();
    struct Expect {
        std::vector<std::string> lines;
        std::string partial;
        std::string error; // the socket error reported before the close, if any
    };
    const Expect expected[] = {
        {{"+OK bye\r\n"}, "", ""},
        {{"+OK one\r\n"}, "+OK par", ""},
        {{"+OK one\r\n"}, "+OK par", "error 10054:Connection reset by peer"},
        {{}, "", ""},
    };
    for (const Expect& expect : expected) {
        SCOPED_TRACE(&expect - expected);
        events.clear();
        transport.ClearReceived();
        transport.Connect();
        for (const std::string& line : expect.lines)
            ASSERT_EQ(transport.ReadLn(), line);
        // Only whole lines are returned; the read that meets the close fails instead of returning
        // the partial tail.
        EXPECT_EQ(FailureOf([&] { transport.ReadLn(); }), "Connection closed by server");
        EXPECT_FALSE(transport.Connected());
        // A partial line is not discarded on close: "+OK par" stays in the buffer.
        EXPECT_EQ(transport.BufferedBytes(), expect.partial) << "bytes that came are kept";
        std::vector<std::string> events_expected = {"connect"};
        if (!expect.error.empty())
            events_expected.push_back(expect.error);
        events_expected.push_back("disconnect");
        EXPECT_EQ(events, events_expected);
        // A further read fails the same way instead of blocking or reporting a different error.
        EXPECT_EQ(FailureOf([&] { transport.ReadLn(); }), "Connection closed by server");
        transport.Disconnect();
    }
}

TEST_P(LinesTest, ALineBeyondTheLimitKeepsItsStartAndItsEnd) {
    // Lines longer than 1000 bytes are cut to their first 1000 bytes; the rest is read and dropped
    // up to the LF, and the line's own ending is kept.
    transport.SetMaxLineLength(1000);
    const std::string x(1000, 'x');
    const std::vector<std::pair<std::string, std::string>> lines = {
        // sent, returned
        {x + "\r\n", x + "\r\n"},
        {x + "y\r\n", x + "\r\n"},
        {x + std::string(5000, 'z') + "\n", x + "\n"},
        {x + "\rbbb\r\n", x + "\r\n"},
        {x + "\r\rX\n", x + "\n"},
        {"+OK next\r\n", "+OK next\r\n"},
    };
    std::string stream;
    for (const auto& line : lines)
        stream += line.first;
    ServeScripts({{"over-long lines then a short one", {stream}, ServerScript::Silent}});
    transport.Connect();
    for (const auto& line : lines)
        ASSERT_EQ(transport.ReadLn(), line.second);
    EXPECT_EQ(transport.Buffered(), 0u);
    // The peak stays within limit plus line end, read-ahead and one further chunk, so the 5000
    // dropped z's are never held at once.
    EXPECT_LE(transport.PeakBuffered(), 1000 + 2 + TSocketTransport::kReadAhead + 16383);
}

// Every TEST_P above runs twice, with parameter 0 named WholePieces and 1 named OneBytePerWrite.
INSTANTIATE_TEST_SUITE_P(WholeAndByteByByte, LinesTest, ::testing::Values(0u, 1u),
                         [](const auto& info) {
                             return info.param == 0 ? std::string("WholePieces")
                                                    : std::string("OneBytePerWrite");
                         });

// User plus system processor time of the calling thread in microseconds; RUSAGE_THREAD is
// Linux-only.
std::int64_t ThreadCpuMicroseconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return std::int64_t{usage.ru_utime.tv_sec + usage.ru_stime.tv_sec} * 1000000 +
           usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
}

TEST_F(TransportTest, ASilentServerEndsTheReadAfterTheLimitWithoutBurningCpu) {
    Serve([](LineConnection& connection) {
        connection.Send("+OK hello\r\n");
        connection.StaySilent();
    });
    transport.SetReadTimeout(400);
    transport.Connect();
    EXPECT_EQ(transport.ReadLn(), "+OK hello\r\n");
    QElapsedTimer clock;
    clock.start();
    const std::int64_t cpuBefore = ThreadCpuMicroseconds();
    EXPECT_EQ(FailureOf([&] { transport.ReadLn(); }), "Socket readln timed out");
    const std::int64_t cpuUsed = ThreadCpuMicroseconds() - cpuBefore;
    EXPECT_GE(clock.elapsed(), 400);
    // Under 0.1 s of processor time across a 400 ms wait shows the read sleeps instead of polling.
    EXPECT_LT(cpuUsed, 100000) << "the wait must block, not spin";
}

// What may wait in the receive buffer at once with the default line limit.
constexpr std::size_t kBufferBound =
    TSocketTransport::kDefaultMaxLineLength + 2 + TSocketTransport::kReadAhead + 16383;

TEST_F(TransportTest, AnEndlessLineIsDroppedAsItComesUntilTheDeadline) {
    // The script outlives this body until the fixture stops the server.
    auto sent = std::make_shared<std::atomic<std::size_t>>(0);
    // Sends 64 KiB blocks with no LF until a send fails; the counter is shared and atomic because
    // the script runs on the server's side and outlives the test body.
    Serve([sent](LineConnection& connection) {
        const std::string block(65536, 'q');
        while (connection.Send(block))
            *sent += block.size();
    });
    transport.Connect();
    QElapsedTimer clock;
    clock.start();
    // The deadline is fixed before the read starts, so a line that never ends cannot extend it.
    EXPECT_EQ(FailureOf([&] { transport.ReadLnBefore(QDeadlineTimer(400)); }),
              "Socket readln timed out");
    EXPECT_GE(clock.elapsed(), 400);
    EXPECT_LT(clock.elapsed(), 4000);
    // More than 16 buffer bounds reached the client, so it kept reading and discarding instead of
    // stopping once its buffer filled.
    EXPECT_GT(sent->load(), 16 * kBufferBound) << "read on, not held";
    EXPECT_LE(transport.PeakBuffered(), kBufferBound);
}

TEST_F(TransportTest, ReadingWaitsWhileEnoughIsBufferedAndLosesNothing) {
    // 4 MiB of short lines, then 4 MiB of one line, then a last line.
    std::string stream;
    // Short lines are appended until the stream reaches 4 MiB; their count is kept for the reads
    // at the end.
    for (int i = 0; stream.size() < (4u << 20); ++i)
        stream += "+OK " + std::to_string(i) + "\r\n";
    const std::size_t shortLines =
        static_cast<std::size_t>(std::count(stream.begin(), stream.end(), '\n'));
    stream += std::string(4u << 20, 'w') + "\r\n+OK last\r\n";
    Serve([stream](LineConnection& connection) {
        connection.Send(stream);
        connection.StaySilent();
    });
    transport.Connect();
    EXPECT_EQ(transport.ReadLn(), "+OK 0\r\n");
    // Events keep being served (as in any wait of the program) while lines wait in
    // the buffer: the socket is left alone meanwhile.
    QTimer reference;
    int ticks = 0;
    QObject::connect(&reference, &QTimer::timeout, [&] { ++ticks; });
    // A 5 ms timer ticks 20 times while the first line's followers sit unread, so the event loop
    // runs for about 100 ms during that wait.
    reference.start(5);
    ASSERT_TRUE(WaitUntil([&] { return ticks >= 20; }));
    // Reading stops while the bound is reached, so the buffer does not grow toward the 8 MiB sent.
    EXPECT_LE(transport.Buffered(), kBufferBound);
    for (std::size_t i = 1; i < shortLines; ++i)
        ASSERT_EQ(transport.ReadLn(), "+OK " + std::to_string(i) + "\r\n");
    // The 4 MiB line comes back cut to the default limit, with its CRLF.
    EXPECT_EQ(transport.ReadLn(),
              std::string(TSocketTransport::kDefaultMaxLineLength, 'w') + "\r\n");
    EXPECT_EQ(transport.ReadLn(), "+OK last\r\n");
    EXPECT_LE(transport.PeakBuffered(), kBufferBound);
}

} // namespace
