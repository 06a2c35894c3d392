// The transport's extras: free-text writing, which the program does not use (its
// commands go through Transaction), against a scripted server on 127.0.0.1.
#include "transport_fixture.h"

#include <functional>
#include <string>

namespace {

TEST_F(TransportTest, WriteSendsUpToTheFirstZeroAndAt16385Bytes) {
    Serve([](LineConnection& connection) { connection.WaitForPeerEnd(); });
    struct Case {
        const char* rule;
        std::function<void(TTextTransport&)> write;
        std::string sent;
    };
    const Case cases[] = {
        {"a line", [](auto& t) { t.Writeln("NOOP"); }, "NOOP\r\n"},
        {"a zero ends the text", [](auto& t) { t.Write(std::string("USER a\0b\r\n", 10)); },
         "USER a"},
        {"20000 bytes send 16385", [](auto& t) { t.Write(std::string(20000, 'w')); },
         std::string(16385, 'w')},
        {"16384 bytes and a line end lose the LF",
         [](auto& t) { t.Writeln(std::string(16384, 'l')); }, std::string(16384, 'l') + "\r"},
        {"an empty text sends nothing", [](auto& t) { t.Write(""); }, ""},
    };
    transport.Connect();
    std::string expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        c.write(transport);
        transport.Write("|"); // each write's bytes end where the next begin
        expected += c.sent + "|";
        EXPECT_TRUE(WaitUntil([&] { return server->Received(0).size() >= expected.size(); }));
        EXPECT_EQ(server->Received(0), expected);
    }
}

} // namespace
