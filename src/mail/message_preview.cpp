#include "mail/message_preview.h"

#include "mail/charset_guess.h"
#include "mail/html_text.h"
#include "mail/iso2022jp.h"
#include "mail/unicode_decoder.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>

// GMime reads the MIME structure, the transfer encodings and the parameters (RFC 2045,
// 2046, 2231). It converts texts with glibc iconv, which loses the NEC and IBM
// characters of Japanese Windows mail (① in ISO-2022-JP becomes "?" and garbles what
// follows), so the texts themselves, header values and encoded words included, are
// taken from it as bytes and decoded by UnicodeDecoder.

namespace {

// A TOP n 200 reply holds at most 256 KB and 200 body lines; beyond these bounds the
// input is not read. GMime spends about 1.4 KB on each MIME part and each part needs a
// line of its own, so the lines bound its memory as the bytes bound its time.
constexpr std::size_t kMaxInputBytes = 1024 * 1024;
constexpr std::size_t kMaxInputLines = 5000;

// Real mail nests a few levels; deeper parts are not looked into.
constexpr int kMaxDepth = 32;

// Marks "=?" in a parameter value so GMime leaves encoded words to UnicodeDecoder.
constexpr char kWordMark = '\x01';

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T> using GPtr = std::unique_ptr<T, GObjectUnref>;

void InitGMime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// The input as GMime reads it: LF line ends, within the input bounds.
std::string BoundedInput(std::string_view bytes, bool& cut) {
    std::string input;
    input.reserve(std::min(bytes.size(), kMaxInputBytes));
    std::size_t lines = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (input.size() >= kMaxInputBytes || lines >= kMaxInputLines) {
            cut = true;
            break;
        }
        const char c = bytes[i];
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            continue;
        input.push_back(c);
        if (c == '\n')
            ++lines;
    }
    return input;
}

// The first bytes of UTF-8 text, at most `limit`, never ending inside a character.
std::string CutUtf8(std::string text, std::size_t limit) {
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

// A decoded header value or name on one line: line ends, tabs and other controls
// (and Unicode's line and paragraph separators) become blanks; trimmed, cut to `limit`.
std::string OneLine(std::string_view text, std::size_t limit) {
    std::string line;
    line.reserve(std::min(text.size(), limit + 1));
    for (std::size_t i = 0; i < text.size() && line.size() <= limit; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        bool blank = c == ' ' || c < 0x20 || c == 0x7F;
        if (c == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
            (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            blank = true;
            i += 2;
        } else if (c == 0xC2 && i + 1 < text.size() && text[i + 1] == '\x85') {
            blank = true;
            ++i;
        }
        if (!blank)
            line.push_back(static_cast<char>(c));
        else if (!line.empty())
            line.push_back(' ');
    }
    line = CutUtf8(std::move(line), limit);
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

// A folded header value joined into one: RFC 5322 unfolding removes the line ends only.
std::string Unfolded(std::string_view raw) {
    std::string value;
    value.reserve(raw.size());
    for (const char c : raw) {
        if (c != '\r' && c != '\n')
            value.push_back(c);
    }
    return value;
}

// Text with LF line ends, without blank lines at its beginning and blanks at its end.
std::string TidyText(std::string_view text) {
    std::string tidy;
    tidy.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n')
                continue;
            tidy.push_back('\n');
        } else {
            tidy.push_back(text[i]);
        }
    }
    std::size_t begin = 0;
    for (std::size_t i = 0; i < tidy.size() && IsBlank(tidy[i]); ++i) {
        if (tidy[i] == '\n')
            begin = i + 1;
    }
    std::size_t end = tidy.size();
    while (end > begin && IsBlank(tidy[end - 1]))
        --end;
    return tidy.substr(begin, end - begin);
}

// A parameter list with kWordMark between the two bytes of each "=?".
std::string WordsMasked(std::string_view value) {
    std::string masked;
    masked.reserve(value.size() + value.size() / 8);
    for (std::size_t i = 0; i < value.size(); ++i) {
        masked.push_back(value[i]);
        if (value[i] == '=' && i + 1 < value.size() && value[i + 1] == '?')
            masked.push_back(kWordMark);
    }
    return masked;
}

std::string WordsUnmasked(std::string_view value) {
    std::string text;
    text.reserve(value.size());
    for (const char c : value) {
        if (c != kWordMark)
            text.push_back(c);
    }
    return text;
}

// The raw value of the last field named `name`: the one GMime's own view of the part
// follows. GMime keeps each field's bytes as they came.
const char* RawField(GMimeObject* object, const char* name) {
    GMimeHeaderList* headers = g_mime_object_get_header_list(object);
    const char* value = nullptr;
    const int count = headers ? g_mime_header_list_get_count(headers) : 0;
    for (int i = 0; i < count; ++i) {
        GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
        if (g_ascii_strcasecmp(g_mime_header_get_name(header), name) == 0)
            value = g_mime_header_get_raw_value(header);
    }
    return value;
}

bool IsType(GMimeObject* object, const char* type, const char* subtype) {
    GMimeContentType* contentType = g_mime_object_get_content_type(object);
    return contentType && g_mime_content_type_is_type(contentType, type, subtype);
}

// A part that is the message's text rather than a file: text/plain or text/html,
// neither named nor marked as an attachment.
bool IsBodyText(GMimeObject* object) {
    if (!GMIME_IS_PART(object))
        return false;
    if (!IsType(object, "text", "plain") && !IsType(object, "text", "html"))
        return false;
    GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
    if (disposition && g_mime_content_disposition_is_attachment(disposition))
        return false;
    return g_mime_part_get_filename(GMIME_PART(object)) == nullptr;
}

// The content of a part with its transfer encoding undone. GMime decodes what there
// is of a base64 or quoted-printable text that ends early.
std::string DecodedContent(GMimePart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content)
        return {};
    GPtr<GMimeStream> stream(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(content, stream.get());
    const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
    return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

std::optional<std::int64_t> DeclaredSize(GMimeObject* object) {
    GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
    const char* size =
        disposition ? g_mime_content_disposition_get_parameter(disposition, "size") : nullptr;
    if (!size)
        return std::nullopt;
    const std::string_view text(size);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

class PreviewBuilder {
public:
    explicit PreviewBuilder(bool cut) : shortened_(cut) {}

    void ReadHeader(GMimeObject* message) {
        preview_.from = Field(message, "From");
        preview_.to = Field(message, "To");
        preview_.cc = Field(message, "Cc");
        preview_.date = Field(message, "Date");
        preview_.subject = Field(message, "Subject");
    }

    void Visit(GMimeObject* object, int depth) {
        if (!object || depth > kMaxDepth)
            return;
        if (GMIME_IS_MULTIPART(object)) {
            GMimeMultipart* multipart = GMIME_MULTIPART(object);
            if (IsType(object, "multipart", "alternative")) {
                Visit(ChosenAlternative(multipart), depth + 1);
                return;
            }
            const int count = g_mime_multipart_get_count(multipart);
            for (int i = 0; i < count; ++i)
                Visit(g_mime_multipart_get_part(multipart, i), depth + 1);
            return;
        }
        if (GMIME_IS_MESSAGE_PART(object)) {
            GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
            AddAttachment(object, inner ? Field(GMIME_OBJECT(inner), "Subject") : "");
            return;
        }
        if (IsBodyText(object))
            AddText(GMIME_PART(object));
        else if (GMIME_IS_PART(object))
            AddAttachment(object, "");
    }

    // A multipart whose boundary never comes holds all its body as its prologue: shown
    // as text when nothing else is.
    void ShowUnsplitBody(GMimeObject* object) {
        if (!text_.empty() || !preview_.attachments.empty() || !GMIME_IS_MULTIPART(object))
            return;
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        const char* prologue = g_mime_multipart_get_prologue(multipart);
        if (g_mime_multipart_get_count(multipart) == 0 && prologue)
            AddTextBytes(prologue, "");
    }

    void AddTextBytes(std::string_view bytes, std::string_view label) {
        AppendText(decoder_.Text(bytes, label));
    }

    MessagePreview Finish() {
        std::string text = TidyText(text_);
        if (text.size() > kPreviewTextBytes)
            shortened_ = true;
        if (shortened_) {
            text =
                TidyText(CutUtf8(std::move(text), kPreviewTextBytes - kPreviewCutLine.size() - 1));
            if (!text.empty())
                text += '\n';
            text += kPreviewCutLine;
        }
        preview_.text = std::move(text);
        return std::move(preview_);
    }

private:
    std::string Field(GMimeObject* object, const char* name) {
        const char* raw = RawField(object, name);
        return raw ? OneLine(decoder_.Header(Unfolded(raw)), kPreviewFieldBytes) : std::string();
    }

    // multipart/alternative shows one of its parts: text/plain first; else a multipart
    // (which may hold the text with files); else HTML; else the first.
    static GMimeObject* ChosenAlternative(GMimeMultipart* multipart) {
        GMimeObject* nested = nullptr;
        GMimeObject* html = nullptr;
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i) {
            GMimeObject* part = g_mime_multipart_get_part(multipart, i);
            if (IsBodyText(part) && IsType(part, "text", "plain"))
                return part;
            if (!nested && GMIME_IS_MULTIPART(part))
                nested = part;
            if (!html && IsBodyText(part))
                html = part;
        }
        if (nested)
            return nested;
        if (html)
            return html;
        return count > 0 ? g_mime_multipart_get_part(multipart, 0) : nullptr;
    }

    void AddText(GMimePart* part) {
        if (text_.size() > kPreviewTextBytes) {
            shortened_ = true;
            return;
        }
        const char* label = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
        std::string text = decoder_.Text(DecodedContent(part), label ? label : "");
        if (IsType(GMIME_OBJECT(part), "text", "html"))
            text = HtmlAsText(text, shortened_);
        AppendText(text);
    }

    void AppendText(std::string_view text) {
        if (!text_.empty() && text_.back() != '\n')
            text_ += '\n';
        text_ += text;
    }

    // The value of a Content-Disposition or Content-Type parameter. GMime takes
    // the parameters apart and joins RFC 2231 sections; encoded words are masked from
    // it, and an RFC 2231 value it could not convert comes back as bytes.
    std::string Parameter(GMimeObject* object, const char* field, const char* name) {
        const char* raw = RawField(object, field);
        if (!raw)
            return {};
        std::string value = Unfolded(raw);
        const bool masking = value.find(kWordMark) == std::string::npos;
        if (masking)
            value = WordsMasked(value);
        GPtr<GObject> parsed;
        GMimeParamList* params = nullptr;
        if (g_ascii_strcasecmp(field, "Content-Type") == 0) {
            GMimeContentType* type = g_mime_content_type_parse(nullptr, value.c_str());
            parsed.reset(G_OBJECT(type));
            params = type ? g_mime_content_type_get_parameters(type) : nullptr;
        } else {
            GMimeContentDisposition* disposition =
                g_mime_content_disposition_parse(nullptr, value.c_str());
            parsed.reset(G_OBJECT(disposition));
            params = disposition ? g_mime_content_disposition_get_parameters(disposition) : nullptr;
        }
        GMimeParam* param = params ? g_mime_param_list_get_parameter(params, name) : nullptr;
        if (!param || !g_mime_param_get_value(param))
            return {};
        const std::string text = masking ? WordsUnmasked(g_mime_param_get_value(param))
                                         : std::string(g_mime_param_get_value(param));
        if (g_mime_param_get_encoding_method(param) != GMIME_PARAM_ENCODING_METHOD_RFC2231)
            return decoder_.Header(text);
        if (IsValidUtf8(text) && !HasIso2022JpEscape(text))
            return text;
        const char* charset = g_mime_param_get_charset(param);
        return decoder_.Text(text, charset ? charset : "");
    }

    void AddAttachment(GMimeObject* object, std::string fallbackName) {
        if (preview_.attachments.size() >= kPreviewAttachments)
            return;
        std::string name = Parameter(object, "Content-Disposition", "filename");
        if (OneLine(name, kPreviewNameBytes).empty())
            name = Parameter(object, "Content-Type", "name");
        if (OneLine(name, kPreviewNameBytes).empty())
            name = std::move(fallbackName);
        if (OneLine(name, kPreviewNameBytes).empty()) {
            GMimeContentType* type = g_mime_object_get_content_type(object);
            char* mimeType = type ? g_mime_content_type_get_mime_type(type) : nullptr;
            // As written, bytes of any code included.
            name = mimeType ? decoder_.Header(mimeType) : "application/octet-stream";
            g_free(mimeType);
        }
        preview_.attachments.push_back({OneLine(name, kPreviewNameBytes), DeclaredSize(object)});
    }

    UnicodeDecoder decoder_;
    MessagePreview preview_;
    std::string text_; // the text parts so far, decoded
    bool shortened_;   // the text does not show all there is
};

} // namespace

MessagePreview DecodePreview(std::string_view bytes, bool cut) {
    InitGMime();
    const std::string input = BoundedInput(bytes, cut);
    PreviewBuilder builder(cut);

    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(input.data(), input.size()));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!message) {
        // No header at all: the bytes are the text.
        builder.AddTextBytes(input, "");
        return builder.Finish();
    }
    builder.ReadHeader(GMIME_OBJECT(message.get()));
    GMimeObject* body = g_mime_message_get_mime_part(message.get());
    builder.Visit(body, 0);
    if (body)
        builder.ShowUnsplitBody(body);
    return builder.Finish();
}
