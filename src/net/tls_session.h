#pragma once

#include "platform/exception.h"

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
// extra CA file, and must be made for the host name or address the user gave (an
// IPv6 address with or without its brackets).
//
// A TLS 1.2 server may ask for a new handshake (renegotiation) at any time; the
// session goes along with it inside Read. While that handshake is open the session
// takes no application data (Write answers NeedMore) until the server's part of it
// has come in. A server that asks again and again without any application data
// passing between the handshakes is declined after kMaxRenegotiationsWithoutData.
class TTlsSession {
public:
    enum class Progress { Done, NeedMore, Failed };
    // What Read found when it gave no bytes.
    enum class ReadEnd { NeedMore, Closed, Failed };
    // New handshakes the server may ask for in a row with no application data
    // between them; the next request is declined.
    static constexpr int kMaxRenegotiationsWithoutData = 8;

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
    // A handshake is under way: the first, or a new one the server asked for.
    bool HandshakeOpen() const;
    // Why the handshake or the connection failed, in the user's terms: in English,
    // and as the reason a failure box gives (failure_cause.h).
    const std::string& FailureText() const { return failure_; }
    const FailureCause& Cause() const { return cause_; }

    // Decrypted bytes, at most `capacity`; 0 with `end` saying why there are none.
    std::size_t Read(char* into, std::size_t capacity, ReadEnd& end);
    // Encrypts all `count` bytes into Outgoing(). NeedMore: nothing was taken, the
    // session must first hear more from the server (a new handshake is open); the
    // write is to be made again once more bytes have come in.
    Progress Write(const char* bytes, std::size_t count);
    // Queues the closing alert (close_notify) into Outgoing().
    void Shutdown();

private:
    void CollectOutgoing();
    // Application data passed: the server may ask for new handshakes again.
    void NoteApplicationData();
    // Declines further new handshakes once the server has had its allowance.
    void LimitRenegotiation();
    // Sets failure_ and cause_.
    void DescribeHandshakeFailure(unsigned long error);
    void DescribeBrokenConnection();

    std::string host_;
    ssl_ctx_st* context_ = nullptr;
    ssl_st* ssl_ = nullptr;
    bio_st* incomingBio_ = nullptr; // owned by ssl_
    bio_st* outgoingBio_ = nullptr; // owned by ssl_
    std::string outgoing_;
    bool established_ = false;
    bool decliningRenegotiation_ = false;
    std::string failure_;
    FailureCause cause_;
};
