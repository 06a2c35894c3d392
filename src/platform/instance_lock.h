#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// One running copy per user: a lock file "postlet-instance.lock" in the user's
// runtime directory, and a local socket "postlet-instance" beside it through which
// a second start asks the first to raise its window. A lock left behind by a copy
// that was killed is taken over, as the designed mutex went with its process.
class InstanceLock {
public:
    enum class Result { Acquired, AnotherRunning, Failed };

    // Where the lock may lie, best first: the first directory that can be used serves.
    // By default the user's runtime directory, then a private directory in the user's
    // cache directory, for systems where the runtime directory is missing or belongs
    // to someone else.
    explicit InstanceLock(QStringList directories = DefaultDirectories());
    ~InstanceLock();

    static QStringList DefaultDirectories();

    Result Acquire();

    // The directory the lock was taken in (or found held in); empty before Acquire()
    // and after Failed.
    QString Directory() const { return directory_; }

    // After Acquire() gave AnotherRunning: ask the running copy to come forward.
    // Returns whether it was reached.
    bool AskRunningCopyToRaise(int timeout_ms = 2000);

    // After Acquire() gave Acquired: `raise` runs on the window thread whenever a
    // later start asks.
    void ListenForRaise(std::function<void()> raise);

private:
    QStringList candidates_;
    QString directory_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
};
