/*
 * Keeps joins from colliding on disk. It removes partial output files whose writer is gone, using
 * flock to tell a live writer from a dead one. It also allows one join at a time per output folder
 * through a per-user lock file keyed on that folder's device and inode. The lock file lives in a
 * folder that must belong to the current user, with no group or other write permission.
 */
#include "join/Leftovers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Takes the lock of `path` when nobody holds it; the descriptor, or -1.
int LockIfFree(const QString& path, int flags) {
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from hanging on a FIFO or
    // a similar special file.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          flags | O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return -1;
    }
    // Nonblocking: a lock held by a running join fails at once instead of waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool IsPartialName(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^\\.joined-[0-9a-f]{8}\\.ogg\\.part$"));
    return pattern.match(name).hasMatch();
}

int SweepLeftovers(const QString& folder) {
    if (folder.isEmpty()) {
        return 0;
    }
    int removed = 0;
    const QDir dir(folder);
    // The glob only narrows the listing; the strict pattern below decides. Hidden is needed
    // because the names start with a dot.
    const QStringList names = dir.entryList({QStringLiteral(".joined-*.ogg.part")},
                                            QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (!IsPartialName(name)) {
            continue;
        }
        const QString path = dir.filePath(name);
        const int fd = LockIfFree(path, 0);
        if (fd < 0) {
            continue; // a run is writing it, or it is not ours to open
        }
        // Only a regular file is removed, checked on the open descriptor. The unlink happens while
        // the lock is still held, and a failed unlink is not counted.
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            ::unlink(QFile::encodeName(path).constData()) == 0) {
            ++removed;
        }
        ::close(fd);
    }
    return removed;
}

FolderLock::~FolderLock() {
    Release();
}

void FolderLock::Release() {
    // Resetting to -1 makes any later call, the destructor's included, do nothing.
    if (fd_ >= 0) {
        ::close(fd_); // lets go of the lock
        fd_ = -1;
    }
}

namespace {

QString SystemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// A folder only its owner can write to, and that owner is us: no other user can plant or hold
// a file there.
bool IsPrivateFolder(const QByteArray& path) {
    struct stat info {};
    // lstat rather than stat, so a symbolic link to a folder is not accepted.
    return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Makes `path` (its parent must exist) as a private folder, or checks that it is one.
bool MakePrivateFolder(const QByteArray& path) {
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    if (!IsPrivateFolder(path)) {
        // An existing folder that fails the check is reported as EACCES, which the caller turns
        // into text.
        errno = EACCES;
        return false;
    }
    return true;
}

} // namespace

QString FolderLock::LockFolder() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // The runtime folder is used only when it passes the privacy check. Otherwise the cache folder
    // is used, and a relative XDG_CACHE_HOME is ignored.
    if (!runtime.isEmpty() && IsPrivateFolder(runtime)) {
        return QFile::decodeName(runtime) + QStringLiteral("/quorvane");
    }
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache)) {
        cache = QDir::homePath() + QStringLiteral("/.cache");
    }
    return cache + QStringLiteral("/quorvane/locks");
}

bool FolderLock::TryLock(const QString& folder, bool* busy) {
    if (busy != nullptr) {
        *busy = false;
    }
    problem_.clear();
    struct stat info {};
    // stat follows links, so every path naming the same folder maps to the same lock file.
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        const int error = errno != 0 ? errno : ENOTDIR;
        problem_ =
            QStringLiteral("The folder %1 cannot be opened: %2").arg(folder, SystemError(error));
        return false;
    }
    const QString locks = LockFolder();
    const QByteArray encoded = QFile::encodeName(locks);
    // The cache folder's parents may not be there yet; the last one is made private.
    QDir().mkpath(QFileInfo(locks).path());
    if (!MakePrivateFolder(encoded)) {
        problem_ =
            QStringLiteral("No private folder for the lock that keeps two joins apart (%1): %2")
                .arg(locks, SystemError(errno));
        return false;
    }
    // Example: device 0x803 and inode 0x1a2b give folder-803-1a2b.lock.
    const QByteArray name = encoded + QStringLiteral("/folder-%1-%2.lock")
                                          .arg(static_cast<quint64>(info.st_dev), 0, 16)
                                          .arg(static_cast<quint64>(info.st_ino), 0, 16)
                                          .toUtf8();
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        problem_ =
            QStringLiteral("The lock for %1 cannot be made: %2").arg(folder, SystemError(errno));
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        // Only a lock held by another run sets busy; problem_ then stays empty, as Problem()
        // promises.
        if (error == EWOULDBLOCK) {
            if (busy != nullptr) {
                *busy = true;
            }
        } else {
            problem_ = QStringLiteral("The lock for %1 cannot be taken: %2")
                           .arg(folder, SystemError(error));
        }
        return false;
    }
    // The descriptor stays open for the whole run; closing it in Release() drops the lock.
    fd_ = fd;
    return true;
}
