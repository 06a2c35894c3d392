#include "net/transport_extras.h"

#include <algorithm>
#include <string>

void TTextTransport::Write(std::string_view text) {
    ShowStatus(8, "Write");
    // The staging copy ends with a zero, so the text goes out up to its first zero.
    const std::string staging(text.substr(0, std::min(text.size(), kWriteLimit)));
    SendBuffer(staging.c_str(), 0);
}

void TTextTransport::Writeln(std::string_view text) {
    ShowStatus(8, "Writeln");
    std::string line(text);
    line += "\r\n";
    Write(line);
}
