#pragma once

#include <string>
#include <vector>

// Mail as it lies in a Maildir: LF line ends, encoded-word headers.
inline std::string Mail(const std::string& from, const std::string& subject,
                        std::size_t bodyBytes = 200) {
    std::string body;
    // 76 characters and the line end, like base64 text in real mail.
    while (body.size() < bodyBytes)
        body += std::string(76, 'Q') + "\n";
    return "Return-Path: <list@example.jp>\nFrom: " + from +
           "\nTo: alice@example.jp\nSubject: " + subject +
           "\nDate: Fri, 12 Dec 2025 09:30:00 +0900\nMIME-Version: 1.0\n" +
           "Content-Type: text/plain; charset=ISO-2022-JP\n\n" + body;
}

// Senders and subjects in the encodings Japanese mail comes in.
// 山田太郎 in ISO-2022-JP, B encoding.
inline const std::string kYamadaFrom = "=?ISO-2022-JP?B?GyRCOzNFREJATzobKEI=?= <yamada@example.jp>";
// 山口次郎 in UTF-8, B encoding: shares its first character with 山田.
inline const std::string kYamaguchiFrom = "=?UTF-8?B?5bGx5Y+j5qyh6YOO?= <yamaguchi@example.jp>";
// 佐藤 in Shift_JIS, B encoding.
inline const std::string kSatoFrom =
    "=?Shift_JIS?B?jbI=?=\n =?Shift_JIS?B?k6E=?= <sato@example.jp>";
// 会議のお知らせ in UTF-8, Q encoding.
inline const std::string kMeetingSubject =
    "=?UTF-8?Q?=E4=BC=9A=E8=AD=B0=E3=81=AE=E3=81=8A=E7=9F=A5=E3=82=89=E3=81=9B?=";
