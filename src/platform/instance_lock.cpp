#include "platform/instance_lock.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

namespace {
const char kName[] = "postlet-instance";
}

InstanceLock::InstanceLock(QString directory) : directory_(std::move(directory)) {
    if (directory_.isEmpty())
        directory_ = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

InstanceLock::~InstanceLock() = default;

InstanceLock::Result InstanceLock::Acquire() {
    if (directory_.isEmpty() || !QDir().mkpath(directory_))
        return Result::Failed;
    lock_ = std::make_unique<QLockFile>(QDir(directory_).filePath(QString(kName) + ".lock"));
    // Only a lock whose owner process is gone counts as stale, never by its age.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0))
        return Result::Acquired;
    if (lock_->error() == QLockFile::LockFailedError)
        return Result::AnotherRunning;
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
