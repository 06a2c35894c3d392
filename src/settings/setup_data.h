#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The settings block: the working copy of the settings file, read once at start.
// Texts are Shift_JIS bytes; each holds at most its width less one byte (the
// designed zero-ended areas), which reading enforces and the setup dialog checks.
struct SetupData {
    static constexpr std::size_t kIniPathWidth = 256;
    static constexpr std::size_t kHostWidth = 128;
    static constexpr std::size_t kUserWidth = 80;
    static constexpr std::size_t kPassWidth = 40;
    static constexpr std::size_t kMailWidth = 256;
    static constexpr std::size_t kWAdrsWidth = 128;
    static constexpr std::size_t kCaFileWidth = 1024;

    std::string iniPath;
    std::string host;
    std::string user;
    std::string pass; // plain text; stored scrambled
    std::string mail;
    std::string wAdrs;
    std::int32_t wSize = 1000;
    std::int32_t ask = 1;
    std::int32_t port = 110;
    // Connection security: 0 none, 1 STLS on the plain port, 2 TLS from the first
    // byte (usually port 995).
    std::int32_t tls = 0;
    // A PEM file of extra trusted certificates (a server with a private CA); empty
    // for none.
    std::string cafile;
    // Messages whose header commands may be in flight at once on a server that allows
    // pipelining; 0 sends one command at a time (for a server that claims pipelining
    // and mishandles it).
    std::int32_t pipeline = 256;

    // host, user, password and mail program all given: checking can start.
    bool IsComplete() const {
        return !host.empty() && !user.empty() && !pass.empty() && !mail.empty();
    }
};
