#pragma once

#include <QString>

// Files a join leaves while it runs, and what is left of them when a program was killed: each
// run holds an advisory lock (flock) on what it made, so a file nobody holds a lock on belongs
// to a run whose program is gone.

// True for the name of a join's file in the making (".joined-<hex>.ogg.part").
bool IsPartialName(const QString& name);

// Removes the files in the making in `folder` whose run is gone; answers how many.
int SweepLeftovers(const QString& folder);

// Removes the private folders ("quorvane-XXXXXX") that runs of earlier versions made in the
// temporary folder `temp`, when no program holds them; answers how many.
int SweepTemporaryFolders(const QString& temp);

// One join at a time into a folder: held while a run writes there.
class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // False when another run holds `folder` (or it cannot be opened); `busy` tells which.
    bool TryLock(const QString& folder, bool* busy = nullptr);

private:
    int fd_ = -1;
};
