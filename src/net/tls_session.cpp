#include "net/tls_session.h"

#include "net/tls_error.h"
#include "platform/sjis_codec.h"

#include <QFile>
#include <QUrl>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <limits>

namespace {

std::string OpenSslReason(unsigned long error) {
    const char* reason = ERR_reason_error_string(error);
    return reason != nullptr ? reason : "error " + std::to_string(ERR_GET_REASON(error));
}

// The address a host text names, as the certificate check takes it ("::1" for
// "[::1]", the zone of a link-local address left off); empty for a host name.
std::string AddressText(std::string host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return host;
    host = host.substr(0, host.find('%'));
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        return host;
    return {};
}

FailureCause Reason(const char* utf8, std::string detail = {}) {
    std::string reason = Sjis(utf8);
    // OpenSSL's own words, for whoever looks into it; they are ASCII.
    if (!detail.empty())
        reason.insert(reason.size() - Sjis("。").size(), " (" + detail + ")");
    return {reason, {}};
}

ETlsError CannotSetUp() {
    return ETlsError("TLS cannot be set up on this system",
                     Reason("このｺﾝﾋﾟｭｰﾀではTLSを使えません。"));
}

} // namespace

TTlsSession::TTlsSession(const std::string& host, const std::string& caFile)
    : host_(host.substr(0, host.find('\0'))) {
    context_ = SSL_CTX_new(TLS_client_method());
    if (context_ == nullptr)
        throw CannotSetUp();
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(context_);
    if (!caFile.empty()) {
        const QByteArray path = QFile::encodeName(FromSjis(caFile));
        ERR_clear_error();
        if (SSL_CTX_load_verify_locations(context_, path.constData(), nullptr) != 1) {
            ERR_clear_error();
            SSL_CTX_free(context_);
            throw ETlsError("The file of trusted certificates cannot be read: " + caFile,
                            {Sjis("信頼する証明書のﾌｧｲﾙ (cafile) を読めません: ") + caFile, {}});
        }
    }

    ssl_ = SSL_new(context_);
    incomingBio_ = BIO_new(BIO_s_mem());
    outgoingBio_ = BIO_new(BIO_s_mem());
    if (ssl_ == nullptr || incomingBio_ == nullptr || outgoingBio_ == nullptr) {
        BIO_free(incomingBio_);
        BIO_free(outgoingBio_);
        SSL_free(ssl_);
        SSL_CTX_free(context_);
        throw CannotSetUp();
    }
    // An empty memory buffer reads as "try again", not as the end of the stream.
    BIO_set_mem_eof_return(incomingBio_, -1);
    SSL_set_bio(ssl_, incomingBio_, outgoingBio_);
    SSL_set_connect_state(ssl_);
    // A write put off by a new handshake is made again from the send queue, whose
    // bytes may have moved by then.
    SSL_set_mode(ssl_, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

    // The certificate must name what the user typed: an address as an address (and
    // no name is sent for it, RFC 6066 section 3), a name (in its ASCII form, for an
    // international one) as a DNS name.
    if (const std::string address = AddressText(host_); !address.empty()) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), address.c_str());
    } else {
        const QByteArray ascii = QUrl::toAce(FromSjis(host_));
        const std::string name = ascii.isEmpty() ? host_ : ascii.toStdString();
        SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(ssl_, name.c_str());
        SSL_set_tlsext_host_name(ssl_, name.c_str());
    }
}

TTlsSession::~TTlsSession() {
    SSL_free(ssl_); // frees both memory buffers
    SSL_CTX_free(context_);
}

void TTlsSession::PutIncoming(const char* bytes, std::size_t count) {
    while (count > 0) {
        const int piece =
            static_cast<int>(std::min<std::size_t>(count, std::numeric_limits<int>::max()));
        const int written = BIO_write(incomingBio_, bytes, piece);
        if (written <= 0)
            return;
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
}

void TTlsSession::CollectOutgoing() {
    char piece[16384];
    for (;;) {
        const int taken = BIO_read(outgoingBio_, piece, sizeof piece);
        if (taken <= 0)
            return;
        outgoing_.append(piece, static_cast<std::size_t>(taken));
    }
}

TTlsSession::Progress TTlsSession::Handshake() {
    if (established_)
        return Progress::Done;
    if (!failure_.empty())
        return Progress::Failed;
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl_);
    const int error = result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, result);
    const unsigned long detail = ERR_peek_error();
    // The client's last flight, or the alert that tells the server why we stop.
    CollectOutgoing();
    if (result == 1) {
        established_ = true;
        return Progress::Done;
    }
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
        return Progress::NeedMore;
    DescribeHandshakeFailure(detail);
    ERR_clear_error();
    return Progress::Failed;
}

bool TTlsSession::HandshakeOpen() const {
    return SSL_in_init(ssl_) != 0;
}

void TTlsSession::DescribeHandshakeFailure(unsigned long error) {
    auto describe = [this](std::string english, FailureCause cause) {
        failure_ = std::move(english);
        cause_ = std::move(cause);
    };
    const long verify = SSL_get_verify_result(ssl_);
    if (ERR_GET_LIB(error) == ERR_LIB_SSL &&
        ERR_GET_REASON(error) == SSL_R_CERTIFICATE_VERIFY_FAILED && verify != X509_V_OK) {
        switch (verify) {
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return describe("The server's certificate is made out for another name, not " + host_,
                            {Sjis("ｻｰﾊﾞの証明書は ") + host_ +
                                 Sjis(" のものではありません (別の名前に発行されています)。"),
                             {}});
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return describe("The server's certificate has expired",
                            Reason("ｻｰﾊﾞの証明書の有効期限が切れています。"));
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return describe(
                "The server's certificate is not valid yet (check the clock)",
                Reason("ｻｰﾊﾞの証明書はまだ有効になっていません (時計を確認して下さい)。"));
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_CERT_UNTRUSTED:
            return describe("The server's certificate is not trusted (self-signed or from an "
                            "unknown authority; a private CA can be given as cafile)",
                            Reason("ｻｰﾊﾞの証明書を信頼できません (自己署名か、不明な認証局の"
                                   "ものです。私設の認証局はcafileで指定できます)。"));
        default:
            return describe(std::string("The server's certificate was refused: ") +
                                X509_verify_cert_error_string(verify),
                            Reason("ｻｰﾊﾞの証明書を受け入れられません。",
                                   X509_verify_cert_error_string(verify)));
        }
    }
    if (ERR_GET_LIB(error) == ERR_LIB_SSL) {
        switch (ERR_GET_REASON(error)) {
        case SSL_R_WRONG_VERSION_NUMBER:
        case SSL_R_PACKET_LENGTH_TOO_LONG:
        case SSL_R_RECORD_LENGTH_MISMATCH:
        case SSL_R_UNKNOWN_PROTOCOL:
            return describe("The server does not speak TLS on this port",
                            Reason("このﾎﾟｰﾄのｻｰﾊﾞはTLSを使っていません (ﾎﾟｰﾄ番号と接続の"
                                   "保護の設定を確認して下さい)。"));
        case SSL_R_UNSUPPORTED_PROTOCOL:
        case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
        case SSL_R_NO_PROTOCOLS_AVAILABLE:
            return describe("The server offers only TLS versions older than 1.2",
                            Reason("ｻｰﾊﾞはTLS 1.2より古い版にしか対応していません。"));
        default:
            break;
        }
    }
    if (error == 0)
        return describe("The TLS handshake failed", Reason("TLSの接続手順に失敗しました。"));
    describe("The TLS handshake failed: " + OpenSslReason(error),
             Reason("TLSの接続手順に失敗しました。", OpenSslReason(error)));
}

void TTlsSession::DescribeBrokenConnection() {
    const std::string reason = OpenSslReason(ERR_peek_error());
    failure_ = "The protected connection was broken: " + reason;
    cause_ = Reason("暗号化された接続が壊れました。", reason);
}

std::size_t TTlsSession::Read(char* into, std::size_t capacity, ReadEnd& end) {
    end = ReadEnd::NeedMore;
    if (!failure_.empty()) {
        end = ReadEnd::Failed;
        return 0;
    }
    std::size_t got = 0;
    ERR_clear_error();
    const int result = SSL_read_ex(ssl_, into, capacity, &got);
    const int error = result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, result);
    // Reading can make the session answer the server: a key update, or its part of a
    // new handshake the server asked for.
    CollectOutgoing();
    if (result == 1)
        NoteApplicationData();
    LimitRenegotiation();
    if (result == 1)
        return got;
    switch (error) {
    case SSL_ERROR_WANT_READ:
    // Memory buffers never refuse a write, so this is "more from the server" as well.
    case SSL_ERROR_WANT_WRITE:
        end = ReadEnd::NeedMore;
        break;
    case SSL_ERROR_ZERO_RETURN:
        end = ReadEnd::Closed;
        break;
    default:
        DescribeBrokenConnection();
        ERR_clear_error();
        end = ReadEnd::Failed;
        break;
    }
    return 0;
}

TTlsSession::Progress TTlsSession::Write(const char* bytes, std::size_t count) {
    if (!failure_.empty())
        return Progress::Failed;
    if (count == 0)
        return Progress::Done;
    std::size_t written = 0;
    ERR_clear_error();
    // A memory buffer takes everything, so the whole text is encrypted at once, unless
    // a new handshake is open: then the write needs the server's next flight first
    // (OpenSSL answers "wants to read") and has taken nothing.
    const int result = SSL_write_ex(ssl_, bytes, count, &written);
    const int error = result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, result);
    CollectOutgoing();
    if (result == 1 && written == count) {
        NoteApplicationData();
        return Progress::Done;
    }
    // The handshake inside the write can also meet application data the server sent
    // before it saw our hello. OpenSSL keeps that record for the next read and gives
    // no reason at all; the write must wait for that read like for the server.
    const bool heldByRecord =
        error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && SSL_in_init(ssl_) != 0;
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE || heldByRecord) {
        ERR_clear_error();
        return Progress::NeedMore;
    }
    DescribeBrokenConnection();
    ERR_clear_error();
    return Progress::Failed;
}

void TTlsSession::NoteApplicationData() {
    SSL_clear_num_renegotiations(ssl_);
    if (decliningRenegotiation_) {
        SSL_clear_options(ssl_, SSL_OP_NO_RENEGOTIATION);
        decliningRenegotiation_ = false;
    }
}

// Each new handshake costs the client a key exchange and a certificate check: a server
// that keeps asking without sending anything would keep the client's processor busy
// until the read time-out. Declining is TLS's own answer (a no_renegotiation alert);
// a server that insists ends the connection.
void TTlsSession::LimitRenegotiation() {
    if (!decliningRenegotiation_ && SSL_num_renegotiations(ssl_) >= kMaxRenegotiationsWithoutData) {
        SSL_set_options(ssl_, SSL_OP_NO_RENEGOTIATION);
        decliningRenegotiation_ = true;
    }
}

void TTlsSession::Shutdown() {
    if (!established_ || !failure_.empty())
        return;
    ERR_clear_error();
    SSL_shutdown(ssl_);
    ERR_clear_error();
    CollectOutgoing();
}
