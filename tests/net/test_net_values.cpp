// Socket error texts, the errno mapping, reply fields and the receive buffer's
// line cutting: values without a socket.
#include "net/extract_field.h"
#include "net/receive_buffer.h"
#include "net/socket_error_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// LookupErrorText gives "code:text" for a code it knows, an empty string for 0, and "Unknown Error
// No. N" for any other code.
TEST(LookupErrorText, GivesCodeColonTextOrUnknown) {
    struct Case {
        std::uint16_t code;
        const char* text;
    };
    const Case cases[] = {
        {0, ""},
        {10060, "10060:Connection timed out"},
        {10061, "10061:Connection refused"},
        {10004, "10004:Interrupted system call"},
        {10047, "10047:Address family not supported by protocol family"},
        {10059, "10059:Too many references, can't splice"},
        {10093, "10093:Successful WSAStartup not yet performed"},
        {11003, "11003:Non-Recoverable error: FORMERR, REFUSED, NOTIMP"},
        {11004, "11004:Valid name, no data record of requested type"},
        {42, "Unknown Error No. 42"},
        {10072, "Unknown Error No. 10072"},
        {65535, "Unknown Error No. 65535"},
    };
    // The code is added to the failure message, because the table has no rule names.
    for (const Case& c : cases)
        EXPECT_EQ(LookupErrorText(c.code), c.text) << "code " << c.code;
}

// Counts the codes that do not start with "Unknown": 6 single codes, then 10035 through 10071 (37
// codes), then 7 more, which makes 50.
TEST(LookupErrorText, KnowsAllFiftyCodes) {
    std::vector<int> known;
    // The scan starts at 1 because code 0 gives an empty string, which has no "Unknown" prefix and
    // would be counted as known.
    for (int code = 1; code <= 65535; ++code) {
        if (LookupErrorText(static_cast<std::uint16_t>(code)).rfind("Unknown", 0) != 0)
            known.push_back(code);
    }
    std::vector<int> expected;
    for (int code : {10004, 10009, 10013, 10014, 10022, 10024})
        expected.push_back(code);
    for (int code = 10035; code <= 10071; ++code)
        expected.push_back(code);
    for (int code : {10091, 10092, 10093, 11001, 11002, 11003, 11004})
        expected.push_back(code);
    EXPECT_EQ(known, expected);
}

// Errno values that the table knows become the program's 100xx codes, 0 stays 0, and an unmapped
// errno such as ENOMEM passes through unchanged.
TEST(WinsockErrorCode, MapsSocketErrnosOntoTheProgramsCodes) {
    const std::pair<int, std::uint16_t> cases[] = {
        {ECONNREFUSED, 10061}, {ETIMEDOUT, 10060},     {ECONNRESET, 10054},
        {EWOULDBLOCK, 10035},  {EINPROGRESS, 10036},   {EALREADY, 10037},
        {ENOTCONN, 10057},     {EPIPE, 10058},         {EHOSTUNREACH, 10065},
        {ENETUNREACH, 10051},  {EADDRINUSE, 10048},    {EMFILE, 10024},
        {ECONNABORTED, 10053}, {EADDRNOTAVAIL, 10049}, {0, 0},
        {ENOMEM, ENOMEM},
    };
    // Structured bindings take each errno and its expected code from the pair.
    for (const auto& [error, code] : cases)
        EXPECT_EQ(WinsockErrorCode(error), code) << "errno " << error;
}

// ExtractField counts fields from 1, so n of 0 or less, or past the last field, gives an empty
// field. Two delimiters next to each other make an empty field: "a  b" splits into "a", "", "b".
// The last field keeps the line end.
TEST(ExtractField, SplitsAtTheDelimiterKeepingTheLineEnd) {
    struct Case {
        std::string text;
        char delimiter;
        int n;
        std::string field;
    };
    const Case cases[] = {
        {"+OK 2 320\r\n", ' ', 1, "+OK"},
        {"+OK 2 320\r\n", ' ', 2, "2"},
        {"+OK 2 320\r\n", ' ', 3, "320\r\n"},
        {"+OK 2 320\r\n", ' ', 4, ""},
        {"+OK 2 320\r\n", ' ', 0, ""},
        {"+OK 2 320\r\n", ' ', -1, ""},
        {"", ' ', 1, ""},
        {"whole", ' ', 1, "whole"},
        {"whole", ' ', 2, ""},
        {"a  b", ' ', 2, ""},
        {"a  b", ' ', 3, "b"},
        {" lead", ' ', 1, ""},
        {" lead", ' ', 2, "lead"},
        {"a,b,c", ',', 3, "c"},
    };
    // The text and the field number are added so that a failing case can be found among the
    // fourteen.
    for (const Case& c : cases)
        EXPECT_EQ(ExtractField(c.text, c.delimiter, c.n), c.field)
            << "'" << c.text << "' field " << c.n;
}

// A line ends at LF and keeps any CR before it. UnterminatedTail counts the bytes after the last
// LF: 8 for "+OK one\r", then 4 for "rest" once the LF arrives.
TEST(ReceiveBuffer, CutsLinesAtLfAcrossPiecesAndKeepsTheRest) {
    TReceiveBuffer buffer;
    EXPECT_FALSE(buffer.FirstLineLength());
    buffer.Append("+OK one\r", 8);
    EXPECT_FALSE(buffer.FirstLineLength());
    EXPECT_EQ(buffer.UnterminatedTail(), 8u);
    buffer.Append("\n+OK two\nrest", 13);
    EXPECT_EQ(buffer.UnterminatedTail(), 4u);
    EXPECT_EQ(buffer.TakeLine(), "+OK one\r\n");
    EXPECT_EQ(buffer.TakeLine(), "+OK two\n");
    EXPECT_FALSE(buffer.FirstLineLength());
    EXPECT_EQ(buffer.Contents(), "rest");
    buffer.Clear();
    EXPECT_TRUE(buffer.Empty());
    EXPECT_EQ(buffer.UnterminatedTail(), 0u);
}

// 3000 lines are fed in 777-byte pieces, so most pieces cut a line in two, and lines are taken
// only after every third piece.
TEST(ReceiveBuffer, ManyLinesTakenWhileMoreArriveStayInOrder) {
    TReceiveBuffer buffer;
    std::string stream;
    for (int i = 0; i < 3000; ++i)
        stream += "line " + std::to_string(i) + "\r\n";
    std::vector<std::string> taken;
    // substr clamps the count at the end of the stream, so the last piece is shorter.
    for (std::size_t offset = 0; offset < stream.size(); offset += 777) {
        const std::string piece = stream.substr(offset, 777);
        buffer.Append(piece.data(), piece.size());
        // Taking lines only now and then leaves complete lines waiting behind a partial one, which
        // checks that Append keeps them in order.
        if ((offset / 777) % 3 == 0) {
            while (buffer.FirstLineLength())
                taken.push_back(buffer.TakeLine());
        }
    }
    while (buffer.FirstLineLength())
        taken.push_back(buffer.TakeLine());
    ASSERT_EQ(taken.size(), 3000u);
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(taken[static_cast<std::size_t>(i)], "line " + std::to_string(i) + "\r\n");
    EXPECT_TRUE(buffer.Empty());
}

// With a limit of 4, a longer line keeps its first 4 bytes and its ending. The ending is CR LF
// only when the CR stands right before the LF, so "abcd\rx\n" gives "abcd\n".
TEST(ReceiveBuffer, LinesBeyondTheLimitKeepTheirStartAndTheirEnd) {
    struct Case {
        const char* rule;
        std::string stream;
        std::vector<std::string> lines;
        std::string rest; // the kept part of a line still waiting for its end
    };
    const Case cases[] = {
        {"a line at the limit is whole", "abcd\r\n", {"abcd\r\n"}, ""},
        {"one byte over: cut, CR LF kept", "abcde\r\n", {"abcd\r\n"}, ""},
        {"LF alone stays LF alone", "abcdefgh\n", {"abcd\n"}, ""},
        {"a CR only counts right before the LF", "abcd\rx\n", {"abcd\n"}, ""},
        {"a CR inside the dropped part is dropped", "abcdx\ry\r\n", {"abcd\r\n"}, ""},
        {"the next line is untouched", "abcdefg\r\nok\r\n", {"abcd\r\n", "ok\r\n"}, ""},
        {"an unfinished line keeps only the limit", "ok\nabcdefgh", {"ok\n"}, "abcd"},
        {"empty lines", "\r\n\n", {"\r\n", "\n"}, ""},
    };
    for (const Case& c : cases) {
        // Each stream is fed whole and then byte by byte, so the cut must not depend on where
        // pieces split.
        for (std::size_t piece : {c.stream.size(), std::size_t{1}}) {
            SCOPED_TRACE(std::string(c.rule) + (piece == 1 ? ", byte by byte" : ", whole"));
            TReceiveBuffer buffer;
            buffer.SetLineLimit(4);
            for (std::size_t offset = 0; offset < c.stream.size(); offset += piece) {
                const std::string part = c.stream.substr(offset, piece);
                buffer.Append(part.data(), part.size());
                // Dropped bytes are never stored, so the waiting tail never grows beyond the
                // limit.
                EXPECT_LE(buffer.UnterminatedTail(), 4u);
            }
            std::vector<std::string> lines;
            while (buffer.FirstLineLength())
                lines.push_back(buffer.TakeLine());
            EXPECT_EQ(lines, c.lines);
            EXPECT_EQ(buffer.Contents(), c.rest);
        }
    }
    // A fresh connection does not go on dropping the line the last one cut.
    TReceiveBuffer buffer;
    buffer.SetLineLimit(4);
    buffer.Append("abcdefgh", 8);
    buffer.Clear();
    buffer.Append("xy\r\n", 4);
    EXPECT_EQ(buffer.TakeLine(), "xy\r\n");
}

} // namespace
