#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A certificate made on the spot, self-signed, in PEM.
struct TestCertificate {
    std::string certificatePem;
    std::string keyPem;
};

// `altNames` in OpenSSL's form ("DNS:mail.example,IP:127.0.0.1"); the validity runs
// from now + notBeforeSeconds to now + notAfterSeconds.
TestCertificate MakeTestCertificate(const std::string& commonName, const std::string& altNames,
                                    long notBeforeSeconds = -3600,
                                    long notAfterSeconds = 2 * 86400);

// What the peer does beyond answering.
struct TlsPeerOptions {
    // When the server asks the client for a new handshake (TLS 1.2 renegotiation:
    // anything but Never holds the connection to TLS 1.2).
    enum class Renegotiate {
        Never,
        // Ahead of every reply.
        BeforeEachReply,
        // Whenever a read leaves a command line come in part (a long command or a
        // pipelined batch still arriving).
        WhileReceiving,
        // From the first command on, one new handshake after another and no reply,
        // until the client refuses.
        Endlessly,
        // Ahead of the reply to the command that begins with `silentAt`; after that
        // the server neither answers the handshake nor sends anything.
        ThenFallSilent,
    };
    Renegotiate renegotiate = Renegotiate::Never;
    // The server sends nothing more until the new handshake is done; otherwise it
    // goes on at once and the handshake runs alongside.
    bool awaitHandshake = true;
    std::string silentAt{};
    // ThenFallSilent: the reply still follows the request before the silence.
    bool replyBeforeSilence = false;
    // Every byte of ciphertext goes out in a write of its own.
    bool oneBytePerWrite = false;
    // A small receive window, so that a long write of the client is still under
    // way when the request for a new handshake reaches it.
    bool narrowWindow = false;
    // Messages in the mailbox, each a From and a Subject line naming its number.
    int messages = 0;
    // Listens on ::1 alone instead of 127.0.0.1.
    bool ipv6 = false;
};

// A POP3 server over TLS from the first byte on 127.0.0.1 or ::1 (a port the system picks),
// with the certificate it is given: a greeting, +OK to USER and PASS, the count and
// total size to STAT, TOP n 0 and LIST n for its messages, PIPELINING among its
// capabilities, and "+OK" and the end to QUIT; "+OK" to anything else. Records every
// command line it decrypted.
class TlsTestPeer {
public:
    explicit TlsTestPeer(const TestCertificate& certificate, TlsPeerOptions options = {});
    ~TlsTestPeer();
    TlsTestPeer(const TlsTestPeer&) = delete;
    TlsTestPeer& operator=(const TlsTestPeer&) = delete;

    std::uint16_t Port() const { return port_; }
    std::vector<std::string> Commands() const;
    // Handshakes that failed on the server's side (the client refused to go on).
    int FailedHandshakes() const { return failedHandshakes_; }
    // New handshakes completed after the first, over all connections.
    int Renegotiations() const { return renegotiations_; }
    // Connections the server has finished with.
    int ConnectionsServed() const { return connectionsServed_; }

    // The From and Subject values of message n.
    static std::string Sender(int n);
    static std::string Subject(int n);

private:
    class Session;
    void Run(void* context);
    void Serve(int handle, void* context);

    TlsPeerOptions options_;
    int listenHandle_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> failedHandshakes_{0};
    std::atomic<int> renegotiations_{0};
    std::atomic<int> connectionsServed_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> commands_;
    std::thread thread_;
};
