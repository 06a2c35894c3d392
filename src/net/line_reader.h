#pragma once

#include "net/connection.h"

#include <QDeadlineTimer>
#include <QTimer>

#include <cstddef>
#include <cstdint>
#include <string>

class TReceiveBuffer;
class TStatusReport;

// Lines out of the bytes the connection receives. The receive buffer cuts them at LF
// and keeps at most MaxLineLength() bytes of each (receive_buffer.h); the reader hands
// them out one at a time, waiting in the event loop for the next one within the read
// time-out, and keeps memory bounded by holding the socket while enough is buffered.
class TLineReader final : public TReceiver {
public:
    static constexpr std::size_t kDefaultMaxLineLength = 65536;
    // Whole lines read ahead of ReadLn beyond the kept part of one line; past this
    // the socket is left alone (the peer waits in its send) until ReadLn takes them.
    static constexpr std::size_t kReadAhead = 32768;

    TLineReader(TConnection& connection, TReceiveBuffer& buffer, TStatusReport& status);

    TLineReader(const TLineReader&) = delete;
    TLineReader& operator=(const TLineReader&) = delete;

    // Waits for the next line and returns it with its line end. Gives up ("Socket
    // readln timed out") after the connection's read time-out without a byte, and
    // once the deadline has passed however busily the line keeps arriving.
    std::string ReadLnBefore(const QDeadlineTimer& deadline);

    std::size_t MaxLineLength() const { return maxLineLength_; }
    // At least 1.
    void SetMaxLineLength(std::size_t bytes);

    // TReceiver
    void Receive(const char* bytes, std::size_t count) override;
    bool Saturated() const override;

private:
    TConnection& connection_;
    TReceiveBuffer& buffer_;
    TStatusReport& status_;
    std::size_t maxLineLength_ = kDefaultMaxLineLength;
    // Bytes received so far: the read time-out runs from the last one.
    std::uint64_t bytesReceived_ = 0;
    QTimer readTimer_;
    bool readTimedOut_ = false;
};
