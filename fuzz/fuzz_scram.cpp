// SCRAM server messages as a hostile server could send them: a challenge is accepted
// only with the client's nonce extended, a salt and a bounded iteration count, and
// what is accepted reads back the same once written out again; a final message
// never both proves and refuses.
#include "net/sasl_error.h"
#include "net/sasl_scram.h"

#include "fuzz_check.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kClientNonce = "rOprNGfwEbeRWgbNEkqO";

void CheckServerFirst(std::string_view text) {
    ScramServerFirst first;
    try {
        first = ParseScramServerFirst(text, kClientNonce);
    } catch (const ESaslError& e) {
        FUZZ_CHECK(!e.Message().empty());
        return;
    }
    FUZZ_CHECK(first.nonce.size() > kClientNonce.size());
    FUZZ_CHECK(first.nonce.starts_with(kClientNonce));
    FUZZ_CHECK(first.nonce.find(',') == std::string::npos);
    FUZZ_CHECK(text.starts_with("r=" + first.nonce + ",s="));
    FUZZ_CHECK(!first.salt.empty());
    FUZZ_CHECK(first.iterations >= ScramSha256Client::kMinIterations);
    FUZZ_CHECK(first.iterations <= ScramSha256Client::kMaxIterations);
    FUZZ_CHECK(text.find(",m=") == std::string_view::npos);

    const std::string salt =
        QByteArray(first.salt.data(), qsizetype(first.salt.size())).toBase64().toStdString();
    const std::string again =
        "r=" + first.nonce + ",s=" + salt + ",i=" + std::to_string(first.iterations);
    const ScramServerFirst reread = ParseScramServerFirst(again, kClientNonce);
    FUZZ_CHECK(reread.nonce == first.nonce);
    FUZZ_CHECK(reread.salt == first.salt);
    FUZZ_CHECK(reread.iterations == first.iterations);
}

void CheckServerFinal(std::string_view text) {
    const ScramServerFinal final = ParseScramServerFinal(text);
    FUZZ_CHECK(!(final.verifier && final.error));
    if (final.error)
        FUZZ_CHECK(text.starts_with("e=") && final.error->find(',') == std::string::npos);
    if (final.verifier)
        FUZZ_CHECK(text.starts_with("v=") && final.verifier->size() * 4 <= text.size() * 3);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckServerFirst(text);
    CheckServerFinal(text);
    return 0;
}
