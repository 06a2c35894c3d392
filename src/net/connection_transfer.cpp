// Moving bytes over the connection: the receive pump that fills the receiver, with its
// hold, and the send queue that SendBuffer fills and waits on. Both run from the
// connection's notifications (connection.cpp) and go through the attached layer, if
// any.
#include "net/connection.h"

#include "net/failure_cause.h"
#include "net/scope_exit.h"
#include "net/sock_error.h"
#include "net/socket_error_text.h"
#include "net/status_report.h"
#include "platform/exception.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// Receives and sends go in pieces of this size, so that one notification never
// holds the thread for long.
constexpr std::size_t kPieceSize = 16383;
// A send length must fit 16 bits.
constexpr std::size_t kMaxSendLength = 65535;

} // namespace

// ---------------------------------------------------------------------------
// The socket itself, or the layer

long TConnection::ReceiveRaw(char* into, std::size_t capacity) {
    return ::recv(socket_, into, capacity, 0);
}

long TConnection::SendRaw(const char* bytes, std::size_t count) {
    return ::send(socket_, bytes, count, MSG_NOSIGNAL);
}

long TConnection::ReceivePiece(char* into, std::size_t capacity) {
    return layer_ ? layer_->Receive(into, capacity) : ReceiveRaw(into, capacity);
}

long TConnection::SendPiece(const char* bytes, std::size_t count) {
    return layer_ ? layer_->Send(bytes, count) : SendRaw(bytes, count);
}

// ---------------------------------------------------------------------------
// Receiving

void TConnection::ReadToStream() {
    if (canceled_) {
        notificationsStopped_ = true;
        UpdateNotifiers();
        if (events_.OnReadCanceled)
            events_.OnReadCanceled();
    }
    if (streamBusy_)
        return;
    streamBusy_ = true;
    bool closed = false;
    std::uint16_t closeCode = 0;
    {
        ScopeExit notBusy([this] { streamBusy_ = false; });
        status_.Show(8, "ReadToStream");
        if (state_ != State::Connected || socket_ < 0)
            return;
        // A send that waits must not find the peer stuck in its own send to us, so
        // the socket is left alone only while none does.
        if (receiver_.Saturated() && sendDone_) {
            readHeld_ = true;
            UpdateNotifiers();
            return;
        }
        char piece[kPieceSize];
        const long received = ReceivePiece(piece, sizeof piece);
        if (received > 0) {
            receiver_.Receive(piece, static_cast<std::size_t>(received));
            if (static_cast<std::size_t>(received) == kPieceSize)
                PostSocketEvent(Event::ReadMore);
        } else if (received == 0 || !IsWouldBlock(errno)) {
            // An orderly close, or a receive error that ends the connection (a
            // reset, for one); Linux has no separate close notification.
            closed = true;
            closeCode =
                received == 0 ? std::exchange(pendingCloseError_, 0) : WinsockErrorCode(errno);
            if (closeCode != 0) {
                lastErrorCode_ = closeCode;
                ReportSocketError(closeCode);
            }
        }
    }
    if (closed)
        DispatchSocketEvent(Event::Close, closeCode);
}

void TConnection::HandleClose() {
    char piece[kPieceSize];
    while (!canceled_ && socket_ >= 0) {
        const long received = ReceivePiece(piece, sizeof piece);
        if (received <= 0)
            break;
        receiver_.Receive(piece, static_cast<std::size_t>(received));
    }
    state_ = State::Idle;
    closedByPeer_ = true;
    RequestCloseSocket();
}

void TConnection::ResumeReading() {
    if (!readHeld_)
        return;
    readHeld_ = false;
    UpdateNotifiers();
    // Bytes already inside a layer (a TLS session) wake no notifier.
    PostSocketEvent(Event::ReadMore);
}

// ---------------------------------------------------------------------------
// Sending

void TConnection::SendBuffer(const char* bytes, std::size_t length) {
    if (length > kMaxSendLength)
        throw ERangeError();
    status_.Show(4, "Sending Buffer");
    if (canceled_)
        return;
    if (length == 0) {
        length = std::strlen(bytes);
        if (length > kMaxSendLength)
            throw ERangeError();
    }
    // Nothing to send: no write will ever report it done.
    if (length == 0)
        return;
    sendQueue_.append(bytes, length);
    sendDone_ = false;
    sendErrorCode_ = 0;
    // The first piece goes out at once when the socket can take it: a round
    // through the event loop only to start a send would double a command's cost.
    // What it cannot take waits for the write notification.
    if (!streamBusy_)
        WriteFromStream();
    else
        PostSocketEvent(Event::SendMore);
    if (!sendDone_)
        ResumeReading();
    while (!sendDone_ && !canceled_ && sendErrorCode_ == 0)
        WaitStep();
    if (canceled_) {
        canceled_ = false;
        // Bytes a layer has encrypted cannot be taken back, and TLS allows no gap in
        // what it sends: a connection that holds part of a canceled command ends here.
        if (layer_ && layer_->AbandonSend())
            RequestCloseSocket();
        // The canceled bytes must not go out later, ahead of the next command.
        sendQueue_.clear();
        UpdateNotifiers();
        throw EAbortError("Socket send aborted");
    }
    if (sendErrorCode_ != 0) {
        const std::uint16_t code = std::exchange(sendErrorCode_, 0);
        throw ESockError(ReportSocketError(code), SocketErrorCause(code));
    }
}

void TConnection::WriteFromStream() {
    if (streamBusy_)
        return;
    streamBusy_ = true;
    ScopeExit notBusy([this] {
        streamBusy_ = false;
        UpdateNotifiers();
    });
    status_.Show(8, "WriteFromStream");
    // While a connect is under way the bytes wait for the attempt that connects.
    if (sendQueue_.empty() || canceled_ || sendErrorCode_ != 0 || state_ == State::Connecting)
        return;
    if (socket_ < 0 || state_ == State::Idle) {
        FailPendingSend(WinsockErrorCode(ENOTCONN));
        return;
    }
    const std::size_t count = std::min(sendQueue_.size(), kPieceSize);
    const long sent = SendPiece(sendQueue_.data(), count);
    if (sent < 0) {
        const int error = errno;
        lastErrorCode_ = WinsockErrorCode(error);
        // Would-block keeps the queue for the next write notification.
        if (!IsWouldBlock(error))
            FailPendingSend(static_cast<std::uint16_t>(lastErrorCode_));
        return;
    }
    if (static_cast<std::size_t>(sent) == sendQueue_.size()) {
        sendQueue_.clear();
        sendDone_ = true;
    } else {
        sendQueue_.erase(0, static_cast<std::size_t>(sent));
        PostSocketEvent(Event::SendMore);
    }
}

void TConnection::FailSend(std::uint16_t code) {
    lastErrorCode_ = code;
    FailPendingSend(code);
}

void TConnection::FailPendingSend(std::uint16_t code) {
    if (sendQueue_.empty())
        return;
    sendQueue_.clear();
    sendErrorCode_ = code != 0 ? code : WinsockErrorCode(ENOTCONN);
}
