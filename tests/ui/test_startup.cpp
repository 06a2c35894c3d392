// The program as a process: one running copy per user, exit codes.
#include "platform/instance_lock.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime_.isValid());
        QFile ini(home_.filePath("default.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Setup]\r\nhost=127.0.0.1\r\nuser=u\r\npass=bx\r\nmail=/bin/true\r\n");
    }

    std::unique_ptr<QProcess> Start() {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtime_.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process->setProcessEnvironment(env);
        process->start(POSTLET_BINARY, {home_.filePath("default.ini")});
        return process;
    }

    bool LockTaken() const { return QFile::exists(runtime_.filePath("postlet-instance.lock")); }

    QTemporaryDir runtime_;
    QTemporaryDir home_;
};

TEST_F(StartupTest, SecondCopyEndsWithOneWhileTheFirstRunsAndAKilledCopyBlocksNothing) {
    auto first = Start();
    ASSERT_TRUE(first->waitForStarted());
    ASSERT_TRUE(WaitUntil(
        [&] { return LockTaken() && QFile::exists(runtime_.filePath("postlet-instance")); }));

    auto second = Start();
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 1);
    EXPECT_EQ(first->state(), QProcess::Running);

    // Killed without a chance to clean up: its lock file stays behind.
    first->kill();
    ASSERT_TRUE(first->waitForFinished(5000));
    ASSERT_TRUE(LockTaken());

    // The third start takes the lock over: the lock file then names its process.
    auto third = Start();
    ASSERT_TRUE(third->waitForStarted());
    EXPECT_TRUE(WaitUntil(
        [&] {
            QFile lock(runtime_.filePath("postlet-instance.lock"));
            return lock.open(QIODevice::ReadOnly) &&
                   lock.readLine().trimmed() == QByteArray::number(third->processId());
        },
        10000))
        << "exit code " << third->exitCode();
    third->kill();
    third->waitForFinished(5000);
}

TEST(InstanceLock, OutcomesInOneProcess) {
    QTemporaryDir runtime;
    InstanceLock first({runtime.path()});
    ASSERT_EQ(first.Acquire(), InstanceLock::Result::Acquired);
    int raised = 0;
    first.ListenForRaise([&] { ++raised; });

    InstanceLock second({runtime.path()});
    EXPECT_EQ(second.Acquire(), InstanceLock::Result::AnotherRunning);
    EXPECT_TRUE(second.AskRunningCopyToRaise());
    EXPECT_TRUE(WaitUntil([&] { return raised == 1; }));

    // A runtime directory below a plain file can never be made.
    QFile blocker(runtime.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    InstanceLock impossible({runtime.filePath("file/sub")});
    EXPECT_EQ(impossible.Acquire(), InstanceLock::Result::Failed);
}

// When the runtime directory cannot be used, the lock lies in the next place, and
// every start of the same user finds it there.
TEST(InstanceLock, FallsBackToAPrivateDirectory) {
    QTemporaryDir top;
    QFile blocker(top.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    const QStringList places = {QString(), top.filePath("file/runtime"),
                                top.filePath("cache/postlet-runtime")};

    InstanceLock first(places);
    ASSERT_EQ(first.Acquire(), InstanceLock::Result::Acquired);
    EXPECT_EQ(first.Directory(), places[2]);
    EXPECT_TRUE(QFile::exists(places[2] + "/postlet-instance.lock"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(places[2]).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "open to others";
    int raised = 0;
    first.ListenForRaise([&] { ++raised; });

    InstanceLock second(places);
    EXPECT_EQ(second.Acquire(), InstanceLock::Result::AnotherRunning);
    EXPECT_TRUE(second.AskRunningCopyToRaise());
    EXPECT_TRUE(WaitUntil([&] { return raised == 1; }));
}

// XDG_RUNTIME_DIR unset and the runtime directory the system would use instead
// (runtime-USER in the temporary directory) taken by someone else: the program still
// starts, keeps a second copy out and hands over to the first.
TEST_F(StartupTest, RuntimeDirectoryOfAnotherUserFallsBackToTheCacheDirectory) {
    QTemporaryDir tmp;
    QTemporaryDir cache;
    const passwd* me = ::getpwuid(::geteuid());
    ASSERT_NE(me, nullptr);
    const QString taken =
        tmp.filePath(QStringLiteral("runtime-") + QString::fromLocal8Bit(me->pw_name));
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        ASSERT_TRUE(QDir().mkdir(taken));
        ASSERT_EQ(::chown(QFile::encodeName(taken).constData(), nobody->pw_uid, nobody->pw_gid), 0);
    } else {
        // Another user's directory cannot be made without root; a plain file in its
        // place is as unusable.
        QFile file(taken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    auto start = [&] {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("XDG_RUNTIME_DIR");
        env.insert("TMPDIR", tmp.path());
        env.insert("XDG_CACHE_HOME", cache.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(POSTLET_BINARY, {home_.filePath("default.ini")});
        return process;
    };
    const QString lockDir = cache.filePath("postlet-runtime");
    auto first = start();
    ASSERT_TRUE(first->waitForStarted());
    ASSERT_TRUE(WaitUntil([&] {
        return first->state() != QProcess::Running ||
               (QFile::exists(lockDir + "/postlet-instance.lock") &&
                QFile::exists(lockDir + "/postlet-instance"));
    }));
    ASSERT_EQ(first->state(), QProcess::Running) << first->readAll().toStdString();

    auto second = start();
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitCode(), 1) << second->readAll().toStdString();
    EXPECT_EQ(first->state(), QProcess::Running);
    first->kill();
    first->waitForFinished(5000);
}

} // namespace
