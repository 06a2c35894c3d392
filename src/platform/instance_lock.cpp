#include "platform/instance_lock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

const char kName[] = "postlet-instance";

// A directory only this user can reach: made with mode 0700 when missing, and never
// one that belongs to someone else, who could take the lock or listen in our place.
bool MakePrivateDirectory(const QString& directory) {
    if (directory.isEmpty())
        return false;
    const QByteArray path = QFile::encodeName(directory);
    QDir().mkpath(QFileInfo(directory).absolutePath());
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0)
        return false;
    return ::access(path.constData(), W_OK | X_OK) == 0;
}

} // namespace

InstanceLock::InstanceLock(QStringList directories) : candidates_(std::move(directories)) {}

InstanceLock::~InstanceLock() = default;

QStringList InstanceLock::DefaultDirectories() {
    QStringList directories;
    // Empty when the runtime directory is owned by another user or cannot be made.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        directories << runtime;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!cache.isEmpty())
        directories << QDir(cache).filePath(QStringLiteral("postlet-runtime"));
    return directories;
}

InstanceLock::Result InstanceLock::Acquire() {
    directory_.clear();
    for (const QString& candidate : candidates_) {
        if (!MakePrivateDirectory(candidate))
            continue;
        auto lock = std::make_unique<QLockFile>(QDir(candidate).filePath(QString(kName) + ".lock"));
        // Only a lock whose owner process is gone counts as stale, never by its age.
        lock->setStaleLockTime(0);
        if (lock->tryLock(0)) {
            directory_ = candidate;
            lock_ = std::move(lock);
            return Result::Acquired;
        }
        if (lock->error() == QLockFile::LockFailedError) {
            directory_ = candidate;
            return Result::AnotherRunning;
        }
        // This directory would not hold the lock after all: try the next one.
    }
    return Result::Failed;
}

bool InstanceLock::AskRunningCopyToRaise(int timeout_ms) {
    QLocalSocket socket;
    socket.connectToServer(QDir(directory_).filePath(kName));
    if (!socket.waitForConnected(timeout_ms))
        return false;
    socket.write("raise\n");
    socket.waitForBytesWritten(timeout_ms);
    socket.disconnectFromServer();
    return true;
}

void InstanceLock::ListenForRaise(std::function<void()> raise) {
    const QString path = QDir(directory_).filePath(kName);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(path); // left by a copy that was killed; we hold the lock
    if (!server_->listen(path))
        return; // no hand-over; the lock alone still keeps a second copy out
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(),
                     [this, raise = std::move(raise)] {
                         while (QLocalSocket* peer = server_->nextPendingConnection()) {
                             QObject::connect(peer, &QLocalSocket::disconnected, peer,
                                              &QObject::deleteLater);
                             raise();
                         }
                     });
}
