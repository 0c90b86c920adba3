/*
 * Drives the external ffmpeg and ffprobe tools for tests. RunTool waits without limit for a
 * program and gives its exit code. MakeTone writes a stereo Vorbis sine through it, and
 * ProbeDuration reads a duration from ffprobe.
 */
#include "Ogg.h"

#include <QProcess>
#include <QTest>

int RunTool(const QString& program, const QStringList& arguments, QString* errorOutput) {
    QProcess process;
    // An empty stdin keeps a tool that reads input from waiting forever.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(-1) || !process.waitForFinished(-1)) {
        return -1;
    }
    if (errorOutput != nullptr) {
        *errorOutput = QString::fromUtf8(process.readAllStandardError());
    }
    // A crashed tool counts as -1, the same as one that never started.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void MakeTone(const QString& path, double seconds, int frequency) {
    QString errors;
    const int code = RunTool(
        "ffmpeg",
        {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         QString("sine=frequency=%1:sample_rate=44100:duration=%2").arg(frequency).arg(seconds),
         "-ac", "2", "-c:a", "libvorbis", "-q:a", "3", "-map_metadata", "-1", path},
        &errors);
    QVERIFY2(code == 0, qPrintable(errors));
}

double ProbeDuration(const QString& path) {
    QProcess process;
    process.start("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                              "default=noprint_wrappers=1:nokey=1", path});
    // -1 stands for failure, whether the run failed or the output did not parse as a number.
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        return -1;
    }
    bool ok = false;
    const double duration =
        QString::fromUtf8(process.readAllStandardOutput()).trimmed().toDouble(&ok);
    return ok ? duration : -1;
}
