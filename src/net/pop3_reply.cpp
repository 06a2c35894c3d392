/*
 * Judges POP3 reply lines by their first word and reads single fields out of them. RequirePassing
 * and SizeFromListReply raise on a reply that fails, while ParseUniqueIdLine answers a bad listing
 * line with nothing so that its caller can decide.
 */
#include "net/pop3_reply.h"

#include "net/extract_field.h"
#include "platform/exception.h"
#include "platform/integer_text.h"
#include "platform/text_util.h"

bool PassesReplyTest(const std::string& reply, ReplyTest test) {
    const std::string status = ReplyWord(reply, 1);
    if (test == ReplyTest::Exact)
        return WithoutLineEnd(status) == "+OK";
    // Containment looks for "+OK" anywhere in the first word, so "+OK\r\n" passes even with
    // nothing after the status.
    return status.find("+OK") != std::string::npos;
}

void RequirePassing(const std::string& reply, ReplyTest test, Pop3Step step) {
    if (!PassesReplyTest(reply, test))
        RaiseReply(reply, step);
}

std::string ReplyWord(const std::string& reply, std::int32_t n) {
    return ExtractField(reply, ' ', n);
}

std::int32_t SizeFromListReply(const std::string& reply, std::int32_t n) {
    RequirePassing(reply, ReplyTest::Containment, Pop3Step::List);
    // A reply to another LIST would give another message's size.
    if (TryParsePlainNumber(Trim(ReplyWord(reply, 2))) != n)
        throw Exception(reply, MalformedReplyCause(reply));
    // Digits only: "$FFFFFFFF" or "-1" would make a large message look small.
    try {
        return ParsePlainNumber(Trim(ReplyWord(reply, 3)));
    } catch (EConvertError& error) {
        // The cause is set on the caught object, and the bare throw rethrows that same
        // EConvertError.
        error.SetCause(MalformedReplyCause(reply));
        throw;
    }
}

std::optional<Pop3UniqueId> ParseUniqueIdLine(std::string_view line, std::int32_t messageCount) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos)
        return std::nullopt;
    const std::optional<std::int32_t> number = TryParsePlainNumber(line.substr(0, blank));
    // A number outside 1..messageCount is refused: with 4 messages, both "0 abc" and "5 abc" give
    // nothing.
    if (!number || *number < 1 || *number > messageCount)
        return std::nullopt;
    // The id is everything after the first blank, with later blanks kept, cut at 70 characters; a
    // line ending in its blank gives an empty id.
    return Pop3UniqueId{*number, std::string(line.substr(blank + 1, kMaxUniqueIdLength))};
}
