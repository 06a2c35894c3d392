#pragma once

#include <cerrno>
#include <cstdint>
#include <string>

// The display text of a socket error code (the Windows Sockets numbering the
// program's texts are written for): "10061:Connection refused" for a known code,
// "Unknown Error No. 42" for another, empty for 0.
std::string LookupErrorText(std::uint16_t code);

// The socket error code for a POSIX errno, so that every error shows the program's
// own text. An errno without a counterpart is passed through unchanged (and so
// shows as "Unknown Error No. " with its number).
std::uint16_t WinsockErrorCode(int posixErrno);

// A non-blocking socket's "not now" answers: the call is to be made again once the
// socket is ready, and nothing has failed.
inline bool IsWouldBlock(int posixErrno) {
    return posixErrno == EAGAIN || posixErrno == EWOULDBLOCK || posixErrno == EINTR;
}
