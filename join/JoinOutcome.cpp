/*
 * Turns a finished ffmpeg run into a JoinOutcome, and trims the engine's error output to the last
 * few lines worth showing with a failure.
 */
#include "join/JoinOutcome.h"

#include "join/CommandRunner.h"

#include <QRegularExpression>

#include <cstring>

namespace {
constexpr int kLogLinesKept = 6;
} // namespace

QStringList LastLines(const QString& text, int count) {
    // Runs of CR and LF count as one break, so carriage-return progress updates become separate
    // lines and blank lines drop out.
    QStringList lines =
        text.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts);
    if (lines.size() > count) {
        lines = lines.mid(lines.size() - count);
    }
    return lines;
}

JoinOutcome JudgeEngineRun(const RunResult& run, bool cancelled,
                           const std::function<QString()>& checkOutput) {
    // Checked first, so a stopped run is Cancelled whatever its exit status says.
    if (cancelled) {
        return JoinOutcome::Cancelled();
    }
    const QStringList log = LastLines(run.errorOutput, kLogLinesKept);
    // A run that never started has no log to show; the system error text says why it failed.
    if (!run.started) {
        return JoinOutcome::Failed(
            QStringLiteral("ffmpeg could not be started (%1).")
                .arg(QString::fromLocal8Bit(std::strerror(run.errorNumber))));
    }
    if (!run.normalExit) {
        return JoinOutcome::Failed(QStringLiteral("ffmpeg stopped before it had finished."), log);
    }
    if (run.code != 0) {
        return JoinOutcome::Failed(QStringLiteral("ffmpeg ended with exit code %1.").arg(run.code),
                                   log);
    }
    if (!run.errorOutput.trimmed().isEmpty()) {
        return JoinOutcome::Failed(QStringLiteral("ffmpeg reported errors."), log);
    }
    if (checkOutput) {
        if (const QString problem = checkOutput(); !problem.isEmpty()) {
            return JoinOutcome::Failed(problem, log);
        }
    }
    return JoinOutcome::Done();
}
