// What is remembered of a server between runs: where the file lies, one entry per host
// and user, and the wait LOGIN-DELAY leaves.
#include "settings/server_state.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    // Saves the old value first; a null value unsets the variable instead of setting it.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Puts back the saved value, or unsets the variable if it was unset before.
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    // A copy would restore the variable twice, in an order nobody chose.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(ServerState, TheFileLiesInTheStateDirectory) {
    // A fixed HOME makes the fallback path predictable.
    ScopedEnv home("HOME", "/home/taro");
    {
        ScopedEnv state("XDG_STATE_HOME", "/var/state");
        EXPECT_EQ(ServerStatePath(), "/var/state/postlet/state.ini");
    }
    // An unset, empty or relative XDG_STATE_HOME is ignored, and HOME/.local/state is used
    // instead.
    for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative/state"}) {
        SCOPED_TRACE(unusable ? unusable : "(unset)");
        ScopedEnv state("XDG_STATE_HOME", unusable);
        EXPECT_EQ(ServerStatePath(), "/home/taro/.local/state/postlet/state.ini");
    }
}

TEST(ServerState, OneEntryPerHostAndUserKeptPrivate) {
    QTemporaryDir dir;
    // "new/postlet" does not exist yet, so the write must create it; its mode is checked below.
    const std::string path = dir.filePath("new/postlet/state.ini").toStdString();
    ServerMemory alice;
    alice.lastLogIn = 1'700'000'000'000; // past 32 bits
    alice.loginDelay = 900;
    ServerMemory capital;
    capital.expireAsked = 0;
    capital.expireAccepted = true;
    ASSERT_TRUE(WriteServerMemory(path, "Pop.Example.JP", "alice", alice));
    // Names that a case-blind file or a "]" could mix up stay apart.
    ASSERT_TRUE(WriteServerMemory(path, "pop.example.jp", "Alice", capital));
    ASSERT_TRUE(WriteServerMemory(path, "pop.example.jp", "a]lice", ServerMemory{}));

    // The host matches case-blind ("POP.example.jp" finds "Pop.Example.JP"), but "alice" and
    // "Alice" stay separate entries.
    const ServerMemory read = ReadServerMemory(path, "POP.example.jp", "alice");
    EXPECT_EQ(read.lastLogIn, alice.lastLogIn);
    EXPECT_EQ(read.loginDelay, 900);
    // expireAsked is optional and stays empty when it was never written.
    EXPECT_FALSE(read.expireAsked.has_value());
    const ServerMemory readCapital = ReadServerMemory(path, "pop.example.jp", "Alice");
    EXPECT_EQ(readCapital.loginDelay, 0);
    EXPECT_EQ(readCapital.expireAsked, 0);
    EXPECT_TRUE(readCapital.expireAccepted);
    // A user with no entry reads back defaults, here lastLogIn 0.
    EXPECT_EQ(ReadServerMemory(path, "pop.example.jp", "bob").lastLogIn, 0);

    struct stat file {};
    struct stat folder {};
    ASSERT_EQ(::stat(path.c_str(), &file), 0);
    ASSERT_EQ(::stat(dir.filePath("new/postlet").toStdString().c_str(), &folder), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

// The wait is loginDelay minus the time since lastLogIn, kept between 0 and loginDelay. At 1600,
// 900 - 600 = 300. At 10 the elapsed time is negative, so the wait is capped at 900.
TEST(ServerState, TheWaitNeverOutlastsWhatTheServerAsked) {
    ServerMemory memory;
    memory.lastLogIn = 1000;
    memory.loginDelay = 900;
    struct Case {
        std::int64_t now;
        std::int64_t wait;
    } cases[] = {{1000, 900},
                 {1600, 300},
                 {1900, 0},
                 {5000, 0},
                 // A clock set back since the log-in.
                 {10, 900}};
    for (const Case& c : cases)
        EXPECT_EQ(memory.SecondsToWait(c.now), c.wait) << c.now;
    memory.loginDelay = 0;
    EXPECT_EQ(memory.SecondsToWait(1000), 0);
}

} // namespace
