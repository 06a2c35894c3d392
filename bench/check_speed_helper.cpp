// The measuring half of bench/check-speed: the two reference clients, the timed start
// of Postlet, and the benchmark's mailbox.
//
//   check_speed_helper mailbox DIR COUNT
//       COUNT messages with Japanese senders and subjects as DIR/NNNNN.eml, none of
//       them large and none from the watched sender.
//   check_speed_helper sequential HOST PORT USER PASS
//       A plain client over a blocking socket, one command at a time: log-in, STAT,
//       UIDL, TOP n 0 and LIST n for every n, QUIT. Prints "seconds messages".
//   check_speed_helper all-at-once HOST PORT USER PASS COUNT
//       The same commands for COUNT messages written without waiting for any reply,
//       the replies read to the end: what the server alone needs. Prints "seconds".
//   check_speed_helper launch STAMP-FILE PROGRAM ARGS...
//       Starts PROGRAM and waits for its end and for STAMP-FILE, where the mail program
//       writes the wall-clock time of its start (date +%s.%N). Prints "seconds peak-kB
//       cpu-seconds": start to mail program, the program's peak resident memory and the
//       processor time it used (user and system) in its whole life.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "check_speed_helper: %s\n", what.c_str());
    std::exit(1);
}

[[noreturn]] void FailErrno(const std::string& what) {
    Fail(what + ": " + std::strerror(errno));
}

double WallSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double MonotonicSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// --- the mailbox ---------------------------------------------------------------------

// Encoded words as Japanese mail carries them (UTF-8 and ISO-2022-JP, B encoding).
const char* const kSenders[] = {
    "=?ISO-2022-JP?B?GyRCOzNFREJATzobKEI=?= <yamada@example.co.jp>", // 山田太郎
    "=?UTF-8?B?5L2Q6Jek6Iqx5a2Q?= <hanako.sato@example.ne.jp>",      // 佐藤花子
    "=?UTF-8?B?5bGx5Y+j5qyh6YOO?= <yamaguchi@example.jp>",           // 山口次郎
    "=?ISO-2022-JP?B?GyRCOzNFRBsoQg==?= <yamada@example.org>",       // 山田
    "news@example.com",
};
// 来週の打ち合わせについて, 資料送付のご案内, ご注文の確認, 設定方法について (folded).
const char* const kSubjects[] = {
    "=?ISO-2022-JP?B?GyRCTWg9NSROQkckQTlnJG8kOyRLJEQkJCRGGyhC?=",
    "=?UTF-8?B?6LOH5paZ6YCB5LuY44Gu44GU5qGI5YaF?=",
    "=?UTF-8?B?44GU5rOo5paH44Gu56K66KqN?=",
    "Re: =?ISO-2022-JP?B?GyRCQF9Eakp9SyEbKEI=?=\n =?ISO-2022-JP?B?GyRCJEskRCQkJEYbKEI=?=",
    "Weekly digest",
};

void WriteMailbox(const std::string& dir, int count) {
    for (int n = 1; n <= count; ++n) {
        std::ostringstream mail;
        mail << "Return-Path: <bounce@example.jp>\n"
             << "From: " << kSenders[n % 5] << "\n"
             << "To: alice@example.jp\n"
             << "Subject: " << kSubjects[(n / 5) % 5] << " #" << n << "\n"
             << "Date: Fri, 12 Dec 2025 09:30:00 +0900\n"
             << "Message-ID: <" << n << ".check-speed@example.jp>\n"
             << "MIME-Version: 1.0\n"
             << "Content-Type: text/plain; charset=ISO-2022-JP\n\n";
        for (int line = 0; line < 10 + n % 40; ++line)
            mail << std::string(72, 'x') << "\n";
        char name[32];
        std::snprintf(name, sizeof name, "/%05d.eml", n);
        std::ofstream out(dir + name, std::ios::binary);
        out << mail.str();
        if (!out)
            Fail("cannot write " + dir + name);
    }
}

// --- the clients -----------------------------------------------------------------------

int Connect(const char* host, const char* port) {
    const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (handle < 0)
        FailErrno("socket");
    const int noDelay = 1;
    ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
    if (::inet_pton(AF_INET, host, &address.sin_addr) != 1)
        Fail(std::string("not an IPv4 address: ") + host);
    if (::connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        FailErrno("connect");
    return handle;
}

// Reads a blocking socket a line at a time.
class LineReader {
public:
    explicit LineReader(int handle) : handle_(handle) {}

    std::string Line() {
        for (;;) {
            const size_t end = buffer_.find('\n', start_);
            if (end != std::string::npos) {
                std::string line = buffer_.substr(start_, end + 1 - start_);
                start_ = end + 1;
                return line;
            }
            buffer_.erase(0, start_);
            start_ = 0;
            char chunk[65536];
            const ssize_t n = ::recv(handle_, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                Fail("the server closed the connection");
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    // A status line; fails unless it is +OK.
    std::string Status() {
        std::string line = Line();
        if (line.rfind("+OK", 0) != 0)
            Fail("server said: " + line);
        return line;
    }

    // The lines of a multi-line reply up to the "." line.
    void Body() {
        while (Line() != ".\r\n") {
        }
    }

private:
    int handle_;
    std::string buffer_;
    size_t start_ = 0;
};

void Send(int handle, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(handle, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            FailErrno("send");
        sent += static_cast<size_t>(n);
    }
}

int Sequential(char** argv) {
    const double start = MonotonicSeconds();
    const int handle = Connect(argv[0], argv[1]);
    LineReader reader(handle);
    reader.Status();
    Send(handle, std::string("USER ") + argv[2] + "\r\n");
    reader.Status();
    Send(handle, std::string("PASS ") + argv[3] + "\r\n");
    reader.Status();
    Send(handle, "STAT\r\n");
    const int count = std::atoi(reader.Status().c_str() + 4);
    Send(handle, "UIDL\r\n");
    reader.Status();
    reader.Body();
    for (int n = 1; n <= count; ++n) {
        Send(handle, "TOP " + std::to_string(n) + " 0\r\n");
        reader.Status();
        reader.Body();
        Send(handle, "LIST " + std::to_string(n) + "\r\n");
        reader.Status();
    }
    Send(handle, "QUIT\r\n");
    reader.Status();
    ::close(handle);
    std::printf("%.6f %d\n", MonotonicSeconds() - start, count);
    return 0;
}

// Writes every command while reading whatever has come back, so that neither side's
// buffers fill up and stall the other.
int AllAtOnce(char** argv) {
    const int count = std::atoi(argv[4]);
    std::string commands =
        std::string("USER ") + argv[2] + "\r\nPASS " + argv[3] + "\r\nSTAT\r\nUIDL\r\n";
    for (int n = 1; n <= count; ++n)
        commands += "TOP " + std::to_string(n) + " 0\r\nLIST " + std::to_string(n) + "\r\n";
    commands += "QUIT\r\n";

    const double start = MonotonicSeconds();
    const int handle = Connect(argv[0], argv[1]);
    ::fcntl(handle, F_SETFL, ::fcntl(handle, F_GETFL) | O_NONBLOCK);
    size_t sent = 0;
    std::string tail; // the last bytes read, to see the reply to QUIT
    bool ended = false;
    while (!ended) {
        pollfd p{handle, static_cast<short>(POLLIN | (sent < commands.size() ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, 30000) <= 0)
            Fail("no progress within 30 s");
        if ((p.revents & POLLOUT) && sent < commands.size()) {
            const ssize_t n =
                ::send(handle, commands.data() + sent, commands.size() - sent, MSG_NOSIGNAL);
            if (n > 0)
                sent += static_cast<size_t>(n);
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            char chunk[65536];
            const ssize_t n = ::recv(handle, chunk, sizeof chunk, 0);
            if (n == 0)
                ended = true; // the server closes after its reply to QUIT
            else if (n > 0) {
                tail.append(chunk, static_cast<size_t>(n));
                if (tail.size() > 256)
                    tail.erase(0, tail.size() - 256);
            } else if (errno != EAGAIN && errno != EINTR)
                FailErrno("recv");
        }
    }
    const double seconds = MonotonicSeconds() - start;
    ::close(handle);
    if (tail.find("+OK Logging out") == std::string::npos)
        Fail("the session did not end with QUIT's reply: " + tail);
    std::printf("%.6f\n", seconds);
    return 0;
}

// --- Postlet's start ------------------------------------------------------------------

int Launch(const char* stampFile, char** program) {
    ::unlink(stampFile);
    const double start = WallSeconds();
    const pid_t pid = ::fork();
    if (pid < 0)
        FailErrno("fork");
    if (pid == 0) {
        ::execvp(program[0], program);
        std::perror(program[0]);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR)
            FailErrno("wait4");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail(std::string(program[0]) + " did not end normally");
    // The detached mail program may still be writing its stamp.
    std::string stamp;
    const double deadline = MonotonicSeconds() + 30;
    for (;;) {
        std::ifstream in(stampFile);
        if (std::getline(in, stamp) && !stamp.empty())
            break;
        if (MonotonicSeconds() > deadline)
            Fail("the mail program was not started (no " + std::string(stampFile) + ")");
        // Postlet has ended; the mail program it started is about to write the stamp.
        const timespec pause{0, 5'000'000};
        ::nanosleep(&pause, nullptr);
    }
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("%.6f %ld %.6f\n", std::strtod(stamp.c_str(), nullptr) - start, usage.ru_maxrss,
                cpu);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "mailbox" && argc == 4) {
        WriteMailbox(argv[2], std::atoi(argv[3]));
        return 0;
    }
    if (command == "sequential" && argc == 6)
        return Sequential(argv + 2);
    if (command == "all-at-once" && argc == 7)
        return AllAtOnce(argv + 2);
    if (command == "launch" && argc >= 4)
        return Launch(argv[2], argv + 3);
    std::fprintf(stderr, "usage: check_speed_helper mailbox DIR COUNT | sequential HOST PORT "
                         "USER PASS | all-at-once HOST PORT USER PASS COUNT | launch "
                         "STAMP-FILE PROGRAM ARGS...\n");
    return 2;
}
