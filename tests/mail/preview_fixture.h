/*
 * Shared helpers for the preview tests: builders for message text (repeated pieces, Base64 broken
 * into 76-column lines, CRLF line ends) and checks on a MessagePreview. Shown flattens every field
 * and attachment into one string, one item per line, so expected and actual previews compare as
 * text. ExpectWithinBounds asserts the size, UTF-8 and control-character limits that any preview
 * must meet, reporting bad fields as hex through HexText. All functions are inline in a namespace,
 * so several test files can include this header.
 */
#pragma once

// What the preview tests share: building messages and checking what a preview shows.
#include "mail/message_preview.h"

#include "hex_text.h"
#include "mail/charset_guess.h"
#include "mail/code_conversion.h"
#include "mail/unicode_decoder.h"
#include "platform/sjis_codec.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QUrl>
#include <QVariant>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace preview_test {

// Reserves the exact final size; a count of zero gives an empty string.
inline std::string Repeat(std::string_view piece, std::size_t count) {
    std::string text;
    text.reserve(piece.size() * count);
    for (std::size_t k = 0; k < count; ++k)
        text += piece;
    return text;
}

// Base64 in lines of 76, as mailers send a part.
inline std::string Base64(std::string_view bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t column = 0;
    // Each step packs up to three bytes into a 24-bit group and emits four 6-bit digits, padding
    // missing bytes with '='. For example "A" (0x41) gives group 0x410000, digits 16 and 16, and
    // so "QQ==".
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        unsigned group = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 2]);
        out += kDigits[(group >> 18) & 63];
        out += kDigits[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
        column += 4;
        // Nineteen groups make a line of 76 characters, ended by a bare newline; WithCrLf can turn
        // these into CRLF.
        if (column == 76) {
            out += '\n';
            column = 0;
        }
    }
    // Ends a last partial line; empty input gives an empty string.
    if (column > 0)
        out += '\n';
    return out;
}

// Puts a carriage return before each newline.
inline std::string WithCrLf(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// Everything a preview shows, one item a line, so a failed comparison reads as a diff.
inline std::string Shown(const MessagePreview& preview) {
    // The text follows "Text:" on lines of its own, and each attachment gets its own line, with a
    // size only when one was declared.
    std::string shown = "From: " + preview.from + "\nTo: " + preview.to + "\nCc: " + preview.cc +
                        "\nDate: " + preview.date + "\nSubject: " + preview.subject + "\nText:\n" +
                        preview.text + "\n";
    for (const PreviewAttachment& attachment : preview.attachments) {
        shown += "Attachment: " + attachment.name;
        if (attachment.declaredSize)
            shown += " (" + std::to_string(*attachment.declaredSize) + " bytes)";
        shown += "\n";
    }
    return shown;
}

// The cast to unsigned char keeps UTF-8 bytes of 0x80 and above from counting; tab and newline do
// count as control characters.
inline bool HasControl(std::string_view line) {
    for (const char c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

// What every preview keeps to, whatever the input.
inline void ExpectWithinBounds(const MessagePreview& preview) {
    // Header fields must fit kPreviewFieldBytes, be valid UTF-8 and stay on one line with no
    // control characters.
    for (const std::string* field :
         {&preview.from, &preview.to, &preview.cc, &preview.date, &preview.subject}) {
        EXPECT_LE(field->size(), kPreviewFieldBytes);
        EXPECT_TRUE(IsValidUtf8(*field)) << HexText(*field);
        EXPECT_FALSE(HasControl(*field)) << HexText(*field);
    }
    EXPECT_LE(preview.text.size(), kPreviewTextBytes);
    EXPECT_TRUE(IsValidUtf8(preview.text));
    // The body may span lines but holds neither NUL nor carriage return, so every line ends with a
    // bare newline.
    EXPECT_EQ(preview.text.find('\0'), std::string::npos);
    EXPECT_EQ(preview.text.find('\r'), std::string::npos);
    EXPECT_LE(preview.attachments.size(), kPreviewAttachments);
    for (const PreviewAttachment& attachment : preview.attachments) {
        // Each attachment must have a non-empty name held to the same one-line, valid UTF-8 rules
        // as the header fields.
        EXPECT_FALSE(attachment.name.empty());
        EXPECT_LE(attachment.name.size(), kPreviewNameBytes);
        EXPECT_TRUE(IsValidUtf8(attachment.name)) << HexText(attachment.name);
        EXPECT_FALSE(HasControl(attachment.name)) << HexText(attachment.name);
    }
}

// ISO-2022-JP pieces: 山田太郎 GyRCOzNFREJATzobKEI=, 会議のご案内 GyRCMnE1RCROJDQwRkZiGyhC,
// ①㈱ GyRCLSEtahsoQg==, ①見積書.xls GyRCLSE4K0BRPXEbKEIueGxz. UTF-8: 佐藤 5L2Q6Jek,
// お祝い🎉 44GK56Wd44GE8J+OiQ==, 転送: 議事録 6Lui6YCBOiDorbDkuovpjLI=.
// お世話になっております。 / 山田です。

} // namespace preview_test
