#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ssl_ctx_st;
struct ssl_st;
struct bio_st;

// How a connection is protected: not at all, by STLS after the greeting (RFC 2595),
// or by TLS from the first byte (RFC 8314).
enum class TTlsMode : std::int32_t { None = 0, StartTls = 1, Implicit = 2 };

// The client side of one TLS connection over memory buffers: the owner moves
// ciphertext between the socket and this session (PutIncoming, Outgoing), so the
// session never touches the socket and never blocks. TLS 1.2 or newer; the server's
// certificate must chain to the system's trusted certificates or to those of the
// extra CA file, and must be made for the host name or address the user gave.
class TTlsSession {
public:
    enum class Progress { Done, NeedMore, Failed };
    // What Read found when it gave no bytes.
    enum class ReadEnd { NeedMore, Closed, Failed };

    // `host` and `caFile` are Shift_JIS texts as the settings hold them; an empty
    // caFile adds no certificates. Raises ETlsError when the CA file cannot be used.
    TTlsSession(const std::string& host, const std::string& caFile);
    ~TTlsSession();
    TTlsSession(const TTlsSession&) = delete;
    TTlsSession& operator=(const TTlsSession&) = delete;

    // Ciphertext that arrived from the server.
    void PutIncoming(const char* bytes, std::size_t count);
    // Ciphertext waiting to go to the server; the owner erases what it has sent.
    std::string& Outgoing() { return outgoing_; }

    // Takes the handshake as far as the bytes given so far allow.
    Progress Handshake();
    bool Established() const { return established_; }
    // Why the handshake or the connection failed, in the user's terms.
    const std::string& FailureText() const { return failure_; }

    // Decrypted bytes, at most `capacity`; 0 with `end` saying why there are none.
    std::size_t Read(char* into, std::size_t capacity, ReadEnd& end);
    // Encrypts all `count` bytes into Outgoing().
    bool Write(const char* bytes, std::size_t count);
    // Queues the closing alert (close_notify) into Outgoing().
    void Shutdown();

private:
    void CollectOutgoing();
    std::string DescribeHandshakeFailure(unsigned long error) const;

    std::string host_;
    ssl_ctx_st* context_ = nullptr;
    ssl_st* ssl_ = nullptr;
    bio_st* incomingBio_ = nullptr; // owned by ssl_
    bio_st* outgoingBio_ = nullptr; // owned by ssl_
    std::string outgoing_;
    bool established_ = false;
    std::string failure_;
};
