// A delay line for TCP on loopback: every byte that passes, in either direction,
// arrives the given number of milliseconds after it was sent, as over a link with
// that one-way latency. Nothing limits how much is in flight, so pipelined commands
// stay pipelined. Used by bench/check-speed where the kernel has no netem.
//
// It also counts the round trips of each connection: the connection with its greeting
// is one, and one more each time the server had answered everything it was sent and
// stayed quiet until more came from the client (no reply for a quarter of the delay
// before the client's next bytes reach it). Commands that go out while replies are
// still coming (a pipeline topped up in time) cost none.
//
//   delay_line DELAY_MS TARGET_PORT [ROUND_TRIPS_FILE]
//       prints the port it listens on (127.0.0.1), then serves until it is ended by a
//       signal; appends each finished connection's round trips to the file
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Chunk {
    Clock::time_point due;
    std::string bytes; // empty: the sender closed its side
    bool started = false;
};

// One direction of a connection: what `from` sent, on its way to `to`.
struct Direction {
    int from;
    int to;
    std::deque<Chunk> queue;
    bool readClosed = false;
    bool blocked = false;  // a due chunk waits for room at the receiver
    bool finished = false; // the close has been passed on
};

struct Connection {
    Direction up;   // client to server
    Direction down; // server to client
    // The server's last bytes came in then; it has sent some since the client's last
    // bytes reached it.
    Clock::time_point serverSpoke{};
    bool answered = true; // the greeting
    int roundTrips = 1;   // the connection and its greeting
};

int Listen(std::uint16_t& port) {
    const int handle = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(handle, 16) != 0) {
        std::perror("delay_line: listen");
        std::exit(1);
    }
    socklen_t length = sizeof address;
    ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return handle;
}

int ConnectTo(std::uint16_t port) {
    const int handle = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(handle);
        return -1;
    }
    return handle;
}

void NoDelay(int handle) {
    const int on = 1;
    ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Passes on what is due; `delivered` is called before bytes of a new chunk go out.
template <typename Delivered>
void Release(Direction& d, Clock::time_point now, Delivered delivered) {
    d.blocked = false;
    while (!d.queue.empty() && d.queue.front().due <= now) {
        Chunk& chunk = d.queue.front();
        if (chunk.bytes.empty()) {
            ::shutdown(d.to, SHUT_WR);
            d.finished = true;
            d.queue.pop_front();
            continue;
        }
        if (!chunk.started) {
            chunk.started = true;
            delivered(now);
        }
        const ssize_t sent =
            ::send(d.to, chunk.bytes.data(), chunk.bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent <= 0) {
            d.blocked = true; // the receiver is full; again when it is writable
            return;
        }
        chunk.bytes.erase(0, static_cast<std::size_t>(sent));
        if (chunk.bytes.empty())
            d.queue.pop_front();
    }
}

// True when bytes came.
bool Receive(Direction& d, std::chrono::milliseconds delay) {
    char buffer[65536];
    const ssize_t n = ::recv(d.from, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
        d.queue.push_back({Clock::now() + delay, std::string(buffer, static_cast<std::size_t>(n))});
    } else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        d.readClosed = true;
        d.queue.push_back({Clock::now() + delay, {}});
    }
    return n > 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: delay_line DELAY_MS TARGET_PORT [ROUND_TRIPS_FILE]\n");
        return 2;
    }
    const char* roundTripsFile = argc == 4 ? argv[3] : nullptr;
    const std::chrono::milliseconds delay(std::atoi(argv[1]));
    const auto target = static_cast<std::uint16_t>(std::atoi(argv[2]));
    std::uint16_t port = 0;
    const int listener = Listen(port);
    std::printf("%u\n", port);
    std::fflush(stdout);

    std::vector<std::unique_ptr<Connection>> connections;
    for (;;) {
        std::vector<pollfd> fds{{listener, POLLIN, 0}};
        Clock::time_point next = Clock::time_point::max();
        for (auto& c : connections) {
            for (Direction* d : {&c->up, &c->down}) {
                short events = d->readClosed ? 0 : POLLIN;
                fds.push_back({d->from, events, 0});
                if (!d->queue.empty())
                    next = std::min(next, d->queue.front().due);
                if (d->blocked)
                    fds.push_back({d->to, POLLOUT, 0});
            }
        }
        int timeout = -1;
        if (next != Clock::time_point::max()) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
            timeout = static_cast<int>(std::max<long long>(0, wait.count()));
        }
        // A full receiver is in the poll set with POLLOUT, so a due chunk that could not
        // go out is retried as soon as there is room; otherwise only arrivals and the
        // next due time wake the loop.
        ::poll(fds.data(), fds.size(), timeout);

        if (fds[0].revents & POLLIN) {
            const int client = ::accept(listener, nullptr, nullptr);
            const int server = client >= 0 ? ConnectTo(target) : -1;
            if (server < 0) {
                if (client >= 0)
                    ::close(client);
            } else {
                NoDelay(client);
                NoDelay(server);
                auto c = std::make_unique<Connection>();
                c->up.from = client;
                c->up.to = server;
                c->down.from = server;
                c->down.to = client;
                connections.push_back(std::move(c));
            }
        }
        const auto quiet = delay / 4;
        for (auto& c : connections) {
            Connection& connection = *c;
            if (!c->down.readClosed && Receive(c->down, delay)) {
                connection.serverSpoke = Clock::now();
                connection.answered = true;
            }
            if (!c->up.readClosed)
                Receive(c->up, delay);
            Release(c->up, Clock::now(), [&](Clock::time_point now) {
                if (connection.answered && now - connection.serverSpoke >= quiet)
                    ++connection.roundTrips;
                connection.answered = false;
            });
            Release(c->down, Clock::now(), [](Clock::time_point) {});
        }
        for (auto it = connections.begin(); it != connections.end();) {
            Connection& c = **it;
            if (c.up.finished && c.down.finished) {
                if (roundTripsFile != nullptr) {
                    if (std::FILE* file = std::fopen(roundTripsFile, "a")) {
                        std::fprintf(file, "%d\n", c.roundTrips);
                        std::fclose(file);
                    }
                }
                ::close(c.up.from);
                ::close(c.up.to);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }
}
