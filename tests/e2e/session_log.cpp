/*
 * Counts the log lines that contain a needle, only among those written after construction. The
 * constructor notes the file's size at that moment, or 0 when the file cannot be opened.
 */
#include "session_log.h"

#include <fstream>
#include <sstream>

SessionLog::SessionLog(std::string path) : path_(std::move(path)) {
    std::ifstream in(path_, std::ios::binary | std::ios::ate);
    if (in)
        start_ = static_cast<long long>(in.tellg());
}

int SessionLog::Count(const std::string& needle) const {
    std::ifstream in(path_, std::ios::binary);
    in.seekg(start_);
    int count = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find(needle) != std::string::npos)
            ++count;
    }
    return count;
}
