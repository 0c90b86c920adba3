#include "join/Engine.h"

#include <QStandardPaths>

const QString kNoEngineMessage =
    QStringLiteral("ffmpeg, the program that does the joining, was not found.\r\r"
                   "Please install it (on Debian: sudo apt-get install ffmpeg) and try again.");

QString FindEngine() {
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
}
