/*
 * Finds a chosen row's message in a later session. CandidateNumbers narrows the numbers by unique
 * id, or else the row's own number, without deleted ones. For each candidate, a ServerMail carries
 * what the server says now, and PickMessage keeps a number only when exactly one candidate passes
 * IsSameMail.
 */
#include "mail/message_location.h"

#include <algorithm>

void UniqueIdIndex::Add(std::int32_t number, std::string_view id) {
    numbers_.emplace(std::string(id), number);
}

std::vector<std::int32_t> UniqueIdIndex::NumbersOf(const std::string& id) const {
    std::vector<std::int32_t> numbers;
    const auto [first, last] = numbers_.equal_range(id);
    for (auto it = first; it != last; ++it)
        numbers.push_back(it->second);
    // Sorted, so the order does not depend on the hash table's.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::vector<std::int32_t> CandidateNumbers(const ChosenMail& mail, const UniqueIdIndex* uniqueIds,
                                           const std::vector<std::int32_t>& deleted) {
    std::vector<std::int32_t> candidates;
    if (uniqueIds != nullptr && !mail.identity.uniqueId.empty())
        candidates = uniqueIds->NumbersOf(mail.identity.uniqueId);
    else
        candidates.push_back(mail.number);
    // When every candidate was deleted, the result is empty and PickMessage finds nothing.
    std::erase_if(candidates, [&](std::int32_t n) {
        return std::find(deleted.begin(), deleted.end(), n) != deleted.end();
    });
    return candidates;
}

bool SameSize(const ChosenMail& mail, const ServerMail& now) {
    // A size LIST refused has no value, so it never matches, even against a row size of 0.
    return now.bytes && *now.bytes == mail.identity.bytes;
}

bool IsSameMail(const ChosenMail& mail, const ServerMail& now) {
    if (!SameSize(mail, now) || !now.header)
        return false;
    // Compared before the empty check, so a row with an id never matches a candidate without one,
    // nor the reverse.
    if (now.header->messageId != mail.identity.messageId)
        return false;
    // Two messages without a Message-ID are not the same for that alone.
    if (mail.identity.messageId.empty())
        return now.header->sender == mail.sender && now.header->subject == mail.subject;
    return true;
}

std::optional<std::int32_t> PickMessage(const ChosenMail& mail,
                                        const std::vector<ServerMail>& candidates) {
    std::optional<std::int32_t> found;
    for (const ServerMail& candidate : candidates) {
        if (!IsSameMail(mail, candidate))
            continue;
        // With matches at 3 and 7, the result is nothing rather than 3.
        if (found)
            return std::nullopt;
        found = candidate.number;
    }
    return found;
}
