// Which message a row stands for in a later session, decided from plain facts.
#include "mail/jpconv.h"
#include "mail/mail_identity.h"
#include "mail/message_location.h"
#include "platform/sjis_codec.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Numbers = std::vector<std::int32_t>;

// Builds a row as remembered from an earlier session. The default sender and subject let cases
// differ only where they name other values.
ChosenMail Row(std::int32_t number, std::string uid, std::int32_t bytes, std::string messageId,
               std::string sender = "a@x", std::string subject = "s") {
    return ChosenMail{number, MailIdentity{std::move(uid), bytes, std::move(messageId)},
                      std::move(sender), std::move(subject)};
}

// Builds the message as the server shows it now. An empty size stands for a number that LIST
// refused, as in the PickMessage case of that name.
ServerMail Now(std::int32_t number, std::optional<std::int32_t> bytes, std::string messageId,
               std::string sender = "a@x", std::string subject = "s") {
    return ServerMail{number, bytes,
                      HeaderDigest{std::move(sender), std::move(subject), std::move(messageId)}};
}

TEST(CandidateNumbers, ByIdWhenBothHaveOneElseByNumberAndNeverADeletedOne) {
    UniqueIdIndex ids;
    // The id "dup" is listed at both 1 and 3, so one id can map to several numbers.
    ids.Add(1, "dup");
    ids.Add(2, "u2");
    ids.Add(3, "dup");
    struct {
        const char* rule;
        ChosenMail mail;
        bool listing;
        Numbers deleted;
        Numbers expected;
    } const cases[] = {
        {"the id's numbers, in order", Row(7, "dup", 1, ""), true, {}, {1, 3}},
        {"an id no longer listed", Row(2, "gone", 1, ""), true, {}, {}},
        {"no listing this session: the row's number", Row(2, "u2", 1, ""), false, {}, {2}},
        {"the row had no id: its number", Row(5, "", 1, ""), true, {}, {5}},
        {"deleted earlier in the session", Row(7, "dup", 1, ""), true, {3}, {1}},
        {"its own number deleted earlier", Row(5, "", 1, ""), false, {5}, {}},
    };
    // A null index stands for a session with no unique-id listing. The deleted numbers are removed
    // from whichever set is chosen.
    for (const auto& c : cases)
        EXPECT_EQ(CandidateNumbers(c.mail, c.listing ? &ids : nullptr, c.deleted), c.expected)
            << c.rule;
}

// A number is returned only when exactly one candidate matches every fact the row holds. The fact
// is size when LIST gave one, Message-ID when either side has one, and otherwise sender and
// subject. Two equal matches give no result.
TEST(PickMessage, EveryKnownFactMustStillHoldAndNothingIsGuessed) {
    struct {
        const char* rule;
        ChosenMail mail;
        std::vector<ServerMail> candidates;
        std::optional<std::int32_t> expected;
    } const cases[] = {
        {"one candidate, all the same", Row(3, "u", 100, "<a>"), {Now(1, 100, "<a>")}, 1},
        {"one candidate of another size", Row(3, "u", 100, "<a>"), {Now(1, 101, "<a>")}, {}},
        {"LIST refused the number", Row(3, "u", 100, "<a>"), {Now(1, {}, "<a>")}, {}},
        {"one id match with another Message-ID (ids from positions)",
         Row(1, "1", 5000, "<A>"),
         {Now(1, 5000, "<B>")},
         {}},
        {"the row's Message-ID, the message now without one",
         Row(1, "u", 1, "<a>"),
         {Now(1, 1, "")},
         {}},
        {"no Message-ID either side: sender and subject decide",
         Row(1, "", 100, ""),
         {Now(1, 100, "", "a@x", "s")},
         1},
        {"no Message-ID either side, another sender",
         Row(1, "", 100, ""),
         {Now(1, 100, "", "b@x", "s")},
         {}},
        {"no Message-ID either side, another subject",
         Row(1, "", 100, ""),
         {Now(1, 100, "", "a@x", "t")},
         {}},
        {"no Message-ID on the row, one on the message now",
         Row(1, "", 100, ""),
         {Now(1, 100, "<new>")},
         {}},
        {"repeated id told apart by size",
         Row(9, "dup", 900, "<b>"),
         {Now(1, 100, "<a>"), Now(2, 900, "<b>")},
         2},
        {"repeated id told apart by Message-ID",
         Row(9, "dup", 100, "<b>"),
         {Now(1, 100, "<a>"), Now(2, 100, "<b>")},
         2},
        {"true duplicates: no guess",
         Row(9, "dup", 100, "<a>"),
         {Now(1, 100, "<a>"), Now(2, 100, "<a>")},
         {}},
        {"no candidates", Row(9, "dup", 100, "<a>"), {}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PickMessage(c.mail, c.candidates), c.expected) << c.rule;
}

TEST(PickMessage, AHeaderNotFetchedNeverMatches) {
    // The digest is absent because the header was never fetched. The row has no Message-ID and its
    // size matches, yet this is still no match.
    ServerMail unread{1, 100, std::nullopt};
    EXPECT_FALSE(IsSameMail(Row(1, "", 100, ""), unread));
}

TEST(DigestHeader, SenderLosesOnlyBlanksTabsAndLineEnds) {
    // DigestHeader converts through the same converter, and this plain test has no fixture to set
    // the options, so it sets them itself.
    SetConverterOption("sm");
    const HeaderDigest digest =
        DigestHeader({"From: \t\x1b$B;3ED\x42@O:\x1b(B <taro@example.jp>\t ",
                      "Subject: =?UTF-8?B?44GK55+l44KJ44Gb?=", "Message-ID:  <id@x> ", "", "."});
    // The digest holds CP932 bytes, so they are turned into UTF-8 for comparison. The leading
    // blank and tab and the trailing tab and blank are gone, while the blank inside the value is
    // kept.
    EXPECT_EQ(SjisToUtf8(digest.sender), "山田太郎 <taro@example.jp>");
    EXPECT_EQ(SjisToUtf8(digest.subject), "お知らせ");
    // The Message-ID loses its surrounding blanks just as the sender does.
    EXPECT_EQ(digest.messageId, "<id@x>");
}

} // namespace
