/*
 * A scripted TCP server for tests: one thread accepts connections on a loopback port one at a time
 * and runs the script for each, while the test thread reads the per-connection records under the
 * mutex. Every blocking wait polls the socket together with the read end of a stop pipe. Stop()
 * writes one byte there that nobody reads, so the pipe stays readable and each later wait fails at
 * once. A second pipe works the same way for Release(). Bytes and how the peer ended are copied
 * into records_[number] as they arrive, so they stay readable after the script and its connection
 * are gone.
 */
#include "support/line_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

LineConnection::LineConnection(LineServer& server, int handle, int number)
    : server_(server), handle_(handle), number_(number) {}

LineConnection::~LineConnection() {
    if (handle_ >= 0)
        ::close(handle_);
}

// Loops only on EINTR. The stop pipe is checked before the socket's own events, so once Stop() has
// written, even a ready socket makes the call return false.
bool LineConnection::WaitFor(short events) {
    for (;;) {
        pollfd fds[2] = {{handle_, events, 0}, {server_.stopPipe_[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || fds[1].revents != 0)
            return false;
        if (fds[0].revents != 0)
            return true;
    }
}

// Each received chunk goes both to pending_, for ReadLine, and into the server's record. A
// zero-byte receive marks Closed and ECONNRESET marks Reset; any other error leaves end_ Open, so
// WaitForPeerEnd can tell a stop from a peer's end.
long LineConnection::ReceiveSome() {
    if (handle_ < 0 || !WaitFor(POLLIN))
        return -1;
    char piece[4096];
    const long received = ::recv(handle_, piece, sizeof piece, 0);
    if (received > 0) {
        pending_.append(piece, static_cast<std::size_t>(received));
        server_.RecordBytes(number_, piece, static_cast<std::size_t>(received));
    } else if (received == 0) {
        end_ = PeerEnd::Closed;
    } else if (errno == ECONNRESET) {
        end_ = PeerEnd::Reset;
    }
    if (end_ != PeerEnd::Open)
        server_.SetEnd(number_, end_);
    return received;
}

// For example, 10 bytes with pieceSize 4 go out as writes of 4, 4 and 2, each after a wait for
// POLLOUT. A short send only moves offset, and the loop sends the rest. EAGAIN goes back to the
// wait rather than failing.
bool LineConnection::Send(std::string_view bytes, std::size_t pieceSize) {
    if (pieceSize == 0)
        pieceSize = bytes.size();
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        if (handle_ < 0 || !WaitFor(POLLOUT))
            return false;
        const std::size_t count = std::min(pieceSize, bytes.size() - offset);
        // Never blocking inside send keeps Stop() able to end a send the client
        // does not read.
        const long sent =
            ::send(handle_, bytes.data() + offset, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return false;
        }
        offset += static_cast<std::size_t>(sent);
    }
    return true;
}

// Counts LF in pending_ plus LF among up to 64 KiB peeked from the socket without taking them. For
// example, pending_ "A\r\n" and "B\r\nC" in the socket give 2; an unfinished line is not counted.
std::size_t LineConnection::LinesWaiting() {
    std::size_t lines =
        static_cast<std::size_t>(std::count(pending_.begin(), pending_.end(), '\n'));
    if (handle_ < 0)
        return lines;
    std::string peeked(65536, '\0');
    const long n = ::recv(handle_, peeked.data(), peeked.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n > 0)
        lines += static_cast<std::size_t>(std::count(peeked.begin(), peeked.begin() + n, '\n'));
    return lines;
}

// A line already in pending_ is served without touching the socket; more is received only when no
// LF is left. On close, error or stop, the unterminated rest is handed out once, and the next call
// returns nothing because pending_ is then empty.
std::optional<std::string> LineConnection::ReadLine() {
    for (;;) {
        const std::size_t lf = pending_.find('\n');
        if (lf != std::string::npos) {
            std::string line = pending_.substr(0, lf + 1);
            pending_.erase(0, lf + 1);
            return line;
        }
        if (ReceiveSome() <= 0) {
            if (pending_.empty())
                return std::nullopt;
            std::string rest;
            rest.swap(pending_);
            return rest;
        }
    }
}

PeerEnd LineConnection::WaitForPeerEnd() {
    while (end_ == PeerEnd::Open) {
        const long received = ReceiveSome();
        // A negative result with end_ still Open means the wait was cut by a stop or by an error
        // other than a reset; it reports Stopped only while the server is stopping, and Open
        // otherwise.
        if (received < 0 && end_ == PeerEnd::Open)
            return server_.stopping_ ? PeerEnd::Stopped : end_;
    }
    return end_;
}

void LineConnection::WaitUntilReleased() {
    // Neither pipe is drained here, so one Release() frees this wait and every later one on any
    // connection, just as one stop does.
    pollfd fds[2] = {{server_.releasePipe_[0], POLLIN, 0}, {server_.stopPipe_[0], POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
}

void LineConnection::Close() {
    if (handle_ >= 0)
        ::close(handle_);
    handle_ = -1;
}

void LineConnection::CloseAfterDraining() {
    if (handle_ < 0)
        return;
    ::shutdown(handle_, SHUT_WR);
    WaitForPeerEnd();
    Close();
}

void LineConnection::Reset() {
    if (handle_ < 0)
        return;
    // Linger on with a zero timeout makes the following close abort the connection.
    const linger reset{1, 0};
    ::setsockopt(handle_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    Close();
}

namespace {

// A listening socket on the loopback of one family, on a port the system picks; -1
// when it cannot be made.
int ListenOnLoopback(Loopback loopback, std::uint16_t& port) {
    // The zeroed address leaves port 0, so bind takes a free port and getsockname then reads back
    // which one.
    sockaddr_storage address{};
    socklen_t length = 0;
    if (loopback == Loopback::Ipv4) {
        auto* in = reinterpret_cast<sockaddr_in*>(&address);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *in;
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
        length = sizeof *in6;
    }
    const int handle = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (handle < 0)
        return -1;
    if (loopback == Loopback::Ipv6) {
        // ::1 alone: a client must not reach this server over 127.0.0.1.
        const int only = 1;
        ::setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    }
    if (::bind(handle, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(handle, 8) != 0 ||
        ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(handle);
        return -1;
    }
    port = ntohs(loopback == Loopback::Ipv4 ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                            : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return handle;
}

} // namespace

// Probes by actually listening on ::1, then closes the socket at once.
bool LineServer::Ipv6LoopbackAvailable() {
    std::uint16_t port = 0;
    const int handle = ListenOnLoopback(Loopback::Ipv6, port);
    if (handle < 0)
        return false;
    ::close(handle);
    return true;
}

// Both pipes exist before the thread starts, since Run and every connection's waits read them; a
// failure throws before any thread is made.
LineServer::LineServer(Script script, Loopback loopback) : script_(std::move(script)) {
    if (::pipe(stopPipe_) != 0 || ::pipe(releasePipe_) != 0)
        throw std::runtime_error("LineServer: pipe failed");
    listenHandle_ = ListenOnLoopback(loopback, port_);
    if (listenHandle_ < 0)
        throw std::runtime_error(loopback == Loopback::Ipv4
                                     ? "LineServer: cannot listen on 127.0.0.1"
                                     : "LineServer: cannot listen on ::1");
    thread_ = std::thread([this] { Run(); });
}

LineServer::~LineServer() {
    Stop();
}

void LineServer::Stop() {
    // exchange lets only the first call write the wake byte. After the join, the handles are
    // closed and set to -1, so a second Stop, such as the destructor's after an explicit one,
    // finds nothing left to do.
    if (!stopping_.exchange(true)) {
        const char wake = 1;
        [[maybe_unused]] const auto written = ::write(stopPipe_[1], &wake, 1);
    }
    if (thread_.joinable())
        thread_.join();
    if (listenHandle_ >= 0)
        ::close(listenHandle_);
    listenHandle_ = -1;
    for (int* pipe : {stopPipe_, releasePipe_}) {
        for (int i = 0; i < 2; ++i) {
            if (pipe[i] >= 0)
                ::close(pipe[i]);
            pipe[i] = -1;
        }
    }
}

void LineServer::Release() {
    const char wake = 1;
    [[maybe_unused]] const auto written = ::write(releasePipe_[1], &wake, 1);
}

void LineServer::Run() {
    // number counts accepted connections from 0 and is stepped back on EINTR or a failed accept,
    // so numbers stay equal to indexes in records_. Scripts run one at a time on this thread, so a
    // further client waits in the listen backlog until the current script returns.
    for (int number = 0; !stopping_; ++number) {
        pollfd fds[2] = {{listenHandle_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                --number;
                continue;
            }
            return;
        }
        if (fds[1].revents != 0)
            return;
        const int handle = ::accept4(listenHandle_, nullptr, nullptr, SOCK_CLOEXEC);
        if (handle < 0) {
            --number;
            continue;
        }
        const int noDelay = 1;
        ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        {
            std::lock_guard lock(mutex_);
            // The record is appended before the script runs, since RecordBytes and SetEnd index it
            // by the connection's number.
            records_.emplace_back();
        }
        LineConnection connection(*this, handle, number);
        script_(connection);
        std::lock_guard lock(mutex_);
        ++finished_;
    }
}

void LineServer::RecordBytes(int connection, const char* bytes, std::size_t count) {
    // Called on the server's thread while the test thread may be reading, hence the lock.
    std::lock_guard lock(mutex_);
    records_[static_cast<std::size_t>(connection)].received.append(bytes, count);
}

void LineServer::SetEnd(int connection, PeerEnd end) {
    std::lock_guard lock(mutex_);
    records_[static_cast<std::size_t>(connection)].end = end;
}

int LineServer::Connections() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(records_.size());
}

int LineServer::ConnectionsFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

// A negative number concatenates every connection's bytes in accept order; a number past the end
// gives an empty string.
std::string LineServer::Received(int connection) const {
    std::lock_guard lock(mutex_);
    if (connection >= 0)
        return connection < static_cast<int>(records_.size())
                   ? records_[static_cast<std::size_t>(connection)].received
                   : std::string();
    std::string all;
    for (const auto& record : records_)
        all += record.received;
    return all;
}

PeerEnd LineServer::EndOf(int connection) const {
    std::lock_guard lock(mutex_);
    // A connection that was never accepted reads as Open.
    if (connection < 0 || connection >= static_cast<int>(records_.size()))
        return PeerEnd::Open;
    return records_[static_cast<std::size_t>(connection)].end;
}
