/*
 * Parses one ffmpeg -progress line at a time, keeping the furthest output time in seconds and
 * whether the end marker came.
 */
#include "engine/EngineProgress.h"

#include <algorithm>

bool EngineProgress::Feed(const QString& line) {
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    // Lines with no '=', or with nothing before it, are not progress lines.
    if (equals <= 0) {
        return false;
    }
    const QStringView key = QStringView(line).left(equals).trimmed();
    const QStringView value = QStringView(line).mid(equals + 1).trimmed();
    if (key == QLatin1String("out_time_us") || key == QLatin1String("out_time_ms")) {
        // Both keys carry microseconds (the second one's name is historical); "N/A" before
        // the first packet.
        bool ok = false;
        const qint64 micro = value.toLongLong(&ok);
        if (!ok || micro < 0) {
            return false;
        }
        const double seconds = static_cast<double>(micro) / 1e6;
        // Repeated or earlier times do not count as movement.
        if (seconds <= seconds_) {
            return false;
        }
        seconds_ = seconds;
        return true;
    }
    if (key == QLatin1String("progress") && value == QLatin1String("end")) {
        ended_ = true;
        return true;
    }
    return false;
}
