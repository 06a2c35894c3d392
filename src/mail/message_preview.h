#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the preview window shows of one message, decoded from the bytes of a
// TOP n 200 reply.

struct PreviewAttachment {
    std::string name; // decoded, one line; the media type when none is given
    std::optional<std::int64_t> declaredSize; // the size the sender declared, in bytes
};

// What a preview shows of a message, decoded to Unicode (UTF-8).
struct MessagePreview {
    std::string from, to, cc, date, subject;    // decoded, one line each
    std::string text;                           // the first lines of the text, decoded
    std::vector<PreviewAttachment> attachments; // seen so far, in order
};

// The most the preview holds: the text with its last line, each header field, each
// attachment name (all in bytes of UTF-8), and the attachments listed.
inline constexpr std::size_t kPreviewTextBytes = 256 * 1024;
inline constexpr std::size_t kPreviewFieldBytes = 4096;
inline constexpr std::size_t kPreviewNameBytes = 1024;
inline constexpr std::size_t kPreviewAttachments = 100;

// The last line of a text that does not show all of the message's text.
inline constexpr std::string_view kPreviewCutLine = "（以下省略）";

// Decodes the bytes a TOP n 200 reply carried: the header, the empty line, the body
// lines, with CR LF or LF line ends; dot-unstuffing already done, the terminating "."
// not included. `cut`: the reader stopped before the end of the message (line or byte
// bound); the text then ends with the line kPreviewCutLine.
//
// The text is the message's text part: in multipart/alternative the text/plain one,
// HTML shown as its plain text; the inline text parts of other multiparts in order. A
// message that is not MIME is text/plain. Every other part is an attachment, but for
// the alternatives not shown. The text has LF line ends and no blank lines or blanks
// at either end.
//
// HTML goes through Qt's text document, which needs the application object: call it
// while the program's QApplication exists, from any thread.
//
// Any bytes give a preview: what can be shown is shown, within the bounds above and
// in bounded time. Input beyond what a TOP reply holds (1 MB, 5000 lines) is not read,
// and the text then ends as when the reader cut the message.
MessagePreview DecodePreview(std::string_view bytes, bool cut);
