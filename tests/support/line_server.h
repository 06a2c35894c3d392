#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// How a connection ended as seen from the server.
enum class PeerEnd { Open, Closed, Reset, Stopped };

class LineServer;

// One accepted connection, driven by the server's script on the server's thread.
// Every call returns early once the server is stopping, so a script never keeps
// the server from shutting down.
class LineConnection {
public:
    // 0 for the first connection the server accepted, then 1, 2, ...
    int Number() const { return number_; }

    // Sends the bytes in one write, or in writes of `pieceSize` bytes each (1: one
    // byte per write). False when the peer is gone or the server stops.
    bool Send(std::string_view bytes, std::size_t pieceSize = 0);
    // The next line the client sent, LF included (a final piece without LF when the
    // client closes mid-line); nothing when the client closed or the server stops.
    std::optional<std::string> ReadLine();
    // Reads (and records) until the client closes or resets, or the server stops.
    PeerEnd WaitForPeerEnd();
    // Whole lines the client has sent that no ReadLine has taken yet, counting those
    // still in the socket: the commands in flight. Does not wait.
    std::size_t LinesWaiting();
    // Stays silent, still recording what arrives, until the server stops or the
    // client goes away.
    void StaySilent() { WaitForPeerEnd(); }
    // Neither reads nor sends until the test calls LineServer::Release() (or the
    // server stops), so what the client sends piles up in the socket buffers.
    void WaitUntilReleased();
    // An orderly close (FIN).
    void Close();
    // Ends the sending side, reads whatever the client still sends until it closes,
    // then closes: a close with unread data would reset the connection, and a reset
    // drops replies the client has not read yet.
    void CloseAfterDraining();
    // An abortive close (SO_LINGER 0: RST).
    void Reset();

private:
    friend class LineServer;
    LineConnection(LineServer& server, int handle, int number);
    ~LineConnection();
    // Waits for the socket or the stop signal; false when stopping.
    bool WaitFor(short events);
    // One receive into pending_; 0 on close, -1 on error or stop.
    long ReceiveSome();

    LineServer& server_;
    int handle_;
    int number_;
    std::string pending_;
    PeerEnd end_ = PeerEnd::Open;
};

// Where a test server listens: 127.0.0.1, or the IPv6 loopback ::1.
enum class Loopback { Ipv4, Ipv6 };

// A scripted TCP server for tests on 127.0.0.1 (or ::1), on a port the system picks. It
// accepts connections one after another on its own thread and runs the script
// for each; what it receives is recorded per connection. Blocking sockets, with
// every wait also watching a stop signal, so Stop() never hangs.
class LineServer {
public:
    using Script = std::function<void(LineConnection&)>;

    explicit LineServer(Script script, Loopback loopback = Loopback::Ipv4);

    // Whether this machine has the IPv6 loopback (a socket can be bound to ::1); tests
    // of IPv6 are skipped without it.
    static bool Ipv6LoopbackAvailable();
    ~LineServer();
    LineServer(const LineServer&) = delete;
    LineServer& operator=(const LineServer&) = delete;

    std::uint16_t Port() const { return port_; }
    // Ends the running script's waits, closes everything and joins the thread.
    void Stop();
    // Lets a script go on from WaitUntilReleased().
    void Release();

    // Connections accepted so far.
    int Connections() const;
    // Connections whose script has returned.
    int ConnectionsFinished() const;
    // Bytes received on one connection (all connections for -1).
    std::string Received(int connection = -1) const;
    // How a connection ended, as far as its script looked.
    PeerEnd EndOf(int connection) const;

private:
    friend class LineConnection;
    struct ConnectionRecord {
        std::string received;
        PeerEnd end = PeerEnd::Open;
    };
    void Run();
    void RecordBytes(int connection, const char* bytes, std::size_t count);
    void SetEnd(int connection, PeerEnd end);

    Script script_;
    int listenHandle_ = -1;
    int stopPipe_[2] = {-1, -1};
    int releasePipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<ConnectionRecord> records_;
    int finished_ = 0;
    std::thread thread_;
};
