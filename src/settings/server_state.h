#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What Postlet remembers of a server between its runs, apart from the settings: per
// host and user, the last log-in when the server asked for a pause between log-ins
// (LOGIN-DELAY, RFC 2449), and the user's answer about a server that may delete mail
// once it has been seen (EXPIRE). Kept in a small file of its own in the user's state
// directory (state.ini under $XDG_STATE_HOME/postlet, by default
// ~/.local/state/postlet), since it is no setting and changes with every such log-in.
struct ServerMemory {
    // Seconds since the epoch of the last log-in that succeeded; 0: none remembered.
    std::int64_t lastLogIn = 0;
    // The seconds the server asked between log-ins then; 0: none.
    std::int32_t loginDelay = 0;
    // The EXPIRE days the user was asked about (or -1 for NEVER), and the answer.
    std::optional<std::int32_t> expireAsked;
    bool expireAccepted = false;

    // Seconds left before the server takes the next log-in, at `now`; 0 when none are.
    // A clock set back since the last log-in never makes the wait longer than asked.
    std::int64_t SecondsToWait(std::int64_t now) const;
};

// The state file: $XDG_STATE_HOME/postlet/state.ini when that variable holds an
// absolute path, else $HOME/.local/state/postlet/state.ini (file-system encoding).
std::string ServerStatePath();

// What is remembered for `user` at `host` (Shift_JIS); all empty when nothing is, or
// when the file cannot be read.
ServerMemory ReadServerMemory(const std::string& path, std::string_view host,
                              std::string_view user);

// Replaces what is remembered for `user` at `host`, creating the directory (for its
// owner alone) and the file as needed, in one replacement of the file. False, with
// errno set, when it could not be written; the file is then as it was.
bool WriteServerMemory(const std::string& path, std::string_view host, std::string_view user,
                       const ServerMemory& memory);
