#include "tls_test_peer.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

std::string PemOf(int (*write)(BIO*, void*), void* object) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio, object);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return pem;
}

// A socket for OpenSSL whose writes can go out one byte per send, so that the client
// gets every record, handshake messages included, in the smallest pieces TCP has.
struct PeerSocket {
    int handle;
    bool oneBytePerWrite;
};

int WritePeerSocket(BIO* bio, const char* data, std::size_t size, std::size_t* written) {
    const auto* socket = static_cast<const PeerSocket*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    std::size_t done = 0;
    while (done < size) {
        const std::size_t piece = socket->oneBytePerWrite ? 1 : size - done;
        const ssize_t sent = ::send(socket->handle, data + done, piece, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            break;
        done += static_cast<std::size_t>(sent);
    }
    *written = done;
    return done > 0 ? 1 : 0;
}

int ReadPeerSocket(BIO* bio, char* into, std::size_t size, std::size_t* got) {
    const auto* socket = static_cast<const PeerSocket*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const ssize_t received = ::recv(socket->handle, into, size, 0);
    *got = received > 0 ? static_cast<std::size_t>(received) : 0;
    if (received > 0)
        return 1;
    // The receive time-out: the caller decides whether to go on waiting.
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_read(bio);
    return 0;
}

long ControlPeerSocket(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

// Ends a connection the way a careful server does. Closing a socket that still holds
// unread bytes makes the kernel reset the connection, and a reset throws away what
// the last sends have left queued: the reply to QUIT and the closing alert, when the
// client's answer to a request for a new handshake came in behind them. So the
// sending side ends first (its FIN follows the last byte), and what the client still
// sends is read and dropped until it closes or stays quiet for the receive time-out.
void CloseWhenTheClientHasFinished(int handle) {
    ::shutdown(handle, SHUT_WR);
    char piece[4096];
    for (;;) {
        const ssize_t received = ::recv(handle, piece, sizeof piece, 0);
        if (received > 0 || (received < 0 && errno == EINTR))
            continue;
        break;
    }
    ::close(handle);
}

BIO_METHOD* PeerSocketMethod() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "TLS test peer socket");
        BIO_meth_set_write_ex(made, WritePeerSocket);
        BIO_meth_set_read_ex(made, ReadPeerSocket);
        BIO_meth_set_ctrl(made, ControlPeerSocket);
        return made;
    }();
    return method;
}

bool BeginsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string HeaderOf(int n) {
    return "From: " + TlsTestPeer::Sender(n) + "\r\nSubject: " + TlsTestPeer::Subject(n) +
           "\r\n\r\n";
}

// The size LIST gives: the header and a body of 100 bytes.
int SizeOf(int n) {
    return static_cast<int>(HeaderOf(n).size()) + 100;
}

} // namespace

TestCertificate MakeTestCertificate(const std::string& commonName, const std::string& altNames,
                                    long notBeforeSeconds, long notAfterSeconds) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    if (key == nullptr || certificate == nullptr)
        throw std::runtime_error("no certificate could be made");
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), notBeforeSeconds);
    X509_gmtime_adj(X509_getm_notAfter(certificate), notAfterSeconds);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    X509_set_issuer_name(certificate, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    if (!altNames.empty()) {
        X509_EXTENSION* extension =
            X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, altNames.c_str());
        X509_add_ext(certificate, extension, -1);
        X509_EXTENSION_free(extension);
    }
    X509_sign(certificate, key, EVP_sha256());
    TestCertificate result;
    result.certificatePem =
        PemOf([](BIO* bio, void* x) { return PEM_write_bio_X509(bio, static_cast<X509*>(x)); },
              certificate);
    result.keyPem = PemOf(
        [](BIO* bio, void* k) {
            return PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY*>(k), nullptr, nullptr, 0,
                                            nullptr, nullptr);
        },
        key);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return result;
}

std::string TlsTestPeer::Sender(int n) {
    return "sender" + std::to_string(n) + "@example.jp";
}

std::string TlsTestPeer::Subject(int n) {
    return "message " + std::to_string(n);
}

// One connection: the commands, the replies and the requests for new handshakes.
class TlsTestPeer::Session {
public:
    Session(TlsTestPeer& peer, int handle, SSL_CTX* context)
        : peer_(peer), options_(peer.options_), socket_{handle, options_.oneBytePerWrite},
          ssl_(SSL_new(context)) {
        BIO* bio = BIO_new(PeerSocketMethod());
        BIO_set_data(bio, &socket_);
        BIO_set_init(bio, 1);
        SSL_set_bio(ssl_, bio, bio);
        SSL_set_app_data(ssl_, this);
    }
    ~Session() {
        ERR_clear_error();
        SSL_free(ssl_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void Serve();
    // Counts the handshakes of this connection; those after the first are new ones.
    void HandshakeDone() {
        if (++handshakes_ > 1)
            ++peer_.renegotiations_;
    }

private:
    using Renegotiate = TlsPeerOptions::Renegotiate;

    bool Send(const std::string& bytes) {
        return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) > 0;
    }
    // One read of application data into pending_; false when the client is gone.
    bool ReadMore();
    // Asks the client for a new handshake; with `await`, reads (keeping what commands
    // come meanwhile) until it is done. False when the client refused or went away.
    bool RequestHandshake(bool await);
    // Neither answers nor sends anything more until the client goes away.
    void FallSilent();
    std::string Reply(const std::string& command) const;

    TlsTestPeer& peer_;
    const TlsPeerOptions& options_;
    PeerSocket socket_;
    SSL* ssl_;
    std::string pending_;
    int handshakes_ = 0;
};

bool TlsTestPeer::Session::ReadMore() {
    char piece[4096];
    for (;;) {
        const int received = SSL_read(ssl_, piece, sizeof piece);
        if (received > 0) {
            pending_.append(piece, static_cast<std::size_t>(received));
            return true;
        }
        // Without automatic retries a read also comes back after handshake records,
        // and after the socket's receive time-out.
        const int error = SSL_get_error(ssl_, received);
        if ((error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) && !peer_.stopping_)
            continue;
        return false;
    }
}

bool TlsTestPeer::Session::RequestHandshake(bool await) {
    if (!SSL_renegotiate_pending(ssl_)) {
        // The HelloRequest goes out at once; the handshake itself comes with the
        // client's ClientHello, inside a later read.
        if (SSL_renegotiate(ssl_) != 1 || SSL_do_handshake(ssl_) != 1)
            return false;
    }
    if (!await)
        return true;
    char piece[4096];
    while (SSL_renegotiate_pending(ssl_)) {
        const int received = SSL_read(ssl_, piece, sizeof piece);
        if (received > 0) {
            pending_.append(piece, static_cast<std::size_t>(received));
            continue;
        }
        const int error = SSL_get_error(ssl_, received);
        if ((error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) && !peer_.stopping_)
            continue;
        return false;
    }
    return true;
}

void TlsTestPeer::Session::FallSilent() {
    char piece[4096];
    while (!peer_.stopping_) {
        const ssize_t received = ::recv(socket_.handle, piece, sizeof piece, 0);
        if (received == 0 || (received < 0 && errno != EAGAIN && errno != EINTR))
            return;
    }
}

std::string TlsTestPeer::Session::Reply(const std::string& command) const {
    const int count = options_.messages;
    if (command == "STAT") {
        int total = 0;
        for (int n = 1; n <= count; ++n)
            total += SizeOf(n);
        return "+OK " + std::to_string(count) + " " + std::to_string(total) + "\r\n";
    }
    if (command == "CAPA")
        return "+OK\r\nTOP\r\nUSER\r\nPIPELINING\r\n.\r\n";
    const bool top = BeginsWith(command, "TOP ");
    if (top || BeginsWith(command, "LIST ")) {
        const int n = std::atoi(command.c_str() + (top ? 4 : 5));
        if (n < 1 || n > count)
            return "-ERR no such message\r\n";
        if (top)
            return "+OK\r\n" + HeaderOf(n) + ".\r\n";
        return "+OK " + std::to_string(n) + " " + std::to_string(SizeOf(n)) + "\r\n";
    }
    return "+OK\r\n";
}

void TlsTestPeer::Session::Serve() {
    if (SSL_accept(ssl_) != 1) {
        ++peer_.failedHandshakes_;
        return;
    }
    if (!Send("+OK TLS peer ready\r\n"))
        return;
    bool freshRead = false;
    for (;;) {
        std::size_t end;
        while ((end = pending_.find("\r\n")) != std::string::npos) {
            const std::string command = pending_.substr(0, end);
            pending_.erase(0, end + 2);
            {
                std::lock_guard lock(peer_.mutex_);
                peer_.commands_.push_back(command);
            }
            switch (options_.renegotiate) {
            case Renegotiate::Endlessly:
                while (RequestHandshake(true)) {
                }
                return;
            case Renegotiate::ThenFallSilent:
                if (BeginsWith(command, options_.silentAt)) {
                    RequestHandshake(false);
                    if (options_.replyBeforeSilence)
                        Send(Reply(command));
                    FallSilent();
                    return;
                }
                break;
            case Renegotiate::BeforeEachReply:
                if (!RequestHandshake(options_.awaitHandshake))
                    return;
                break;
            case Renegotiate::Never:
            case Renegotiate::WhileReceiving:
                break;
            }
            if (!Send(Reply(command)))
                return;
            if (command == "QUIT") {
                SSL_shutdown(ssl_);
                return;
            }
        }
        if (options_.renegotiate == Renegotiate::WhileReceiving && freshRead && !pending_.empty()) {
            freshRead = false;
            if (!RequestHandshake(options_.awaitHandshake))
                return;
            continue;
        }
        if (!ReadMore())
            return;
        freshRead = true;
    }
}

TlsTestPeer::TlsTestPeer(const TestCertificate& certificate, TlsPeerOptions options)
    : options_(std::move(options)) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    BIO* certBio = BIO_new_mem_buf(certificate.certificatePem.data(),
                                   static_cast<int>(certificate.certificatePem.size()));
    BIO* keyBio =
        BIO_new_mem_buf(certificate.keyPem.data(), static_cast<int>(certificate.keyPem.size()));
    X509* x509 = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    SSL_CTX_use_certificate(context, x509);
    SSL_CTX_use_PrivateKey(context, key);
    X509_free(x509);
    EVP_PKEY_free(key);
    BIO_free(certBio);
    BIO_free(keyBio);
    // Renegotiation exists up to TLS 1.2 only.
    if (options_.renegotiate != TlsPeerOptions::Renegotiate::Never)
        SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
    // Reads come back after handshake records, so the server sees a new handshake end.
    SSL_CTX_clear_mode(context, SSL_MODE_AUTO_RETRY);
    SSL_CTX_set_info_callback(context, [](const SSL* ssl, int where, int) {
        // Sending a HelloRequest also reports a handshake done, with the new one
        // still pending.
        if ((where & SSL_CB_HANDSHAKE_DONE) != 0 && !SSL_renegotiate_pending(ssl))
            static_cast<Session*>(SSL_get_app_data(ssl))->HandshakeDone();
    });

    const int family = options_.ipv6 ? AF_INET6 : AF_INET;
    listenHandle_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (options_.narrowWindow) {
        const int bytes = 4096;
        ::setsockopt(listenHandle_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    sockaddr_storage address{};
    socklen_t length = 0;
    if (options_.ipv6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
        length = sizeof *in6;
        const int only = 1;
        ::setsockopt(listenHandle_, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&address);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *in;
    }
    if (::bind(listenHandle_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listenHandle_, 8) != 0 ||
        ::getsockname(listenHandle_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("the TLS test peer cannot listen");
    port_ = ntohs(options_.ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    thread_ = std::thread([this, context] {
        Run(context);
        SSL_CTX_free(context);
    });
}

TlsTestPeer::~TlsTestPeer() {
    stopping_ = true;
    ::shutdown(listenHandle_, SHUT_RDWR); // wakes the accept
    thread_.join();
    ::close(listenHandle_);
}

std::vector<std::string> TlsTestPeer::Commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

void TlsTestPeer::Run(void* context) {
    while (!stopping_) {
        const int handle = ::accept4(listenHandle_, nullptr, nullptr, SOCK_CLOEXEC);
        if (handle < 0)
            return;
        // A client that stops answering cannot hold the server for long.
        const timeval limit{5, 0};
        ::setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        const int noDelay = 1;
        ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        Serve(handle, context);
        CloseWhenTheClientHasFinished(handle);
        ++connectionsServed_;
    }
}

void TlsTestPeer::Serve(int handle, void* context) {
    Session session(*this, handle, static_cast<SSL_CTX*>(context));
    session.Serve();
}
