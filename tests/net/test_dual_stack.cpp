// Connections of either family: IPv6 literals, a name of both families tried IPv6
// first with the next address after the attempt delay (RFC 8305), and the one
// time-out for all of a host's addresses.
#include "net/connection.h"
#include "net/failure_cause.h"
#include "net/pop3_client.h"
#include "net/sock_error.h"
#include "platform/exception.h"
#include "platform/sjis_codec.h"
#include "support/line_server.h"
#include "support/pop3_script_server.h"

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// Parses each text into a QHostAddress, keeping the order and any duplicates, so that a case hands
// the code under test exactly the list a resolver would return.
std::vector<QHostAddress> Addresses(const Strings& texts) {
    std::vector<QHostAddress> addresses;
    for (const std::string& text : texts)
        addresses.emplace_back(QString::fromStdString(text));
    return addresses;
}

// Turns addresses back into text with QHostAddress::toString, which writes IPv6 in lowercase
// compressed form, so the expected lists must use that form.
Strings Texts(const std::vector<QHostAddress>& addresses) {
    Strings texts;
    for (const QHostAddress& address : addresses)
        texts.push_back(address.toString().toStdString());
    return texts;
}

// ConnectOrder splits the addresses into IPv6 and IPv4 and then takes one of each in turn,
// starting with IPv6. For example, {v4a, v6a, v4b, v6b} gives IPv6 [v6a, v6b] and IPv4 [v4a, v4b],
// tried as v6a, v4a, v6b, v4b. With three IPv6 addresses and one IPv4 address, the extra IPv6
// addresses come last.
TEST(ConnectOrder, Ipv6FirstThenTheFamiliesInTurns) {
    struct Case {
        const char* rule;
        Strings resolved;
        Strings tried;
    } cases[] = {
        {"IPv4 alone keeps the resolver's order",
         {"192.0.2.2", "192.0.2.1"},
         {"192.0.2.2", "192.0.2.1"}},
        {"IPv6 first even when the resolver gave IPv4 first",
         {"192.0.2.1", "2001:db8::1", "192.0.2.2", "2001:db8::2"},
         {"2001:db8::1", "192.0.2.1", "2001:db8::2", "192.0.2.2"}},
        {"the longer family's rest at the end",
         {"2001:db8::1", "2001:db8::2", "2001:db8::3", "192.0.2.1"},
         {"2001:db8::1", "192.0.2.1", "2001:db8::2", "2001:db8::3"}},
        {"an IPv4 address in IPv6 form is IPv4, and one given twice is tried once",
         {"::ffff:192.0.2.1", "192.0.2.1", "2001:db8::1", "2001:db8::1"},
         {"2001:db8::1", "192.0.2.1"}},
        {"nothing resolved, nothing tried", {}, {}},
    };
    // SCOPED_TRACE adds the case's rule to every failure, so one test can report which of the five
    // rules broke.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(Texts(ConnectOrder(Addresses(c.resolved))), c.tried);
    }
}

// LiteralAddress takes away brackets only when a host has both of them. "[::1" has no closing
// bracket, "::g" has a character that is not hex, and the empty host has nothing to parse, so each
// of these falls back to a name lookup.
TEST(LiteralAddress, AddressesWithAndWithoutBracketsNamesNever) {
    struct Case {
        const char* host;
        const char* address; // nullptr: a name to look up
    } cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"::1", "::1"},
        {"[::1]", "::1"},
        {"[2001:db8::1]", "2001:db8::1"},
        {"2001:DB8:0:0::1", "2001:db8::1"},
        {"mail.example.jp", nullptr},
        {"[mail.example.jp]", nullptr},
        {"::g", nullptr},
        {"[::1", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const std::optional<QHostAddress> address = LiteralAddress(c.host);
        // ASSERT stops the test if the presence is wrong, so the code below never dereferences an
        // empty optional.
        ASSERT_EQ(address.has_value(), c.address != nullptr);
        if (address) {
            EXPECT_EQ(address->toString().toStdString(), c.address);
        }
    }
}

// A listening socket on a loopback address that never answers a connect: its queue of
// connections waiting to be accepted (room for one) is filled by a connection of its
// own, so the kernel drops every further SYN.
class SilentListener {
public:
    // Builds the loopback socket address for the requested family and port. `length` must match
    // that family's structure, or bind and connect reject the address.
    SilentListener(int family, std::uint16_t port) {
        sockaddr_storage address{};
        socklen_t length = 0;
        if (family == AF_INET6) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
            in6->sin6_family = AF_INET6;
            in6->sin6_addr = in6addr_loopback;
            in6->sin6_port = htons(port);
            length = sizeof *in6;
        } else {
            auto* in = reinterpret_cast<sockaddr_in*>(&address);
            in->sin_family = AF_INET;
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            in->sin_port = htons(port);
            length = sizeof *in;
        }
        // SOCK_CLOEXEC keeps the descriptor from passing into any child process started while the
        // test runs.
        listener_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Sets IPV6_V6ONLY so that this socket stays an IPv6-only listener on ::1.
        const int only = 1;
        if (family == AF_INET6)
            ::setsockopt(listener_, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        // If bind or listen fails, for example because the port is taken, the constructor returns
        // with ready_ still false, and the tests skip instead of timing attempts against the wrong
        // socket.
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 0) != 0)
            return;
        // A blocking connect from a second socket takes the one free place in the accept queue, so
        // every later SYN to this address gets no reply at all instead of a refusal.
        filler_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ready_ = ::connect(filler_, reinterpret_cast<sockaddr*>(&address), length) == 0;
    }
    // Closes the filler before the listener and skips any handle that is still -1.
    ~SilentListener() {
        for (int handle : {filler_, listener_}) {
            if (handle >= 0)
                ::close(handle);
        }
    }
    // Copying is not allowed, because two copies would close the same two descriptors.
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    bool Ready() const { return ready_; }

private:
    // The socket that is bound and listening on loopback.
    int listener_ = -1;
    // The connection that fills the listener's queue; its connect succeeding is what sets ready_.
    int filler_ = -1;
    // True only once bind, listen and the filling connect have all succeeded.
    bool ready_ = false;
};

// Each test starts a server of one message on one loopback family and points the client at that
// server's port.
class DualStack : public ::testing::Test {
protected:
    // GTEST_SKIP inside SetUp skips the test body, so none of these tests runs on a machine
    // without ::1.
    void SetUp() override {
        if (!LineServer::Ipv6LoopbackAvailable())
            GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
    }

    // Each call builds a new server with one message, so CheckOnce can expect MessageCount to be
    // 1. The host is not set here, because CheckOnce sets it for each attempt.
    void StartServer(Loopback loopback) {
        Pop3ScriptOptions options;
        options.loopback = loopback;
        server_ = std::make_unique<Pop3ScriptServer>(
            std::vector<Pop3ScriptServer::Message>{Pop3ScriptServer::MakeMessage({"From: a"})},
            options);
        client_.SetPort(server_->Port());
        client_.UserID = "alice";
        client_.Password = "secret";
        // Sets a read timeout of 5000 ms, well above the times measured here, so a stalled read
        // fails the test instead of hanging it.
        client_.SetReadTimeout(5000);
    }

    // The name "both.test" stands for `addresses`, in the resolver's order.
    void NameStandsFor(const Strings& addresses) {
        // The lookup captures the list by value. Any name other than "both.test" resolves to no
        // addresses.
        client_.SetHostLookup([addresses](const std::string& name) {
            return name == "both.test" ? Addresses(addresses) : std::vector<QHostAddress>{};
        });
    }

    // A whole session; its milliseconds from the start of the connect to the log-in.
    qint64 CheckOnce(const std::string& host) {
        client_.SetHost(host);
        QElapsedTimer clock;
        clock.start();
        client_.Connect();
        const qint64 elapsed = clock.elapsed();
        // A count of 1 shows that the log-in and STAT completed on whichever address the client
        // reached.
        EXPECT_EQ(client_.MessageCount, 1);
        client_.Disconnect();
        return elapsed;
    }

    std::unique_ptr<Pop3ScriptServer> server_;
    TPop3Client client_;
};

// Literal, bracketed and named forms must all reach an IPv6-only server, each on a connection of
// its own.
TEST_F(DualStack, AServerOnIpv6AloneIsReachedByAddressAndByName) {
    StartServer(Loopback::Ipv6);
    // The resolver gives IPv4 first; IPv6 is tried first all the same, and IPv4 (no
    // server there) is never needed.
    NameStandsFor({"127.0.0.1", "::1"});
    // The hosts are tried in this order, so the server sees connections 0, 1 and 2 in the order
    // checked below.
    const Strings hosts = {"::1", "[::1]", "both.test"};
    for (const std::string& host : hosts) {
        SCOPED_TRACE(host);
        CheckOnce(host);
    }
    // Each of the three connections must carry the whole session. A connection lost to a failed
    // IPv4 attempt would change the count or a transcript.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(server_->Commands(i), (Strings{"USER alice", "PASS secret", "STAT", "QUIT"}));
}

// Nothing listens on ::1 at the server's port, so the IPv6 attempt is refused at once.
TEST_F(DualStack, AServerOnIpv4AloneIsReachedAtOnceWhenIpv6IsRefused) {
    StartServer(Loopback::Ipv4);
    NameStandsFor({"::1", "127.0.0.1"});
    // ::1 refuses at once: IPv4 follows without waiting out the attempt delay.
    EXPECT_LT(CheckOnce("both.test"), TConnection::kAttemptDelayMs);
    EXPECT_EQ(server_->Commands(0), (Strings{"USER alice", "PASS secret", "STAT", "QUIT"}));
}

// A SilentListener on ::1 at the IPv4 server's port makes the IPv6 attempt hang without any
// refusal. Only the attempt delay can then start the IPv4 attempt.
TEST_F(DualStack, AnIpv6AddressThatNeverAnswersGivesWayAfterTheAttemptDelay) {
    StartServer(Loopback::Ipv4);
    SilentListener silent(AF_INET6, server_->Port());
    if (!silent.Ready())
        GTEST_SKIP() << "the server's port is taken on ::1";
    NameStandsFor({"::1", "127.0.0.1"});
    const qint64 elapsed = CheckOnce("both.test");
    // The 10 ms margin allows for a timer that fires slightly early.
    EXPECT_GE(elapsed, TConnection::kAttemptDelayMs - 10);
    // An upper bound of 3000 ms shows that the client did not wait for the kernel's own connect
    // timeout on ::1.
    EXPECT_LT(elapsed, 3000);
    EXPECT_EQ(server_->Commands(0), (Strings{"USER alice", "PASS secret", "STAT", "QUIT"}));
}

// Both families hang, so only the client's overall time-out can end Connect.
TEST_F(DualStack, OneTimeOutForEveryAddressTogether) {
    StartServer(Loopback::Ipv4);
    const std::uint16_t port = server_->Port();
    // Destroying the server frees its port, so silent listeners can bind that port on both
    // loopback addresses.
    server_.reset();
    SilentListener silent6(AF_INET6, port);
    SilentListener silent4(AF_INET, port);
    if (!silent6.Ready() || !silent4.Ready())
        GTEST_SKIP() << "the port is taken on ::1 or 127.0.0.1";
    NameStandsFor({"::1", "127.0.0.1"});
    // Each address on a time-out of its own would fail after 250 + 1500 ms.
    client_.SetTimeOut(1500);
    client_.SetHost("both.test");
    QElapsedTimer clock;
    clock.start();
    try {
        client_.Connect();
        ADD_FAILURE() << "connected";
    } catch (const ESockError& error) {
        // The time-out is reported with this message text, not with the Winsock-style code text.
        EXPECT_EQ(error.Message(), "Connection Timed out");
        // The reason is stored in Shift_JIS and is converted to UTF-8 only for this comparison.
        EXPECT_EQ(SjisToUtf8(error.Cause().reason), "時間内にｻｰﾊﾞから応答がありませんでした。");
    }
    EXPECT_GE(clock.elapsed(), 1300); // a coarse timer may fire a little early
    // Staying under 1500 ms plus one attempt delay shows that the second address did not get a
    // time-out of its own.
    EXPECT_LT(clock.elapsed(), 1500 + TConnection::kAttemptDelayMs);
    // A failed Connect leaves the client disconnected.
    EXPECT_FALSE(client_.Connected());
}

} // namespace
