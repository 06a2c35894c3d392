#pragma once

#include "platform/exception.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Why a connection or a POP3 command failed, in the user's words: the reason goes on
// the second line of a failure box, in Japanese (Shift_JIS); the server's own words,
// when it gave any, go on the third, exactly as they came (the window converts them
// like a header). Every failure the client raises carries one (Exception::Cause).

// The command whose negative reply is explained: a plain "-ERR" means something
// different after each.
enum class Pop3Step {
    Greeting,
    LogIn, // USER, PASS and the other ways of logging in
    Stat,
    Top,
    List,
    Uidl,
    Dele,
    Quit,
    Stls,
    Other,
};

// The response code of a reply (RFC 2449 section 8): the text between "[" and "]"
// right after the status, upper-cased ("LOGIN-DELAY", "SYS/TEMP"); empty when there
// is none.
std::string ResponseCode(std::string_view reply);

// What the server said after the status and the response code, line end removed;
// empty when it said nothing more. A line without a POP3 status (a SASL message) is
// the server's words as a whole.
std::string ServerWords(std::string_view reply);

// The reason a response code of RFC 2449 and RFC 3206 gives (AUTH, IN-USE,
// LOGIN-DELAY, SYS/TEMP, SYS/PERM; detail after a "/" that is not known is passed
// over), whatever the command; nothing for a reply without one of them.
// `loginDelay`: the seconds the server asks between log-ins, when known.
std::optional<std::string> ReasonOfResponseCode(std::string_view reply,
                                                std::optional<std::int32_t> loginDelay);

// The cause of a negative reply to `step`: the reason of its response code when it
// has one (ReasonOfResponseCode), else the refusal of that command.
FailureCause CauseOfReply(std::string_view reply, Pop3Step step,
                          std::optional<std::int32_t> loginDelay = std::nullopt);

// Raises Exception with `message` (the reply itself when empty) and the reply's cause.
[[noreturn]] void RaiseReply(const std::string& reply, Pop3Step step,
                             const std::string& message = {},
                             std::optional<std::int32_t> loginDelay = std::nullopt);

// A positive reply whose contents are malformed (a size that is no number, a listing
// line that names no message): the reply is the server's words.
FailureCause MalformedReplyCause(std::string_view reply);

// The cause of a socket error (the Windows Sockets numbering of socket_error_text.h).
FailureCause SocketErrorCause(std::uint16_t code);

// Causes the transport gives without a socket error.
enum class TransportFailure {
    HostNotFound,
    HostLookupTimedOut,
    NoAnswer, // the connection set-up or a reply outlasted its time-out
    ClosedByServer,
    NotConnected,
    RepliesAheadLost, // replies to commands sent ahead could not be read
};
FailureCause TransportCause(TransportFailure failure);

// A wait of `seconds` as the window words it: "45秒", "4分10秒", "2時間".
std::string WaitText(std::int64_t seconds);
