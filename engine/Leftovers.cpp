/*
 * Clears what killed joins left behind and keeps two runs out of one output folder, all through
 * flock advisory locks. A partial file or private folder that can be locked without waiting has no
 * live run holding it, so the sweeps delete it while they hold that lock. FolderLock keeps a
 * folder's lock for as long as the object lives.
 */
#include "engine/Leftovers.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Takes the lock of `path` when nobody holds it; the descriptor, or -1.
int LockIfFree(const QString& path, int flags) {
    // O_NOFOLLOW refuses symbolic links and O_NONBLOCK keeps the open itself from waiting; LOCK_NB
    // makes a lock held elsewhere give -1 at once.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          flags | O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return -1;
    }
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
    const QStringList names = dir.entryList({QStringLiteral(".joined-*.ogg.part")},
                                            QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        // The glob also lets through names like ".joined-x.ogg.part"; only exact names such as
        // ".joined-0a1b2c3d.ogg.part" go on.
        if (!IsPartialName(name)) {
            continue;
        }
        const QString path = dir.filePath(name);
        const int fd = LockIfFree(path, 0);
        if (fd < 0) {
            continue; // a run is writing it, or it is not ours to open
        }
        struct stat info {};
        // Only regular files are unlinked, and the descriptor with its lock stays open until after
        // the unlink.
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            ::unlink(QFile::encodeName(path).constData()) == 0) {
            ++removed;
        }
        ::close(fd);
    }
    return removed;
}

int SweepTemporaryFolders(const QString& temp) {
    if (temp.isEmpty()) {
        return 0;
    }
    static const QRegularExpression pattern(QStringLiteral("^quorvane-[A-Za-z0-9]{6}$"));
    int removed = 0;
    const QDir dir(temp);
    for (const QString& name : dir.entryList({QStringLiteral("quorvane-*")},
                                             QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (!pattern.match(name).hasMatch()) {
            continue;
        }
        const QString path = dir.filePath(name);
        const int fd = LockIfFree(path, O_DIRECTORY);
        if (fd < 0) {
            continue;
        }
        struct stat info {};
        // Only folders owned by the effective user are removed, and the lock is held through the
        // recursive removal.
        if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() &&
            QDir(path).removeRecursively()) {
            ++removed;
        }
        ::close(fd);
    }
    return removed;
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) {
        ::close(fd_); // lets go of the lock
    }
}

bool FolderLock::TryLock(const QString& folder, bool* busy) {
    if (busy != nullptr) {
        *busy = false;
    }
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // flock locks belong to the open file description, so even a second TryLock on the same folder
    // from this process fails; busy is true only when the lock is held elsewhere, not when open or
    // flock fail for another reason.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (busy != nullptr) {
            *busy = errno == EWOULDBLOCK;
        }
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}
