/*
 * Looks up ffmpeg on PATH; an empty string means none was found.
 */
#include "join/Engine.h"

#include <QStandardPaths>

QString FindEngine() {
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
}
