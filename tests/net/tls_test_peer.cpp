#include "tls_test_peer.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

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

TlsTestPeer::TlsTestPeer(const TestCertificate& certificate) {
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

    listenHandle_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listenHandle_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenHandle_, 8) != 0 ||
        ::getsockname(listenHandle_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("the TLS test peer cannot listen");
    port_ = ntohs(address.sin_port);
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
        Serve(handle, context);
        ::close(handle);
    }
}

void TlsTestPeer::Serve(int handle, void* context) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context));
    SSL_set_fd(ssl, handle);
    auto send = [ssl](const std::string& line) {
        SSL_write(ssl, line.data(), static_cast<int>(line.size()));
    };
    if (SSL_accept(ssl) != 1) {
        ++failedHandshakes_;
        ERR_clear_error();
        SSL_free(ssl);
        return;
    }
    send("+OK TLS peer ready\r\n");
    std::string pending;
    char piece[4096];
    for (;;) {
        const int received = SSL_read(ssl, piece, sizeof piece);
        if (received <= 0)
            break;
        pending.append(piece, static_cast<std::size_t>(received));
        std::size_t end;
        bool quit = false;
        while ((end = pending.find("\r\n")) != std::string::npos) {
            const std::string command = pending.substr(0, end);
            pending.erase(0, end + 2);
            {
                std::lock_guard lock(mutex_);
                commands_.push_back(command);
            }
            if (command.rfind("STAT", 0) == 0)
                send("+OK 0 0\r\n");
            else
                send("+OK\r\n");
            quit = command == "QUIT";
        }
        if (quit) {
            SSL_shutdown(ssl);
            break;
        }
    }
    ERR_clear_error();
    SSL_free(ssl);
}
