#pragma once

#include <functional>

#include "common/FaithfulNames.h"

#include <QString>
#include <QStringList>

class StepReport;
class Steps;

// Folder lists hold folder paths that end in "/".

// The names of the files in `folder` (with or without a trailing slash) that match the
// wildcard `pattern`, hidden files included, folders left out, in the order a file manager
// shows them (natural, case-insensitive: "Track 2" before "Track 10"). The pattern matches in
// any letter case and "*.*" matches every file. Names that are not valid UTF-8 are left out.
// A missing folder has no files; a folder that cannot be read throws Failure.
QStringList ListFiles(const QString& folder, const QString& pattern);

// Called now and then during a long walk (about every ten milliseconds), so that a window can
// keep answering; the walk itself never touches the event loop.
using WalkBreather = std::function<void()>;

// Appends to `folders` every folder below its entries, level by level, each level in natural
// name order. Folders are followed through symbolic links, but a folder reached twice is
// walked once. Subfolders whose names are unsafe are left out with everything below them.
// An entry whose subfolders cannot be read (no permission, vanished) is removed from the list.
// Each folder is listed once and looked up once, however deep the tree.
// The walk is guarded on its own: its failures go to `report`.
void GetSubDirectories2016(QStringList& folders, bool recurse, StepReport& report,
                           const WalkBreather& breathe = {});

// True for a name with a control character, or one whose bytes are not valid UTF-8.
bool HasUnsafeCharacter(const QByteArray& name);

// Whether `name` matches the wildcard `pattern` ("*" any run, "?" one character), ignoring
// letter case; "*.*" matches every name.
bool MatchesPattern(const QString& name, const QString& pattern);

// Sorts names as a file manager shows them.
void SortNaturally(QStringList& names);

// What one folder's tree brings into the list.
struct TreeFiles {
    QStringList files;    // tidied full paths
    QString unreadable;   // why the folder itself could not be read; empty when it was
    LeftOutNames leftOut; // files and subfolders whose names are not valid UTF-8
};

// Every file of the tree below `folder` that matches `pattern`, as tidied full paths: the
// folder's own files first, then level by level. Names beginning with "~" and hidden files are
// left out. The walk reads each folder once, in one pass. A subfolder that cannot be read for
// want of permission (or that vanished) is passed over; any other failure to read one is a
// failed step of `op`, numbered `line`.
TreeFiles FilesOfTree(const QString& folder, const QString& pattern, StepReport& walkReport,
                      Steps& op, int line, const WalkBreather& breathe = {});
