#include "mail/code_conversion.h"

#include <iconv.h>

#include <cerrno>
#include <list>
#include <unordered_map>
#include <utility>

namespace {

static_assert(sizeof(wchar_t) == 4, "the wide code set is UCS-4");

const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);
constexpr std::size_t kFailed = static_cast<std::size_t>(-1);

thread_local ConversionCost cost;

iconv_t Open(const char* to, const char* from) {
    ++cost.descriptorsOpened;
    return iconv_open(to, from);
}

// iconv descriptors are costly to open and the check run converts two texts per
// message, so each code set is opened once per thread and reset before each use.
// Labels come from mail, so a stranger's header could name any number of code sets:
// the least recently used descriptor makes room, so the few that real mail uses stay
// open whatever else passes by.
class DescriptorCache {
public:
    DescriptorCache() = default;
    DescriptorCache(const DescriptorCache&) = delete;
    DescriptorCache& operator=(const DescriptorCache&) = delete;

    ~DescriptorCache() {
        for (const Entry& entry : entries_)
            iconv_close(entry.descriptor);
        if (encoder_ != kNoDescriptor)
            iconv_close(encoder_);
    }

    // Unicode to CP932.
    iconv_t Encoder() {
        if (encoder_ == kNoDescriptor)
            encoder_ = Open("CP932", "WCHAR_T");
        return encoder_;
    }

    // `charset` to Unicode, or kNoDescriptor for a code set iconv does not know.
    iconv_t Decoder(const std::string& charset) {
        const auto found = index_.find(charset);
        if (found != index_.end()) {
            entries_.splice(entries_.begin(), entries_, found->second);
            return found->second->descriptor;
        }
        const iconv_t descriptor = Open("WCHAR_T", charset.c_str());
        // An unknown name is not kept: asking iconv again costs next to nothing,
        // and keeping it would push out a code set in use.
        if (descriptor == kNoDescriptor)
            return descriptor;
        if (entries_.size() >= kCapacity) {
            index_.erase(entries_.back().name);
            iconv_close(entries_.back().descriptor);
            entries_.pop_back();
        }
        entries_.push_front(Entry{charset, descriptor});
        index_.emplace(entries_.front().name, entries_.begin());
        return descriptor;
    }

    // More than a header may name (see jpconv.cpp) and the few the converter uses
    // itself, so one conversion never opens a code set twice.
    static constexpr std::size_t kCapacity = 64;

private:
    struct Entry {
        std::string name;
        iconv_t descriptor;
    };

    iconv_t encoder_ = kNoDescriptor;
    std::list<Entry> entries_; // most recently used first
    std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

DescriptorCache& Cache() {
    thread_local DescriptorCache cache;
    return cache;
}

bool IsSafeName(const std::string& charset) {
    if (charset.empty() || charset.size() > 64)
        return false;
    for (const char c : charset) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':' ||
                        c == '+';
        if (!ok)
            return false; // "//IGNORE" and the like would change iconv's behaviour
    }
    return true;
}

// Appends `count` Unicode characters as CP932.
void AppendWide(wchar_t* wide, std::size_t count, std::string& out) {
    std::size_t kept = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if (wide[k] == 0) // would end the caller's zero-ended text early
            continue;
        // No-break space: CP932 has none, and a blank shows the same.
        wide[kept++] = wide[k] == 0x00A0 ? L' ' : wide[k];
    }
    count = kept;
    const iconv_t encoder = Cache().Encoder();
    char* in = reinterpret_cast<char*>(wide);
    std::size_t inLeft = count * sizeof(wchar_t);
    char buffer[1024];
    while (inLeft > 0) {
        char* dst = buffer;
        std::size_t dstLeft = sizeof buffer;
        const std::size_t r = iconv(encoder, &in, &inLeft, &dst, &dstLeft);
        const int error = errno;
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        if (r != kFailed || error == E2BIG)
            continue;
        // A character CP932 cannot hold: mark it so the reader sees something was there.
        out.append(kGetaMark);
        in += sizeof(wchar_t);
        inLeft -= sizeof(wchar_t);
    }
}

// Reads `bytes` in the iconv code set `charset` and hands the characters to
// `append` (Unicode characters, their count, `out`), a run at a time, until `out`
// holds `limit` bytes. An invalid byte becomes `invalidMark` unless `strict`.
template <typename Append>
bool Decode(std::string_view bytes, const std::string& charset, bool strict, bool mayEndEarly,
            std::string_view invalidMark, std::string& out, std::size_t limit, Append append) {
    if (!IsSafeName(charset))
        return false;
    DescriptorCache& cache = Cache();
    const iconv_t decoder = cache.Decoder(charset);
    if (decoder == kNoDescriptor)
        return false;
    iconv(decoder, nullptr, nullptr, nullptr, nullptr);

    const std::size_t start = out.size();
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    wchar_t wide[256];
    bool flushing = false; // all input read: ask a stateful decoder for what it holds
    for (;;) {
        const bool shown = out.size() < limit;
        if (!shown && !strict)
            return true;
        char* dst = reinterpret_cast<char*>(wide);
        std::size_t dstLeft = sizeof wide;
        const std::size_t before = inLeft;
        const std::size_t r = flushing ? iconv(decoder, nullptr, nullptr, &dst, &dstLeft)
                                       : iconv(decoder, &in, &inLeft, &dst, &dstLeft);
        const int error = errno;
        cost.bytesDecoded += before - inLeft;
        const std::size_t produced = (sizeof wide - dstLeft) / sizeof(wchar_t);
        if (shown)
            append(wide, produced, out);
        if (r != kFailed) {
            if (flushing)
                break;
            flushing = inLeft == 0;
            continue;
        }
        if (error == E2BIG && produced > 0)
            continue;
        if (flushing)
            break;
        if (error == EINVAL && mayEndEarly) {
            // A character cut off where the bytes stop early: not the sender's fault.
            inLeft = 0;
            flushing = true;
            continue;
        }
        // EILSEQ, or EINVAL for a character cut off at the end.
        if (strict) {
            out.resize(start);
            return false;
        }
        out.append(invalidMark);
        ++in;
        --inLeft;
        flushing = inLeft == 0;
    }
    return true;
}

void AppendUtf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Appends `count` Unicode characters as UTF-8.
void AppendWideAsUtf8(const wchar_t* wide, std::size_t count, std::string& out) {
    for (std::size_t k = 0; k < count; ++k) {
        const char32_t c = static_cast<char32_t>(wide[k]);
        if (c == 0) // would end a zero-ended copy of the text early
            continue;
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            out.append(kGetaMarkUtf8);
        else
            AppendUtf8(c, out);
    }
}

} // namespace

bool IsConvertibleCharset(const std::string& charset) {
    return IsSafeName(charset) && Cache().Decoder(charset) != kNoDescriptor;
}

ConversionCost ConversionCostSoFar() {
    return cost;
}

bool AppendAsCp932(std::string_view bytes, const std::string& charset, bool strict,
                   std::string& out, std::size_t limit) {
    if (!IsConvertibleCharset(charset) || Cache().Encoder() == kNoDescriptor)
        return false;
    return Decode(bytes, charset, strict, false, kGetaMark, out, limit, AppendWide);
}

bool AppendAsUtf8(std::string_view bytes, const std::string& charset, bool strict, std::string& out,
                  bool mayEndEarly) {
    return Decode(bytes, charset, strict, mayEndEarly, kGetaMarkUtf8, out,
                  std::numeric_limits<std::size_t>::max(), AppendWideAsUtf8);
}
