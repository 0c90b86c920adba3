#pragma once

#include <QString>

// Files a join leaves while it runs, and what is left of them when a program was killed: each
// run holds an advisory lock (flock) on what it made, so a file nobody holds a lock on belongs
// to a run whose program is gone.

// True for the name of a join's file in the making (".joined-<hex>.ogg.part").
bool IsPartialName(const QString& name);

// Removes the files in the making in `folder` whose run is gone; answers how many.
int SweepLeftovers(const QString& folder);

// One join at a time into a folder, held for the whole run. The lock is a file of the user's
// own, in their runtime folder (or their cache folder when there is none), named after the
// output folder's device and inode: another user, who may read the folder but not that file,
// cannot hold it and so cannot stop a join.
class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // False when another run holds `folder` (or it or the lock cannot be opened); `busy` tells
    // which.
    bool TryLock(const QString& folder, bool* busy = nullptr);
    bool Held() const { return fd_ >= 0; }
    void Release();
    // Why the last TryLock() failed for a reason other than another run.
    const QString& Problem() const { return problem_; }

    // Where the lock files are.
    static QString LockFolder();

private:
    int fd_ = -1;
    QString problem_;
};
