#pragma once

#include <QString>

#include <string>
#include <string_view>

// SASLprep (RFC 4013, the stringprep profile of RFC 3454) for the names and passwords
// that a SCRAM log-in hashes: both sides must derive the same bytes from what a person
// typed, however the input method spelled it. Strings are prepared as queries
// (unassigned code points pass), as a log-in is a query against the server's store.
//
// RFC 8265's OpaqueString, which replaced SASLprep for new protocols, normalises with
// NFC and so keeps full-width letters; SCRAM (RFC 5802, RFC 7677) names SASLprep, whose
// NFKC turns "ｐａｓｓ" into "pass", and a server that prepares by the RFC does the same.

enum class SaslField { UserName, Password };

// Prepares `text`; throws ESaslError naming `field` when a prohibited character
// remains or nothing remains at all.
QString SaslPrep(const QString& text, SaslField field);

// The core's Shift_JIS (CP932) bytes to Unicode, refusing bytes that are not CP932
// rather than hashing a stand-in character in their place (ESaslError).
QString SjisToUnicodeStrict(std::string_view sjis, SaslField field);

// Shift_JIS bytes prepared and returned as UTF-8, the form SCRAM hashes and sends.
std::string SaslPrepSjis(std::string_view sjis, SaslField field);
