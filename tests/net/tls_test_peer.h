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

// A POP3 server over TLS from the first byte on 127.0.0.1 (a port the system picks),
// with the certificate it is given: a greeting, then +OK to USER and PASS, "+OK 0 0"
// to STAT, and "+OK" and the end to QUIT. Records every command line it decrypted.
class TlsTestPeer {
public:
    explicit TlsTestPeer(const TestCertificate& certificate);
    ~TlsTestPeer();
    TlsTestPeer(const TlsTestPeer&) = delete;
    TlsTestPeer& operator=(const TlsTestPeer&) = delete;

    std::uint16_t Port() const { return port_; }
    std::vector<std::string> Commands() const;
    // Handshakes that failed on the server's side (the client refused to go on).
    int FailedHandshakes() const { return failedHandshakes_; }

private:
    void Run(void* context);
    void Serve(int handle, void* context);

    int listenHandle_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> failedHandshakes_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> commands_;
    std::thread thread_;
};
