// The transport's connection life, sending, cancel and Transaction against a
// scripted server on 127.0.0.1.
#include "transport_fixture.h"

#include "platform/exception.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

// A local port where nothing listens: bound, so no one else takes it, but never
// listening, so a connect there is refused.
class ClosedPort {
public:
    ClosedPort() {
        handle_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(handle_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(handle_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~ClosedPort() { ::close(handle_); }
    std::uint16_t Port() const { return port_; }

protected:
    int handle_ = -1;
    std::uint16_t port_ = 0;
};

// A listener whose accept queue is full: a connect there stays unanswered (the
// system drops its SYN and the client keeps retrying) until Accept() makes room.
class UnansweredPort : public ClosedPort {
public:
    UnansweredPort() {
        ::listen(handle_, 0);
        filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port_);
        ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~UnansweredPort() {
        ::close(filler_);
        for (int handle : accepted_)
            ::close(handle);
    }
    void Accept() { accepted_.push_back(::accept(handle_, nullptr, nullptr)); }

private:
    int filler_ = -1;
    std::vector<int> accepted_;
};

// Runs `action` on the transport's thread as soon as the event loop next runs,
// which is inside the wait of the operation started right after.
void DuringTheNextWait(QObject* context, std::function<void()> action) {
    QMetaObject::invokeMethod(context, std::move(action), Qt::QueuedConnection);
}

void Greet(LineConnection& connection) {
    connection.Send("+OK ready " + std::to_string(connection.Number()) + "\r\n");
    connection.StaySilent();
}

// --- Connecting ----------------------------------------------------------

TEST_F(TransportTest, DottedAddressConnectsWithoutALookup) {
    Serve(Greet);
    RecordEvents();
    transport.Connect();
    EXPECT_TRUE(transport.Connected());
    EXPECT_EQ(events, std::vector<std::string>{"connect"});
    EXPECT_EQ(transport.ReadLn(), "+OK ready 0\r\n");
}

TEST_F(TransportTest, AHostNameIsLookedUp) {
    Serve(Greet);
    RecordEvents();
    transport.SetHost("localhost");
    transport.Connect();
    // A host name adds a "resolved" event, which comes before "connect".
    EXPECT_EQ(events, (std::vector<std::string>{"resolved", "connect"}));
    EXPECT_EQ(transport.ReadLn(), "+OK ready 0\r\n");
}

TEST_F(TransportTest, OnlyTheLow16BitsOfThePortCount) {
    Serve(Greet);
    // Adding 65536 changes only bits above the low 16, so the same server is reached; for example,
    // port 40000 becomes 105536, whose low 16 bits are 40000 again.
    transport.SetPort(server->Port() + 65536);
    transport.Connect();
    EXPECT_EQ(transport.ReadLn(), "+OK ready 0\r\n");
}

TEST_F(TransportTest, AHostWithoutAddressIsNullRemoteAddressAfterAskingOnce) {
    Serve(Greet);
    struct Case {
        const char* rule;
        std::string host;
        // Picks what OnInvalidHost does in a case; Unassigned leaves the handler unset.
        enum { Unassigned, Declines, RetriesSameHost, FixesHost } handler;
        std::string outcome;
    };
    const Case cases[] = {
        {"a name that cannot be looked up", "bad..name", Case::Unassigned, "Null Remote Address"},
        {"an empty host", "", Case::Unassigned, "Null Remote Address"},
        {"the handler declines", "bad..name", Case::Declines, "Null Remote Address"},
        {"a second failure is not asked about", "bad..name", Case::RetriesSameHost,
         "Null Remote Address"},
        {"the handler supplies a working host", "bad..name", Case::FixesHost, "no exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        int asked = 0;
        transport.SetHost(c.host);
        // The handler is cleared in each case, so a lambda from an earlier case cannot answer for
        // this one.
        transport.OnInvalidHost = nullptr;
        if (c.handler != Case::Unassigned) {
            // Captures c by reference; handled is true for every kind except Declines, and only
            // FixesHost changes the host, to "localhost", so the retried lookup succeeds.
            transport.OnInvalidHost = [&](bool& handled) {
                ++asked;
                handled = c.handler != Case::Declines;
                if (c.handler == Case::FixesHost)
                    transport.SetHost("localhost");
            };
        }
        EXPECT_EQ(FailureOf([&] { transport.Connect(); }), c.outcome);
        // RetriesSameHost reports handled without changing the bad host, yet it is asked only
        // once, because the second failure raises without asking again.
        EXPECT_EQ(asked, c.handler == Case::Unassigned ? 0 : 1);
        EXPECT_EQ(transport.Connected(), c.handler == Case::FixesHost);
        // Disconnecting between cases keeps the FixesHost case from making the next Connect fail
        // with "Already connected".
        transport.Disconnect();
    }
}

TEST_F(TransportTest, ARefusedConnectionFailsAfterOnConnectionFailed) {
    Serve(Greet);
    ClosedPort closed;
    RecordEvents();
    transport.SetPort(closed.Port());
    // ClosedPort's port is bound but not listening, so the connect is refused.
    EXPECT_EQ(FailureOf([&] { transport.Connect(); }), "Connection Failed");
    // Only "failed" is recorded, with no "connect" event before the exception.
    EXPECT_EQ(events, std::vector<std::string>{"failed"});
    EXPECT_FALSE(transport.Connected());
    // The same socket is used for the next try.
    transport.SetPort(server->Port());
    // The greeting numbered 0 shows this is the server's first connection, since the refused try
    // went to the other port.
    transport.Connect();
    EXPECT_EQ(transport.ReadLn(), "+OK ready 0\r\n");
}

TEST_F(TransportTest, ConnectWhileConnectedChangesNothing) {
    Serve([](LineConnection& connection) {
        // An echo server replies "+OK " followed by each line it reads, so the Transaction below
        // gets "+OK NOOP\r\n".
        while (auto line = connection.ReadLine())
            connection.Send("+OK " + *line);
    });
    transport.Connect();
    EXPECT_EQ(FailureOf([&] { transport.Connect(); }), "Already connected");
    EXPECT_TRUE(transport.Connected());
    EXPECT_EQ(transport.Transaction("NOOP"), "+OK NOOP\r\n");
    // The server saw one connection, so the rejected second Connect opened nothing.
    EXPECT_EQ(server->Connections(), 1);
}

TEST_F(TransportTest, DisconnectWithoutAConnectionStillReplacesTheSocket) {
    Serve(Greet);
    RecordEvents();
    // OnDisconnect still fires with no connection open.
    transport.Disconnect();
    EXPECT_EQ(events, std::vector<std::string>{"disconnect"});
    EXPECT_FALSE(transport.Connected());
    transport.Connect();
    EXPECT_EQ(transport.ReadLn(), "+OK ready 0\r\n");
}

TEST_F(TransportTest, TheFirstSocketClosesWithAResetLaterOnesNormally) {
    Serve([](LineConnection& connection) { connection.WaitForPeerEnd(); });
    // Each round waits until the server has seen connection i end before the next Connect, so
    // EndOf(i) belongs to that round.
    for (int i = 0; i < 3; ++i) {
        transport.Connect();
        transport.Disconnect();
        ASSERT_TRUE(WaitUntil([&] { return server->EndOf(i) != PeerEnd::Open; }));
    }
    EXPECT_EQ(server->EndOf(0), PeerEnd::Reset);
    EXPECT_EQ(server->EndOf(1), PeerEnd::Closed);
    EXPECT_EQ(server->EndOf(2), PeerEnd::Closed);
}

TEST_F(TransportTest, RequireConnectedAsksOnceThenRaisesNotConnected) {
    Serve(Greet);
    int asked = 0;
    // With no OnConnectionRequired handler, the call raises at once.
    EXPECT_EQ(FailureOf<Exception>([&] { transport.RequireConnected(); }), "Not Connected");
    transport.OnConnectionRequired = [&](bool& handled) {
        ++asked;
        handled = true;
    };
    // A handler that sets handled but does not connect is asked once, and the call still raises.
    EXPECT_EQ(FailureOf<Exception>([&] { transport.RequireConnected(); }), "Not Connected");
    EXPECT_EQ(asked, 1);
    // Once the handler really connects, RequireConnected returns without raising.
    transport.OnConnectionRequired = [&](bool& handled) {
        transport.Connect();
        handled = true;
    };
    transport.RequireConnected();
    EXPECT_TRUE(transport.Connected());
}

// --- Unanswered connects and time-outs -------------------------------------

TEST_F(TransportTest, CancelEndsAnUnansweredConnectAtOnce) {
    UnansweredPort unanswered;
    RecordEvents();
    transport.SetPort(unanswered.Port());
    // The timer fires from the event loop that runs inside Connect's wait for the unanswered port.
    QTimer::singleShot(100, &transport, [this] { transport.Cancel(); });
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(FailureOf([&] { transport.Connect(); }), "Connection Canceled");
    EXPECT_LT(clock.elapsed(), 900) << "before the system's first SYN retry";
    EXPECT_EQ(events, std::vector<std::string>{"failed"});
}

TEST_F(TransportTest, ATimedOutConnectThatCompletesLaterCountsAsConnected) {
    UnansweredPort unanswered;
    RecordEvents();
    transport.SetPort(unanswered.Port());
    // With a 150 ms time-out, Connect gives up while the connect is still waiting in the full
    // accept queue.
    transport.SetTimeOut(150);
    EXPECT_EQ(FailureOf([&] { transport.Connect(); }), "Connection Timed out");
    EXPECT_EQ(events, std::vector<std::string>{"failed"});
    unanswered.Accept(); // room in the queue: the client's SYN retry gets through
    // The wait allows up to 10 s for the client's next SYN retry; the socket left open by the
    // timed-out Connect then completes and counts as connected.
    EXPECT_TRUE(WaitUntil([&] { return transport.Connected(); }, 10000));
    // The late completion adds a "connect" event after the earlier "failed".
    EXPECT_EQ(events, (std::vector<std::string>{"failed", "connect"}));
    EXPECT_EQ(FailureOf([&] { transport.Connect(); }), "Already connected");
}

TEST_F(TransportTest, ANegativeTimeOutIsARangeError) {
    Serve(Greet);
    // SetTimeOut takes -1 without raising; the range is checked when Connect runs.
    transport.SetTimeOut(-1);
    EXPECT_THROW(transport.Connect(), ERangeError);
}

TEST_F(TransportTest, CancelDuringTheLookupEndsIt) {
    Serve(Greet);
    transport.SetHost("localhost");
    // The queued cancel runs inside the wait for the "localhost" lookup, so the lookup ends and no
    // connect is tried.
    DuringTheNextWait(&transport, [this] { transport.Cancel(); });
    EXPECT_EQ(FailureOf([&] { transport.Connect(); }), "Host Lookup Canceled");
    EXPECT_FALSE(transport.Connected());
}

// --- Destruction ----------------------------------------------------------

TEST_F(TransportTest, DestructionClosesTheConnectionAndReportsNothing) {
    Serve([](LineConnection& connection) { connection.WaitForPeerEnd(); });
    std::vector<std::string> reported;
    {
        // A separate ProbeTransport is used so its destruction happens at the end of this scope,
        // where it can be watched.
        ProbeTransport doomed;
        doomed.SetHost("127.0.0.1");
        doomed.SetPort(server->Port());
        doomed.Connect();
        // Reporting and both handlers are set after Connect, so anything recorded could only come
        // from destruction.
        doomed.SetReportLevel(16);
        doomed.OnStatus = [&](const std::string& status) { reported.push_back(status); };
        doomed.OnDisconnect = [&] { reported.push_back("disconnect"); };
    }
    EXPECT_EQ(reported, std::vector<std::string>{}) << "no status and no OnDisconnect once it goes";
    ASSERT_TRUE(WaitUntil([&] { return server->EndOf(0) != PeerEnd::Open; }));
    EXPECT_EQ(server->EndOf(0), PeerEnd::Reset) << "the first socket of a transport resets";
}

// --- Sending --------------------------------------------------------------

TEST_F(TransportTest, SendBufferLengthAbove65535IsARangeError) {
    Serve(Greet);
    transport.Connect();
    // 65536 bytes is one over the largest accepted length.
    const std::string bytes(65536, 's');
    EXPECT_THROW(transport.SendBuffer(bytes.data(), bytes.size()), ERangeError);
    // A length of zero is also out of range.
    EXPECT_THROW(transport.SendBuffer(bytes.c_str(), 0), ERangeError);
    // Exactly 65535 bytes is accepted, and all of it reaches the server.
    transport.SendBuffer(bytes.data(), 65535);
    EXPECT_TRUE(WaitUntil([&] { return server->Received(0).size() == 65535; }));
}

TEST_F(TransportTest, AfterCancelNothingIsSentAndEveryReadAbortsUntilTheNextConnect) {
    Serve(Greet);
    transport.Connect();
    // Waiting for the greeting to be buffered means a whole line is ready when the reads below are
    // tried.
    ASSERT_TRUE(WaitUntil([&] { return transport.Buffered() > 0; }));
    transport.Cancel();
    EXPECT_TRUE(transport.Canceled());
    EXPECT_NO_THROW(transport.Writeln("QUIT"));
    // Two reads in a row both abort, so the cancel stays in force until the next Connect.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(FailureOf<EAbortError>([&] { transport.ReadLn(); }), "Socket readln aborted")
            << "even with a whole line waiting";
    }
    transport.Disconnect();
    ASSERT_TRUE(WaitUntil([&] { return server->EndOf(0) != PeerEnd::Open; }));
    EXPECT_EQ(server->Received(0), "");
    // Dropping the buffered greeting of the old connection lets the next ReadLn return the new
    // one's greeting, numbered 1.
    transport.ClearReceived();
    transport.Connect();
    EXPECT_FALSE(transport.Canceled());
    EXPECT_EQ(transport.ReadLn(), "+OK ready 1\r\n");
}

TEST_F(TransportTest, CancelDuringASendAbortsItAndItsBytesNeverGoOut) {
    // The server reads nothing until Release, so the socket buffers fill and a write has to wait.
    Serve([](LineConnection& connection) {
        connection.WaitUntilReleased();
        connection.WaitForPeerEnd();
    });
    transport.Connect();
    // Writes go out at once while the socket takes them; the first one the full
    // socket cannot take waits, and the cancel lands in that wait.
    DuringTheNextWait(&transport, [this] { transport.Cancel(); });
    // Blocks of 16385 bytes, at most 8000 of them (131,080,000 bytes), fill the buffers; the loop
    // stops at the first failure.
    const std::string block(16385, 'x');
    std::size_t written = 0;
    std::string failure = "no exception";
    for (int i = 0; i < 8000 && failure == "no exception"; ++i) {
        // Only writes that returned count toward written.
        failure = FailureOf<EAbortError>([&] { transport.Write(block); });
        if (failure == "no exception")
            written += block.size();
    }
    ASSERT_EQ(failure, "Socket send aborted");
    // The aborted send uses up the cancel, so Canceled() is false again and later sends work.
    EXPECT_FALSE(transport.Canceled());
    server->Release();
    transport.Writeln("NOOP");
    ASSERT_TRUE(WaitUntil([&] { return server->Received(0).ends_with("NOOP\r\n"); }, 20000));
    // The bytes of the aborted write are the total received minus the 6 of "NOOP\r\n" minus the
    // finished writes; for example, 3 finished blocks (49155 bytes) and 50161 received give 1000.
    const std::size_t aborted = server->Received(0).size() - 6 - written;
    EXPECT_LT(aborted, block.size()) << "the rest of the canceled write went out after all";
}

TEST_F(TransportTest, CancelDuringAReadEndsItAtOnce) {
    Serve(Greet);
    transport.Connect();
    EXPECT_EQ(transport.ReadLn(), "+OK ready 0\r\n");
    // Greet never sends a second line, so ReadLn is still waiting when the cancel fires 50 ms
    // later.
    QTimer::singleShot(50, &transport, [this] { transport.Cancel(); });
    EXPECT_EQ(FailureOf<EAbortError>([&] { transport.ReadLn(); }), "Socket readln aborted");
}

TEST_F(TransportTest, SendingToAResetConnectionFailsWithTheErrorText) {
    // The server resets the connection as soon as it is accepted.
    Serve([](LineConnection& connection) { connection.Reset(); });
    RecordEvents();
    transport.Connect();
    std::string failure;
    // Whether the reset is seen by the send or by a read first, the send must end.
    ASSERT_TRUE(WaitUntil([&] {
        // Writeln is retried from the wait loop until one attempt raises.
        failure = FailureOf([&] { transport.Writeln("NOOP"); });
        return failure != "no exception";
    }));
    // Which text appears depends on whether the send or a read meets the reset first.
    EXPECT_TRUE(failure == "10054:Connection reset by peer" ||
                failure == "10058:Can't send after socket shutdown" ||
                failure == "10057:Socket is not connected")
        << failure;
    EXPECT_FALSE(transport.Connected());
}

// --- Transaction ------------------------------------------------------------

TEST_F(TransportTest, TransactionRecordsTheReplyAndItsLeadingNumber) {
    struct Case {
        std::string reply;
        // ReplyCode is compared as a 16-bit signed value, so 32767 is the largest code in the
        // table.
        std::int16_t code;
        bool rangeError;
    };
    // Static, so the server lambda can use the table without capturing it; it holds worked
    // replies: "0250-more" gives 250, "32768 over" raises ERangeError, "2147483648 ..." gives 0
    // without raising, "12345678901 ..." raises, and "-1", "+OK" and an empty line give 0.
    static const Case cases[] = {
        {"+OK ready\r\n", 0, false},
        {"250 ok\r\n", 250, false},
        {"0250-more\r\n", 250, false},
        {"32767 top\r\n", 32767, false},
        {"32768 over\r\n", 0, true},
        {"2147483648 too wide for 32 bits\r\n", 0, false},
        {"12345678901 ten digits taken\r\n", 0, true},
        {"-1 sign\r\n", 0, false},
        {"\r\n", 0, false},
    };
    // One reply per line read, in table order; the server stops early if the client closes.
    Serve([](LineConnection& connection) {
        for (const Case& c : cases) {
            if (!connection.ReadLine())
                return;
            connection.Send(c.reply);
        }
        connection.WaitForPeerEnd();
    });
    std::vector<std::string> statuses;
    // Level 1 lets only the replies through to OnStatus.
    transport.SetReportLevel(1);
    transport.OnStatus = [&](const std::string& status) { statuses.push_back(status); };
    transport.Connect();
    std::string expectedSent;
    std::vector<std::string> expectedStatuses;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const std::string command = "CMD " + std::to_string(++n);
        expectedSent += command + "\r\n";
        expectedStatuses.push_back(c.reply);
        if (c.rangeError) {
            EXPECT_THROW(transport.Transaction(command), ERangeError);
        } else {
            EXPECT_EQ(transport.Transaction(command), c.reply);
        }
        // These checks also run for the range-error cases, so the reply is recorded there too and
        // ReplyCode is 0.
        EXPECT_EQ(transport.LastReply(), c.reply);
        EXPECT_EQ(transport.ReplyCode(), c.code);
    }
    EXPECT_EQ(statuses, expectedStatuses) << "at level 1 only the replies are reported";
    // Every command reached the server with CRLF added, including those whose reply raised.
    EXPECT_EQ(server->Received(0), expectedSent);
}

TEST_F(TransportTest, StatusTextsPassTheReportLevelGate) {
    Serve([](LineConnection& connection) {
        connection.ReadLine();
        connection.Send("+OK\r\n");
        connection.WaitForPeerEnd();
    });
    std::vector<std::string> statuses;
    transport.OnStatus = [&](const std::string& status) { statuses.push_back(status); };
    transport.Connect();
    // Connect runs at the default ReportLevel 0, so no status is delivered.
    EXPECT_TRUE(statuses.empty()) << "ReportLevel 0 delivers none";
    transport.SetReportLevel(4);
    transport.Transaction("NOOP");
    // At level 4, the send status comes before the reply.
    EXPECT_EQ(statuses, (std::vector<std::string>{"Sending Buffer", "+OK\r\n"}));
    statuses.clear();
    transport.SetReportLevel(8);
    transport.Disconnect();
    // At level 8, Disconnect reports two statuses in this order.
    EXPECT_EQ(statuses, (std::vector<std::string>{"Disconnecting", "Request Close Socket"}));
    EXPECT_EQ(transport.LastStatus(), "Request Close Socket");
}

} // namespace
