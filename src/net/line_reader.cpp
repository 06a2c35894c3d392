#include "net/line_reader.h"

#include "net/failure_cause.h"
#include "net/receive_buffer.h"
#include "net/scope_exit.h"
#include "net/sock_error.h"
#include "net/status_report.h"

#include <QElapsedTimer>

#include <algorithm>
#include <limits>

TLineReader::TLineReader(TConnection& connection, TReceiveBuffer& buffer, TStatusReport& status)
    : connection_(connection), buffer_(buffer), status_(status) {
    readTimer_.setSingleShot(true);
    readTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&readTimer_, &QTimer::timeout, &readTimer_, [this] { readTimedOut_ = true; });
    buffer_.SetLineLimit(maxLineLength_);
}

void TLineReader::SetMaxLineLength(std::size_t bytes) {
    maxLineLength_ = std::max<std::size_t>(bytes, 1);
    buffer_.SetLineLimit(maxLineLength_);
}

void TLineReader::Receive(const char* bytes, std::size_t count) {
    buffer_.Append(bytes, count);
    bytesReceived_ += count;
}

// The kept part of one line with its line end, and the read-ahead beyond it.
bool TLineReader::Saturated() const {
    return buffer_.Size() >= maxLineLength_ + 2 + kReadAhead;
}

std::string TLineReader::ReadLnBefore(const QDeadlineTimer& deadline) {
    status_.Show(8, "ReadLn");
    // Reading is taken up again once half the read-ahead is left, not at every line.
    if (buffer_.Size() < kReadAhead / 2)
        connection_.ResumeReading();
    // The read time-out runs from the last byte that arrived; its timer is armed
    // only once the read has to wait, and moved on only when it fires. It also
    // fires at the deadline, which no arriving byte moves.
    const bool timed = connection_.ReadTimeout() > 0;
    bool timerArmed = false;
    QElapsedTimer sinceLastByte;
    ScopeExit stopTimer([this, &timerArmed] {
        if (timerArmed)
            readTimer_.stop();
    });
    // Milliseconds until the timer must next look: the quiet limit or the deadline.
    auto nextLook = [&]() -> qint64 {
        qint64 wait = timed ? connection_.ReadTimeout() - sinceLastByte.elapsed() : -1;
        if (!deadline.isForever()) {
            const qint64 left = deadline.remainingTime();
            wait = wait < 0 ? left : std::min(wait, left);
        }
        return std::clamp<qint64>(wait, 0, std::numeric_limits<int>::max());
    };
    std::uint64_t seen = bytesReceived_;
    for (;;) {
        if (buffer_.FirstLineLength() || connection_.Canceled())
            break;
        if (!connection_.Connected()) {
            if (connection_.ClosedByPeer())
                throw ESockError("Connection closed by server",
                                 TransportCause(TransportFailure::ClosedByServer));
            throw ESockError("Not Connected", TransportCause(TransportFailure::NotConnected));
        }
        if (deadline.hasExpired())
            throw ESockError("Socket readln timed out", TransportCause(TransportFailure::NoAnswer));
        connection_.ResumeReading();
        if ((timed || !deadline.isForever()) && !timerArmed) {
            readTimedOut_ = false;
            sinceLastByte.start();
            readTimer_.start(static_cast<int>(nextLook()));
            timerArmed = true;
        }
        connection_.WaitStep();
        if (bytesReceived_ != seen) {
            seen = bytesReceived_;
            sinceLastByte.restart();
        }
        if (readTimedOut_) {
            readTimedOut_ = false;
            if ((timed && sinceLastByte.elapsed() >= connection_.ReadTimeout()) ||
                deadline.hasExpired())
                throw ESockError("Socket readln timed out",
                                 TransportCause(TransportFailure::NoAnswer));
            readTimer_.start(static_cast<int>(nextLook()));
        }
    }
    if (connection_.Canceled())
        throw EAbortError("Socket readln aborted");
    return buffer_.TakeLine();
}
