/*
 * Picks the folders the program starts from: the data folder, by probing for shipped files beside
 * the program and then for an installed share folder, and a default output folder from the first
 * existing system folder.
 */
#include "app/Places.h"

#include "platform/SystemPaths.h"

#include <QDir>
#include <QFileInfo>

QString DataFolder(const QString& programFolder) {
    const QDir program(programFolder);
    // Any one of these names beside the program is enough to use the program folder itself.
    for (const char* shipped : {"Samples", "HAND-M.CUR", "drag.ico", "x"}) {
        if (program.exists(QLatin1String(shipped))) {
            return programFolder;
        }
    }
    // cleanPath folds "/usr/bin/../share/quorvane" to "/usr/share/quorvane".
    const QString installed = QDir::cleanPath(programFolder + QStringLiteral("/../share/quorvane"));
    return QFileInfo(installed).isDir() ? installed : programFolder;
}

QString DefaultOutputFolder(SystemPaths& paths) {
    for (const QString& folder : {paths.desktopFolder(), paths.musicFolder(), paths.homeFolder()}) {
        if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
            // The slash matches what OutputFolderText gives a picked folder.
            return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
        }
    }
    return QString();
}
