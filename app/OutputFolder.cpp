/*
 * Both helpers add a slash only when the text lacks one, so "/music" and "/music/" both give
 * "/music/joined.ogg" as the output path.
 */
#include "app/OutputFolder.h"

QString JoinedOutputPath(const QString& outputFolderText) {
    QString path = outputFolderText;
    if (!path.endsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
    }
    return path + QStringLiteral("joined.ogg");
}

QString OutputFolderText(const QString& pickedFolder) {
    return pickedFolder.endsWith(QLatin1Char('/')) ? pickedFolder : pickedFolder + QLatin1Char('/');
}
