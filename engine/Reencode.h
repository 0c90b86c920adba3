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

struct ReencodeJob {
    QString input;
    QString output;
    double duration = 0;
};

QStringList ReencodeArguments(const ReencodeJob& job, const ReencodeTarget& target);

struct ReencodeResult {
    bool ok = true;
    QString failure;     // which input failed, and how
    QString errorOutput; // what ffmpeg said about it
};

// Re-encodes every job with ffmpeg, `parallel` at a time, keeping the window responsive. The
// bar shows the share of the summed durations done so far (from ffmpeg's progress reports);
// its caption follows the waiting rule of RunAndWait. Stops at the first failure.
ReencodeResult ReencodeAll(ProcessRunner& runner, const QString& engine,
                           const QList<ReencodeJob>& jobs, const ReencodeTarget& target,
                           int parallel, ProgressDisplay* bar, const QString& baseCaption,
                           RunControl* control, int tickMs = 100);
