/*
 * Re-encodes audio files that cannot be joined as they are into one shared Vorbis format, using
 * ffmpeg processes. ChooseTarget picks the format and PlanJobs splits the inputs, in order, into
 * jobs. ReencodeAndExplain runs the jobs through ReencodeAll, which builds each command line with
 * ReencodeArguments. ReencodeAll keeps up to `parallel` ffmpeg processes running inside a local
 * event loop, and a timer updates the progress bar. When a job of several inputs fails, its inputs
 * are re-encoded again one at a time so that the failure can name the file at fault.
 */
#include "engine/Reencode.h"

#include "common/FileHelpers.h"
#include "common/ProgressDisplay.h"
#include "engine/CommandRunner.h"
#include "engine/EngineProgress.h"
#include "engine/JoinOutcome.h"
#include "platform/ProcessRunner.h"

#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <memory>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace {

// libvorbis' nominal bit rates for 44.1 kHz stereo at quality 0 to 10.
constexpr double kNominalStereo[] = {64000,  80000,  96000,  112000, 128000, 160000,
                                     192000, 224000, 256000, 320000, 500000};

// ffmpeg's name for the usual layout of that many channels ("mono", "stereo", "5.1", ...).
QString ChannelLayoutName(int channels) {
    AVChannelLayout layout{};
    // Fills in ffmpeg's default layout for this channel count; the uninit call afterwards frees
    // anything the layout holds. A name longer than the buffer comes back cut short.
    av_channel_layout_default(&layout, channels);
    char name[64] = {};
    av_channel_layout_describe(&layout, name, sizeof name);
    av_channel_layout_uninit(&layout);
    return QString::fromLatin1(name);
}

} // namespace

QString ReencodeTarget::Describe() const {
    const QString layout = channels == 1   ? QStringLiteral("mono")
                           : channels == 2 ? QStringLiteral("stereo")
                                           : QStringLiteral("%1 channels").arg(channels);
    return QStringLiteral("%1 Hz %2, Vorbis quality %3").arg(sampleRate).arg(layout).arg(quality);
}

int VorbisQualityFor(double bitrate, int channels, bool lossless) {
    if (lossless) {
        return 10;
    }
    // Rates per two channels, so that a mono file compares with the stereo table.
    const double perPair = bitrate * 2.0 / std::max(1, channels);
    for (int q = 0; q <= 10; ++q) {
        // With the slack, a stereo 130000 bps source still maps to q4 (128000 >= 127400) instead
        // of q5. Rates above 500000/0.98 fall through to 10.
        if (kNominalStereo[q] >= perPair * 0.98) { // a little slack for rounding
            return q;
        }
    }
    return 10;
}

ReencodeTarget ChooseTarget(const QList<StreamFacts>& inputs) {
    // Starts from zeros, not from the struct's defaults. With no inputs, the rate and quality stay
    // 0 and the clamp below makes channels 1.
    ReencodeTarget target{0, 0, 0};
    for (const StreamFacts& facts : inputs) {
        target.sampleRate = std::max(target.sampleRate, facts.sampleRate);
        target.channels = std::max(target.channels, facts.channels);
        target.quality = std::max(target.quality,
                                  VorbisQualityFor(facts.bitrate, facts.channels, facts.lossless));
    }
    target.channels = std::clamp(target.channels, 1, 8); // what Vorbis can carry
    return target;
}

QStringList ReencodeArguments(const ReencodeJob& job, const ReencodeTarget& target) {
    QStringList arguments{QStringLiteral("-nostdin"),  QStringLiteral("-hide_banner"),
                          QStringLiteral("-loglevel"), QStringLiteral("error"),
                          QStringLiteral("-nostats"),  QStringLiteral("-progress"),
                          QStringLiteral("pipe:1")};
    // Every input brought to the target rate and layout, then all of them in a row.
    const QString format = QStringLiteral("aresample=%1,aformat=sample_fmts=fltp:sample_rates=%1:"
                                          "channel_layouts=%2")
                               .arg(target.sampleRate)
                               .arg(ChannelLayoutName(target.channels));
    QString graph;
    QString joined;
    for (qsizetype i = 0; i < job.inputs.size(); ++i) {
        arguments << QStringLiteral("-i") << job.inputs.at(i);
        // Takes the first audio stream of input i and labels its converted output a<i>. With two
        // inputs, the graph reads "[0:a:0]…[a0];[1:a:0]…[a1];[a0][a1]concat=n=2:v=0:a=1[out]".
        graph += QStringLiteral("[%1:a:0]%2[a%1];").arg(i).arg(format);
        joined += QStringLiteral("[a%1]").arg(i);
    }
    graph += joined + QStringLiteral("concat=n=%1:v=0:a=1[out]").arg(job.inputs.size());
    // "-map_metadata -1" drops all input tags, and "-y" overwrites an existing output.
    arguments << QStringLiteral("-filter_complex") << graph << QStringLiteral("-map")
              << QStringLiteral("[out]") << QStringLiteral("-map_metadata") << QStringLiteral("-1")
              << QStringLiteral("-c:a") << QStringLiteral("libvorbis") << QStringLiteral("-q:a")
              << QString::number(target.quality) << QStringLiteral("-f") << QStringLiteral("ogg")
              << QStringLiteral("-y") << job.output;
    return arguments;
}

QList<ReencodeJob> PlanJobs(const QStringList& inputs, const QList<double>& durations,
                            const QString& folder, int workers, int perJob) {
    const qsizetype n = inputs.size();
    if (n == 0) {
        return {};
    }
    // A whole number of rounds of `workers` jobs, so that no core idles in the last round.
    const qsizetype cores = std::max(1, workers);
    // Example: 100 inputs, perJob 48, 4 workers. bySize is 3, rounded up to 4 jobs. With 3 inputs
    // and 8 workers the count is capped at 3, since no job may be empty.
    const qsizetype bySize = (n + perJob - 1) / std::max(1, perJob);
    const qsizetype count = std::min(n, (bySize + cores - 1) / cores * cores);
    QList<ReencodeJob> jobs;
    qsizetype start = 0;
    for (qsizetype j = 0; j < count; ++j) {
        // For 10 inputs in 4 jobs, the ends are 2, 5, 7 and 10, so the jobs hold 2, 3, 2 and 3
        // inputs.
        const qsizetype end = (n * (j + 1)) / count; // near-equal shares, in order
        ReencodeJob job;
        // The job number is zero-padded to six digits, so 000001.ogg, 000002.ogg and so on sort in
        // order.
        job.output = folder + QStringLiteral("/%1.ogg").arg(j + 1, 6, 10, QLatin1Char('0'));
        for (qsizetype i = start; i < end; ++i) {
            job.inputs.append(inputs.at(i));
            // A missing duration adds 0, which only lowers that job's share of the progress bar.
            job.duration += durations.value(i);
        }
        jobs.append(job);
        start = end;
    }
    return jobs;
}

ReencodeResult ReencodeAll(ProcessRunner& runner, const QString& engine,
                           const QList<ReencodeJob>& jobs, const ReencodeTarget& target,
                           int parallel, ProgressDisplay* bar, const QString& baseCaption,
                           RunControl* control, int tickMs) {
    // One running job. The slot owns the process, and `done` is this job's clamped progress, which
    // the timer reads.
    struct Running {
        std::unique_ptr<RunningProcess> process;
        qsizetype job = 0;
        double done = 0; // seconds of this job encoded so far
        EngineProgress progress;
    };
    ReencodeResult result;
    double total = 0;
    for (const ReencodeJob& job : jobs) {
        total += job.duration;
    }
    double finishedSeconds = 0;
    qsizetype next = 0;
    std::vector<std::unique_ptr<Running>> running;
    QEventLoop loop;
    const auto aborted = [control] { return control != nullptr && control->Aborted(); };

    // Declared ahead of finish so that finish can call it and it can refer to finish; the two call
    // each other as jobs end.
    std::function<void()> fill;
    const auto finish = [&](Running* slot) {
        if (control != nullptr) {
            control->Remove(slot->process.get());
        }
        const ReencodeJob& job = jobs.at(slot->job);
        const bool good = JudgeEngineRun(ResultOf(*slot->process), aborted()).IsDone();
        if (good) {
            finishedSeconds += job.duration;
        } else if (result.ok && !aborted()) {
            result.ok = false;
            result.failedJob = slot->job;
            result.failure =
                job.inputs.size() == 1
                    ? QStringLiteral("%1 could not be re-encoded.")
                          .arg(FileNamePart(job.inputs.constFirst()))
                    : QStringLiteral("The files from %1 to %2 could not be re-encoded.")
                          .arg(FileNamePart(job.inputs.constFirst()),
                               FileNamePart(job.inputs.constLast()));
            result.errorOutput = slot->process->ErrorOutputTail();
        }
        // Erasing the slot destroys its process. This is why finish runs from a queued call and
        // not inside the process's own end callback.
        std::erase_if(running, [slot](const auto& r) { return r.get() == slot; });
        fill();
    };
    fill = [&] {
        // Stops starting jobs after a failure or an abort, so jobs still running just finish out.
        while (result.ok && !aborted() && next < jobs.size() &&
               static_cast<int>(running.size()) < std::max(1, parallel)) {
            const qsizetype index = next++;
            int errorNumber = 0;
            auto process =
                runner.Start(engine, ReencodeArguments(jobs.at(index), target), errorNumber);
            // The jobs already running keep going; once they end, running is empty and the loop
            // quits.
            if (!process) {
                result.ok = false;
                result.failure = QStringLiteral("ffmpeg could not be started (%1).")
                                     .arg(QString::fromLocal8Bit(std::strerror(errorNumber)));
                break;
            }
            auto slot = std::make_unique<Running>();
            slot->process = std::move(process);
            slot->job = index;
            Running* raw = slot.get();
            // The raw pointer stays valid as long as the slot is in running, and the callbacks
            // belong to the process that the slot owns.
            raw->process->OnOutputLine([raw, &jobs](const QString& line) {
                if (raw->progress.Feed(line)) {
                    raw->done =
                        std::clamp(raw->progress.Seconds(), 0.0, jobs.at(raw->job).duration);
                }
            });
            // Finish in a queued call: the process object must not go while it reports.
            raw->process->OnEnd([raw, &loop, &finish] {
                QMetaObject::invokeMethod(
                    &loop, [raw, &finish] { finish(raw); }, Qt::QueuedConnection);
            });
            if (control != nullptr) {
                control->Add(raw->process.get());
            }
            running.push_back(std::move(slot));
        }
        // Quits the loop once the last job has ended and none is started in its place; this also
        // covers a call made from finish.
        if (running.empty()) {
            loop.quit();
        }
    };

    WaitCaption caption(bar, baseCaption);
    QTimer timer;
    // The bar shows the seconds of finished jobs plus the seconds done by running ones, as a share
    // of the summed durations, capped at 100.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        caption.Tick();
        if (bar != nullptr && total > 0) {
            double seconds = finishedSeconds;
            for (const auto& slot : running) {
                seconds += slot->done;
            }
            bar->SetValue(std::min(100.0, seconds / total * 100.0));
        }
    });
    timer.start(tickMs);
    fill();
    // fill may start nothing (no jobs, or ffmpeg failing to start), and then exec would never
    // return.
    if (!running.empty()) {
        loop.exec();
    }
    timer.stop();
    // Processes still listed here are removed from control and killed.
    for (const auto& slot : running) { // only after an abort or a quit
        if (control != nullptr) {
            control->Remove(slot->process.get());
        }
        slot->process->Kill();
    }
    // An abort with no earlier failure is reported as "Stopped."
    if (aborted() && result.ok) {
        result.ok = false;
        result.failure = QStringLiteral("Stopped.");
    }
    caption.Restore();
    return result;
}

ReencodeResult ReencodeAndExplain(ProcessRunner& runner, const QString& engine,
                                  const QList<ReencodeJob>& jobs, const ReencodeTarget& target,
                                  int parallel, ProgressDisplay* bar, const QString& baseCaption,
                                  RunControl* control) {
    ReencodeResult result =
        ReencodeAll(runner, engine, jobs, target, parallel, bar, baseCaption, control);
    // Retries only a real failure of a job with several inputs, and not after an abort.
    if (result.ok || result.failedJob < 0 || jobs.at(result.failedJob).inputs.size() < 2 ||
        (control != nullptr && control->Aborted())) {
        return result;
    }
    const ReencodeJob& failed = jobs.at(result.failedJob);
    QList<ReencodeJob> singles;
    for (qsizetype i = 0; i < failed.inputs.size(); ++i) {
        // Each single output is named after the failed job's output with a numbered suffix. Its
        // duration is 0, which is harmless since this run has no bar.
        singles.append({{failed.inputs.at(i)},
                        QStringLiteral("%1.single-%2.ogg").arg(failed.output).arg(i + 1),
                        0});
    }
    const ReencodeResult single =
        ReencodeAll(runner, engine, singles, target, parallel, nullptr, QString(), control);
    // The single outputs only serve to find the faulty input and are deleted either way.
    for (const ReencodeJob& job : std::as_const(singles)) {
        QFile::remove(job.output);
    }
    // If every input passes on its own, the group's failure stands. Otherwise the single run's
    // result names the input, and its failedJob indexes singles, not jobs.
    return single.ok ? result : single;
}
