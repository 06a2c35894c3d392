// Reply lines from a server: word extraction, the two reply tests and the integer
// rules that read counts and sizes out of the words.
#include "net/extract_field.h"
#include "net/pop3_reply.h"
#include "platform/exception.h"
#include "platform/integer_text.h"
#include "platform/text_util.h"

#include "fuzz_check.h"
#include <algorithm>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Splitting at a delimiter and joining the fields again gives the text back.
void CheckFieldsRejoin(const std::string& text, char delimiter) {
    const auto delimiters = std::count(text.begin(), text.end(), delimiter);
    if (delimiters > 64)
        return; // each field is a scan of the whole text; keep the run linear enough
    std::string joined;
    for (std::int32_t n = 1; n <= delimiters + 1; ++n) {
        if (n > 1)
            joined += delimiter;
        joined += ExtractField(text, delimiter, n);
    }
    FUZZ_CHECK(joined == text);
    FUZZ_CHECK(ExtractField(text, delimiter, static_cast<std::int32_t>(delimiters) + 2).empty());
    FUZZ_CHECK(ExtractField(text, delimiter, 0).empty());
    FUZZ_CHECK(ExtractField(text, delimiter, -1).empty());
}

// A decimal text in the plain form (blanks, a sign, digits) has the value strtoll
// gives it, or none outside 32 bits.
void CheckPlainDecimal(const std::string& text, std::optional<std::int32_t> parsed) {
    std::size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos) {
        FUZZ_CHECK(!parsed);
        return;
    }
    if (text[i] == '+' || text[i] == '-')
        ++i;
    if (i == text.size() || text.find_first_not_of("0123456789", i) != std::string::npos)
        return;
    if (text.size() - i > 15) {
        // Far outside 32 bits unless led by zeros; strtoll would saturate, so count.
        const std::size_t significant = text.find_first_not_of('0', i);
        if (significant != std::string::npos && text.size() - significant > 11) {
            FUZZ_CHECK(!parsed);
            return;
        }
    }
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value < INT32_MIN || value > INT32_MAX)
        FUZZ_CHECK(!parsed);
    else
        FUZZ_CHECK(parsed && *parsed == value);
    // The settings file's rule reads a text of this form alike.
    FUZZ_CHECK(TryParseLeadingInteger(text) == parsed);
}

void CheckIntegerRules(const std::string& text) {
    const std::optional<std::int32_t> parsed = TryParseInteger(text);
    try {
        const std::int32_t value = ParseInteger(text);
        FUZZ_CHECK(parsed && *parsed == value);
    } catch (const EConvertError& e) {
        FUZZ_CHECK(!parsed);
        FUZZ_CHECK(e.Message().size() > text.size() + 2);
    }
    FUZZ_CHECK(ParseIntegerOr(text, 7) == parsed.value_or(7));
    // Nothing may follow the digits, not even a line end.
    if (parsed) {
        FUZZ_CHECK(TryParseInteger(text + "\r\n") == std::nullopt);
        FUZZ_CHECK(TryParseInteger(std::to_string(*parsed)) == parsed);
    }
    CheckPlainDecimal(text, parsed);
    // The settings file's rule reads the digits at the start, whatever follows them.
    const std::optional<std::int32_t> leading = TryParseLeadingInteger(text);
    FUZZ_CHECK(!leading || TryParseLeadingInteger(text + "x") == leading);
}

// Counts and sizes of replies: digits only, never negative, saturating rather than
// wrapping; the raising form agrees.
void CheckPlainNumber(const std::string& text) {
    const std::optional<std::int32_t> plain = TryParsePlainNumber(text);
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    FUZZ_CHECK(plain.has_value() == digits);
    if (plain) {
        FUZZ_CHECK(*plain >= 0);
        const std::size_t significant = text.find_first_not_of('0');
        const std::string value = significant == std::string::npos ? "0" : text.substr(significant);
        if (value.size() < 10 || (value.size() == 10 && value <= "2147483647"))
            FUZZ_CHECK(std::to_string(*plain) == value);
        else
            FUZZ_CHECK(*plain == INT32_MAX);
    }
    try {
        FUZZ_CHECK(ParsePlainNumber(text) == plain);
    } catch (const EConvertError&) {
        FUZZ_CHECK(!plain);
    }
}

// A LIST reply gives the size of the message asked for, or fails: never a negative
// size, never one of another message.
void CheckListReply(const std::string& reply) {
    const std::optional<std::int32_t> named = TryParsePlainNumber(Trim(ReplyWord(reply, 2)));
    for (const std::int32_t n : {named.value_or(1), std::int32_t{1}}) {
        try {
            const std::int32_t size = SizeFromListReply(reply, n);
            FUZZ_CHECK(size >= 0);
            FUZZ_CHECK(named == n);
            FUZZ_CHECK(PassesReplyTest(reply, ReplyTest::Containment));
        } catch (const Exception&) {
            // Refusing the reply is always an allowed answer.
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);

    const bool exact = PassesReplyTest(reply, ReplyTest::Exact);
    const bool contained = PassesReplyTest(reply, ReplyTest::Containment);
    FUZZ_CHECK(!exact || contained);

    CheckFieldsRejoin(reply, ' ');
    if (size > 0)
        CheckFieldsRejoin(reply, reply[0]);

    // The words a reply is read by: count (STAT), size (LIST), id (UIDL).
    for (std::int32_t n = 1; n <= 3; ++n) {
        const std::string word = ReplyWord(reply, n);
        FUZZ_CHECK(word == ExtractField(reply, ' ', n));
        FUZZ_CHECK(word.find(' ') == std::string::npos);
        CheckIntegerRules(word);
        CheckPlainNumber(word);
    }
    CheckIntegerRules(reply);
    CheckListReply(reply);
    return 0;
}
