#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "engine/MediaProbe.h"

class ProcessRunner;
class ProgressDisplay;
class RunControl;

// One format for files that cannot be joined as they are: the highest sample rate and the
// most channels among them, Vorbis at a quality no lower than the best of them.
struct ReencodeTarget {
    int sampleRate = 44100;
    int channels = 2;
    int quality = 3; // libvorbis -q:a, 0 to 10

    QString Describe() const;
};

// The libvorbis quality whose nominal rate reaches `bitrate` (for `channels` channels);
// 10 for lossless sources.
int VorbisQualityFor(double bitrate, int channels, bool lossless);
ReencodeTarget ChooseTarget(const QList<StreamFacts>& inputs);

// One ffmpeg run: its inputs decoded one after another into one file of the target format.
struct ReencodeJob {
    QStringList inputs;
    QString output;
    double duration = 0; // of all its inputs
};

QStringList ReencodeArguments(const ReencodeJob& job, const ReencodeTarget& target);

// Splits the inputs, in order, into jobs that write <folder>/000001.ogg and on: at least one
// job per worker, so that every core has work, and at most `perJob` inputs a job, so that no
// ffmpeg opens too many files at once. Starting ffmpeg costs about as much as re-encoding a
// short file, so few large jobs beat one job a file.
QList<ReencodeJob> PlanJobs(const QStringList& inputs, const QList<double>& durations,
                            const QString& folder, int workers, int perJob = 48);

struct ReencodeResult {
    bool ok = true;
    QString failure;     // which input failed, and how
    QString errorOutput; // what ffmpeg said about it
    qsizetype failedJob = -1;
};

// Re-encodes every job with ffmpeg, `parallel` at a time, keeping the window responsive. The
// bar shows the share of the summed durations done so far (from ffmpeg's progress reports);
// its caption follows the waiting rule of RunAndWait. Stops at the first failure.
ReencodeResult ReencodeAll(ProcessRunner& runner, const QString& engine,
                           const QList<ReencodeJob>& jobs, const ReencodeTarget& target,
                           int parallel, ProgressDisplay* bar, const QString& baseCaption,
                           RunControl* control, int tickMs = 100);

// ReencodeAll, and when a job of several inputs fails, its inputs once more one by one, to
// name the one at fault.
ReencodeResult ReencodeAndExplain(ProcessRunner& runner, const QString& engine,
                                  const QList<ReencodeJob>& jobs, const ReencodeTarget& target,
                                  int parallel, ProgressDisplay* bar, const QString& baseCaption,
                                  RunControl* control);
