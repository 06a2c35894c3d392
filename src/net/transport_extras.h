#pragma once

#include "net/socket_transport.h"

#include <cstddef>
#include <string_view>

// Operations of the transport's interface that the program does not use: its
// commands all go through Transaction and SendBuffer, and are short. They are kept
// for tools and tests that write free text, apart from the transport's main path.
class TTextTransport : public TSocketTransport {
public:
    // Write sends at most this many bytes of its text.
    static constexpr std::size_t kWriteLimit = 16385;

    using TSocketTransport::TSocketTransport;

    // Sends the text up to its first zero byte and at most kWriteLimit bytes of it.
    void Write(std::string_view text);
    // Write of the text followed by CR LF (within the same kWriteLimit bytes, so a
    // text of 16384 bytes loses the LF).
    void Writeln(std::string_view text);
};
