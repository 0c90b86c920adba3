/*
 * Works out how long the file dialog's result text is for a selection, and turns that selection
 * into join-list entries. Both first ask OneFolder whether every path shares a folder, since only
 * then is the result written as the folder followed by bare names.
 */
#include "joinlist/AddFiles.h"

#include "common/FileHelpers.h"

namespace {

// The folder part as the dialog gives it: no trailing slash, except for "/".
QString DialogFolder(const QString& path) {
    QString folder = FolderPart(path);
    if (folder.size() > 1) {
        folder.chop(1);
    }
    return folder;
}

// Takes its folder from the first path, so the list must not be empty.
bool OneFolder(const QStringList& chosen) {
    const QString folder = FolderPart(chosen.constFirst());
    for (const QString& path : chosen) {
        if (FolderPart(path) != folder) {
            return false;
        }
    }
    return true;
}

} // namespace

bool SelectionTooLarge(const QStringList& chosen) {
    if (chosen.isEmpty()) {
        return false;
    }
    // For example, "/a/x.ogg" and "/a/y.ogg" give 2 + 2 for "/a" + 6 + 6 = 16 characters.
    qsizetype length = 2; // the closing NULs
    if (chosen.size() == 1) {
        length += chosen.constFirst().size();
    } else if (OneFolder(chosen)) {
        length += DialogFolder(chosen.constFirst()).size();
        for (const QString& path : chosen) {
            length += 1 + FileNamePart(path).size();
        }
    } else {
        for (const QString& path : chosen) {
            length += 1 + path.size();
        }
    }
    return length > kFileDialogBuffer;
}

QStringList EntriesForSelection(const QStringList& chosen) {
    // A single path, or paths from different folders, are returned as they are.
    if (chosen.size() < 2 || !OneFolder(chosen)) {
        return chosen;
    }
    const QString folder = DialogFolder(chosen.constFirst());
    QStringList entries;
    entries.reserve(chosen.size());
    for (const QString& path : chosen) {
        entries.append(TidyPath(folder + QLatin1Char('/') + FileNamePart(path)));
    }
    return entries;
}
