// The message preview on any bytes as a TOP reply might carry them: MIME structure,
// transfer encodings, parameters, code sets and HTML, read within the preview's bounds.
#include "mail/charset_guess.h"
#include "mail/message_preview.h"

#include "fuzz_check.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool IsOneLine(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    }
    return text.empty() || (text.front() != ' ' && text.back() != ' ');
}

void CheckBounds(const MessagePreview& preview) {
    for (const std::string* field :
         {&preview.from, &preview.to, &preview.cc, &preview.date, &preview.subject}) {
        FUZZ_CHECK(field->size() <= kPreviewFieldBytes);
        FUZZ_CHECK(IsValidUtf8(*field));
        FUZZ_CHECK(IsOneLine(*field));
    }
    FUZZ_CHECK(preview.text.size() <= kPreviewTextBytes);
    FUZZ_CHECK(IsValidUtf8(preview.text));
    FUZZ_CHECK(preview.text.find('\0') == std::string::npos);
    FUZZ_CHECK(preview.text.find('\r') == std::string::npos);
    FUZZ_CHECK(preview.attachments.size() <= kPreviewAttachments);
    for (const PreviewAttachment& attachment : preview.attachments) {
        FUZZ_CHECK(!attachment.name.empty());
        FUZZ_CHECK(attachment.name.size() <= kPreviewNameBytes);
        FUZZ_CHECK(IsValidUtf8(attachment.name));
        FUZZ_CHECK(IsOneLine(attachment.name));
        FUZZ_CHECK(!attachment.declaredSize || *attachment.declaredSize >= 0);
    }
}

} // namespace

// The program's application object, which Qt's HTML reader needs; the replay test
// brings its own.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!QCoreApplication::instance()) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "fuzz_preview";
        static char* argv[] = {name, nullptr};
        new QGuiApplication(argc, argv);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const MessagePreview whole = DecodePreview(bytes, false);
    CheckBounds(whole);

    // The same bytes from a reader that stopped early: the same preview, but for the
    // line that says the text goes on.
    const MessagePreview cut = DecodePreview(bytes, true);
    CheckBounds(cut);
    FUZZ_CHECK(cut.from == whole.from && cut.to == whole.to && cut.cc == whole.cc &&
               cut.date == whole.date && cut.subject == whole.subject);
    FUZZ_CHECK(cut.attachments.size() == whole.attachments.size());
    for (std::size_t i = 0; i < cut.attachments.size(); ++i) {
        FUZZ_CHECK(cut.attachments[i].name == whole.attachments[i].name);
        FUZZ_CHECK(cut.attachments[i].declaredSize == whole.attachments[i].declaredSize);
    }
    // A text shortened already ends with that line (a message may also end with those
    // very words).
    FUZZ_CHECK(cut.text.ends_with(kPreviewCutLine));
    const std::string lineAdded = whole.text.empty()
                                      ? std::string(kPreviewCutLine)
                                      : whole.text + "\n" + std::string(kPreviewCutLine);
    FUZZ_CHECK(cut.text == lineAdded ||
               (whole.text.ends_with(kPreviewCutLine) && cut.text == whole.text) ||
               lineAdded.size() > kPreviewTextBytes);
    return 0;
}
