// The program as a process: one running copy per user, exit codes.
#include "platform/instance_lock.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
    InstanceLock first(runtime.path());
    ASSERT_EQ(first.Acquire(), InstanceLock::Result::Acquired);
    int raised = 0;
    first.ListenForRaise([&] { ++raised; });

    InstanceLock second(runtime.path());
    EXPECT_EQ(second.Acquire(), InstanceLock::Result::AnotherRunning);
    EXPECT_TRUE(second.AskRunningCopyToRaise());
    EXPECT_TRUE(WaitUntil([&] { return raised == 1; }));

    // A runtime directory below a plain file can never be made.
    QFile blocker(runtime.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    InstanceLock impossible(runtime.filePath("file/sub"));
    EXPECT_EQ(impossible.Acquire(), InstanceLock::Result::Failed);
}

} // namespace
