// Lines through the transport: framing, the server's close, silence and
// overlong lines. Every framing case runs twice: each piece in one write, and one
// byte per write.
#include "transport_fixture.h"

#include <QElapsedTimer>
#include <QTimer>

#include <sys/resource.h>

#include <string>
#include <vector>

namespace {

struct ServerScript {
    const char* rule;
    std::vector<std::string> pieces; // sent in this order
    enum { Silent, Close, Reset } end;
};

std::string ManyLines() {
    std::string lines;
    for (int i = 0; i < 600; ++i)
        lines += "line " + std::to_string(i) + " of the header summary\r\n";
    return lines;
}

std::vector<std::string> SplitAfterLf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
        lines.push_back(text.substr(start, lf + 1 - start));
    return lines;
}

class LinesTest : public TransportTest, public ::testing::WithParamInterface<std::size_t> {
protected:
    // Serves `scripts`, one per connection in order, each piece in writes of the
    // parameter's size (0: the whole piece in one write).
    void ServeScripts(std::vector<ServerScript> scripts) {
        scripts_ = std::move(scripts);
        const std::size_t pieceSize = GetParam();
        Serve([this, pieceSize](LineConnection& connection) {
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
        EXPECT_EQ(FailureOf([&] { transport.ReadLn(); }), "Connection closed by server");
        EXPECT_FALSE(transport.Connected());
        EXPECT_EQ(transport.BufferedBytes(), expect.partial) << "bytes that came are kept";
        std::vector<std::string> events_expected = {"connect"};
        if (!expect.error.empty())
            events_expected.push_back(expect.error);
        events_expected.push_back("disconnect");
        EXPECT_EQ(events, events_expected);
        EXPECT_EQ(FailureOf([&] { transport.ReadLn(); }), "Connection closed by server");
        transport.Disconnect();
    }
}

TEST_P(LinesTest, ALineBeyondTheLimitFails) {
    transport.SetMaxLineLength(1000);
    ServeScripts({
        {"line at the limit", {std::string(999, 'x') + "\r\n"}, ServerScript::Silent},
        {"unterminated line over the limit", {std::string(1001, 'y')}, ServerScript::Silent},
        {"terminated line over the limit", {std::string(1001, 'z') + "\n"}, ServerScript::Silent},
    });
    transport.Connect();
    EXPECT_EQ(transport.ReadLn(), std::string(999, 'x') + "\r\n");
    transport.Disconnect();
    for (int i = 0; i < 2; ++i) {
        transport.Connect();
        EXPECT_EQ(FailureOf([&] { transport.ReadLn(); }), "Reply line too long");
        transport.Disconnect();
    }
}

INSTANTIATE_TEST_SUITE_P(WholeAndByteByByte, LinesTest, ::testing::Values(0u, 1u),
                         [](const auto& info) {
                             return info.param == 0 ? std::string("WholePieces")
                                                    : std::string("OneBytePerWrite");
                         });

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
    EXPECT_LT(cpuUsed, 100000) << "the wait must block, not spin";
}

TEST_F(TransportTest, AnEndlessLineIsRefusedAndNotBufferedWithoutBound) {
    Serve([](LineConnection& connection) {
        connection.Send(std::string(4 << 20, 'q'));
        connection.StaySilent();
    });
    transport.Connect();
    EXPECT_EQ(FailureOf([&] { transport.ReadLn(); }), "Reply line too long");
    const std::size_t bound = TSocketTransport::kDefaultMaxLineLength + 16383;
    EXPECT_LE(transport.Buffered(), bound);
    // Events keep being served (the next wait of the program) while the server
    // still pushes bytes; the buffer must not grow.
    QTimer reference;
    int ticks = 0;
    QObject::connect(&reference, &QTimer::timeout, [&] { ++ticks; });
    reference.start(10);
    ASSERT_TRUE(WaitUntil([&] { return ticks >= 10; }));
    EXPECT_LE(transport.Buffered(), bound);
}

} // namespace
