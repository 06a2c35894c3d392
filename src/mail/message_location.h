#pragma once

#include "mail/mail_identity.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Finding the message a row stands for in a later session. Message numbers move
// when another client deletes mail, and unique ids are not always unique (some
// servers derive them from the position), so every fact the row knew must still
// hold for the message now. Never a guess: when it cannot be told for certain,
// there is no message.

// One mail the user chose, as its row knew it when the run began.
struct ChosenMail {
    std::int32_t number = 0; // the row's caption
    MailIdentity identity;
    std::string sender;  // as shown
    std::string subject; // as shown
};

// The unique-id listing of the session, by id.
class UniqueIdIndex {
public:
    void Add(std::int32_t number, std::string_view id);
    std::vector<std::int32_t> NumbersOf(const std::string& id) const;

private:
    std::unordered_multimap<std::string, std::int32_t> numbers_;
};

// The numbers that may hold `mail` now: those with its unique id when the session
// has a listing and the row has an id, else its own number. Numbers deleted earlier
// in the session are left out.
std::vector<std::int32_t> CandidateNumbers(const ChosenMail& mail, const UniqueIdIndex* uniqueIds,
                                           const std::vector<std::int32_t>& deleted);

// What the server says of one candidate now: its size (none when LIST refused the
// number) and, when the size matched, its header.
struct ServerMail {
    std::int32_t number = 0;
    std::optional<std::int32_t> bytes;
    std::optional<HeaderDigest> header;
};

// Whether the size is the row's: the one fact worth a header fetch.
bool SameSize(const ChosenMail& mail, const ServerMail& now);

// Whether the candidate is the mail: the same size, and the same Message-ID when the
// row had one, else the same sender and subject. A header not fetched never matches.
bool IsSameMail(const ChosenMail& mail, const ServerMail& now);

// The one candidate that is the mail, or nothing when none or more than one is.
std::optional<std::int32_t> PickMessage(const ChosenMail& mail,
                                        const std::vector<ServerMail>& candidates);
