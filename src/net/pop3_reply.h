#pragma once

#include "net/failure_cause.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// POP3 reply lines (RFC 1939) read as values, apart from the connection. A reply
// line is as received, its line end on.

// The two tests that judge a reply by its first word. Which one a command's reply
// gets is part of that command's rule; a reply line with nothing after the status
// ("+OK" and its line end) passes both.
enum class ReplyTest {
    Containment, // "+OK" anywhere in the first word
    Exact,       // the first word, a line end at its end removed, is "+OK"
};

bool PassesReplyTest(const std::string& reply, ReplyTest test);

// Raises Exception with the reply line, line end included, when it fails `test`; its
// cause is read as a reply to `step` (failure_cause.h).
void RequirePassing(const std::string& reply, ReplyTest test, Pop3Step step = Pop3Step::Other);

// Word n (from 1) of a reply line, split at single blanks.
std::string ReplyWord(const std::string& reply, std::int32_t n);

// The size in a reply to "LIST n" (S: +OK 3 1520). A reply that fails the
// containment test or names another message raises Exception with the reply; a
// size that is not a plain decimal number raises EConvertError. A size beyond
// 32 bits is taken as the largest 32-bit number.
std::int32_t SizeFromListReply(const std::string& reply, std::int32_t n);

// A unique id has at most 70 characters (RFC 1939); a longer one is cut to them.
inline constexpr std::size_t kMaxUniqueIdLength = 70;

struct Pop3UniqueId {
    std::int32_t number;
    std::string id;
};

// One line of the unique-id listing, line end removed (S: 1 whqtswO00WBw418f9t5JxYwZ):
// a message number from 1 to `messageCount` in plain digits, a blank, the id. Nothing
// when the line is not so.
std::optional<Pop3UniqueId> ParseUniqueIdLine(std::string_view line, std::int32_t messageCount);
