#pragma once

#include <QString>
#include <QStringList>

// The names of the files in `folder` (with or without a trailing slash) that match the
// wildcard `pattern`, hidden files included, folders left out, in the order a file manager
// shows them (natural, case-insensitive: "Track 2" before "Track 10"). The extension in the
// pattern matches in any letter case, and "*.*" matches every file. Empty when the folder
// holds none or cannot be listed.
QStringList ListFiles(const QString& folder, const QString& pattern);

// Sorts names as a file manager shows them.
void SortNaturally(QStringList& names);
