#include "net/socket_transport.h"

#include "platform/exception.h"

#include <cstdint>
#include <limits>

namespace {

// The number formed by the leading digits of a reply (at most 10 of them), 0 when
// there are none. A number beyond 32 bits counts as none; one beyond 16 bits raises
// ERangeError, as ReplyCode cannot hold it.
std::int16_t LeadingReplyNumber(const std::string& reply) {
    std::uint64_t value = 0;
    std::size_t digits = 0;
    while (digits < reply.size() && digits < 10 && reply[digits] >= '0' && reply[digits] <= '9') {
        value = value * 10 + static_cast<std::uint64_t>(reply[digits] - '0');
        ++digits;
    }
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return 0;
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int16_t>::max()))
        throw ERangeError();
    return static_cast<std::int16_t>(value);
}

} // namespace

TSocketTransport::TSocketTransport(QObject* parent)
    : QObject(parent), status_(OnStatus), lines_(connection_, ReceiveBuffer, status_),
      connection_(*this, status_, lines_), tls_(connection_) {
    connection_.SetOnTimeOut([this] { AbortOperation(); });
}

TSocketTransport::~TSocketTransport() {
    // From here on no status text is delivered (and the last close fires no
    // OnDisconnect).
    status_.Silence();
    AbortOperation();
    Cancel();
    connection_.CloseForGood();
}

void TSocketTransport::Connect() {
    connection_.Connect();
    if (tlsMode_ == TTlsMode::Implicit)
        StartTls();
}

void TSocketTransport::Disconnect() {
    connection_.Disconnect();
}

void TSocketTransport::StartTls() {
    tls_.Start(connection_.Host(), caFile_, ReceiveBuffer);
}

std::string TSocketTransport::Transaction(std::string_view command) {
    status_.Show(8, "Transaction");
    replyCode_ = 0;
    std::string line;
    line.reserve(command.size() + 2);
    line.append(command).append("\r\n");
    SendBuffer(line.data(), line.size());
    return ReadReply();
}

std::string TSocketTransport::ReadReply() {
    replyCode_ = 0;
    lastReply_ = ReadLn();
    if (!lastReply_.empty()) {
        status_.Show(1, lastReply_);
        // The program reads no reply code, but a reply whose leading number does not
        // fit one still fails here, as it always has.
        replyCode_ = LeadingReplyNumber(lastReply_);
    }
    return lastReply_;
}
