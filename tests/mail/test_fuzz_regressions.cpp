// Replays every seed and every kept crash input of the fuzz targets through the
// targets' own checks, so a fault the fuzzers once found cannot come back unseen
// by the normal test run.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>

// The fuzz targets, built into this test under their own names.
#define FUZZ_TARGET(name) extern "C" int FuzzOne_##name(const std::uint8_t* data, std::size_t size);
// Each expansion declares one target's per-input entry point with C linkage as FuzzOne_<name>. The
// declarations must match what the target sources define, or the test does not link.
FUZZ_TARGET(fuzz_reply_words)
FUZZ_TARGET(fuzz_header_fields)
FUZZ_TARGET(fuzz_jpconv)
FUZZ_TARGET(fuzz_ini_file)
FUZZ_TARGET(fuzz_password)
FUZZ_TARGET(fuzz_receive_buffer)
FUZZ_TARGET(fuzz_scram)
FUZZ_TARGET(fuzz_preview)
extern "C" int FuzzInit_fuzz_header_fields(int*, char***);
// Only three targets have a set-up step. The others carry nullptr for it in kTargets.
extern "C" int FuzzInit_fuzz_ini_file(int*, char***);
extern "C" int FuzzInit_fuzz_preview(int*, char***);

namespace {

// One row per fuzz target. name picks both corpus folders and the test's name suffix, init may be
// null, and one replays a single input.
struct Target {
    const char* name;
    int (*init)(int*, char***);
    int (*one)(const std::uint8_t*, std::size_t);
};

// Each name must differ from the others, because the name generator at the instantiation turns it
// into the test name.
const Target kTargets[] = {
    {"fuzz_reply_words", nullptr, FuzzOne_fuzz_reply_words},
    {"fuzz_header_fields", FuzzInit_fuzz_header_fields, FuzzOne_fuzz_header_fields},
    {"fuzz_jpconv", nullptr, FuzzOne_fuzz_jpconv},
    {"fuzz_ini_file", FuzzInit_fuzz_ini_file, FuzzOne_fuzz_ini_file},
    {"fuzz_password", nullptr, FuzzOne_fuzz_password},
    {"fuzz_receive_buffer", nullptr, FuzzOne_fuzz_receive_buffer},
    {"fuzz_scram", nullptr, FuzzOne_fuzz_scram},
    {"fuzz_preview", FuzzInit_fuzz_preview, FuzzOne_fuzz_preview},
};

// Googletest finds this through argument-dependent lookup, so messages show the target's name
// instead of the struct's raw bytes.
void PrintTo(const Target& target, std::ostream* out) {
    *out << target.name;
}

class FuzzRegressions : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzRegressions, KeptInputsHoldEveryProperty) {
    const Target& target = GetParam();
    // Set-up runs with null argc and argv, once per test instance, before any input of that target
    // is replayed.
    if (target.init)
        target.init(nullptr, nullptr);
    int replayed = 0;
    // Seeds are replayed first, then kept crash inputs. A folder that does not exist yields an
    // empty list, which the final check catches.
    for (const char* kind : {"corpus", "regressions"}) {
        const QDir dir(QString(POSTLET_FUZZ_DIR "/%1/%2").arg(kind, target.name));
        // QDir::Files skips subfolders, and name order keeps the replay order the same on every
        // run.
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
            const QByteArray bytes = file.readAll();
            // Only std::logic_error counts as a broken property, and the return value of one is
            // ignored. Any other exception leaves the loop and fails the whole test.
            try {
                target.one(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                           static_cast<std::size_t>(bytes.size()));
            } catch (const std::logic_error& e) {
                ADD_FAILURE() << kind << "/" << target.name << "/" << name.toStdString() << ": "
                              << e.what();
            }
            // The count includes inputs that failed, since it only proves that files were found.
            ++replayed;
        }
    }
    // This stops a wrong POSTLET_FUZZ_DIR or a misspelled target from passing with nothing
    // replayed.
    EXPECT_GT(replayed, 0) << "no seed corpus for " << target.name;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressions, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
