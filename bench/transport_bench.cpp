// Time per command-and-reply exchange through the socket transport against a
// local line server, beside the same exchange over a plain blocking socket in the
// same run. Run by hand: transport_bench [exchanges]
#include "net/socket_transport.h"
#include "support/line_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Replies to each line with one "+OK" line and stops when ReadLine reports no further line.
void Answer(LineConnection& connection) {
    while (connection.ReadLine())
        connection.Send("+OK\r\n");
}

// Nanoseconds per exchange over a blocking socket.
double BlockingExchanges(std::uint16_t port, int exchanges) {
    const int handle = ::socket(AF_INET, SOCK_STREAM, 0);
    const int noDelay = 1;
    ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    QElapsedTimer clock;
    clock.start();
    char reply[64];
    // Only one command is in flight at a time, so the 64-byte buffer only ever holds the five
    // bytes of "+OK\r\n", possibly over several reads.
    for (int i = 0; i < exchanges; ++i) {
        ::send(handle, "NOOP\r\n", 6, 0);
        std::size_t got = 0;
        do {
            const long n = ::recv(handle, reply + got, sizeof reply - got, 0);
            if (n <= 0) {
                std::perror("recv");
                std::exit(1);
            }
            got += static_cast<std::size_t>(n);
        } while (reply[got - 1] != '\n');
    }
    // For example, 10000 exchanges in 300 ms give 30000 ns, that is 30 us per exchange.
    const double perExchange = static_cast<double>(clock.nsecsElapsed()) / exchanges;
    ::close(handle);
    return perExchange;
}

// Nanoseconds per Transaction through the transport.
double TransportExchanges(std::uint16_t port, int exchanges) {
    TSocketTransport transport;
    transport.SetHost("127.0.0.1");
    transport.SetPort(port);
    transport.Connect();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < exchanges; ++i) {
        // Transaction's reply is compared with its line end included, so one lost or extra byte
        // ends the run.
        if (transport.Transaction("NOOP") != "+OK\r\n") {
            std::fprintf(stderr, "unexpected reply\n");
            std::exit(1);
        }
    }
    const double perExchange = static_cast<double>(clock.nsecsElapsed()) / exchanges;
    transport.Disconnect();
    return perExchange;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int exchanges = argc > 1 ? std::atoi(argv[1]) : 10000;
    // One server answers both paths on the same port, so the two sides of the ratio differ only in
    // the client.
    LineServer server(Answer);
    // Warm both paths up once, then alternate, keeping each path's best round.
    BlockingExchanges(server.Port(), 500);
    TransportExchanges(server.Port(), 500);
    // The large start values are replaced by the first round's results through std::min.
    double blocking = 1e18;
    double transport = 1e18;
    for (int round = 0; round < 3; ++round) {
        blocking = std::min(blocking, BlockingExchanges(server.Port(), exchanges));
        transport = std::min(transport, TransportExchanges(server.Port(), exchanges));
    }
    std::printf("%d exchanges, best of 3 rounds\n", exchanges);
    std::printf("blocking socket:  %8.1f us per exchange\n", blocking / 1000.0);
    std::printf("socket transport: %8.1f us per exchange\n", transport / 1000.0);
    // A ratio above 1 means the transport is slower, for example 45 us against 30 us gives 1.50.
    std::printf("ratio:            %8.2f (target 1.5 or less)\n", transport / blocking);
    return 0;
}
