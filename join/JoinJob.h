#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <vector>

#include "join/CommandRunner.h"
#include "join/JoinOutcome.h"
#include "join/Leftovers.h"
#include "join/MediaProbe.h"
#include "join/TargetFormat.h"

class ProcessRunner;
class ProgressDisplay;

// What a join is asked to do, in plain values.
struct JoinRequest {
    QStringList inputs; // in join order
    QString output;     // the result's full path; replaced only by a checked join
    QString engine;     // the ffmpeg that encodes when the inputs must be re-encoded; may be
                        // empty when none is installed
};

// True when `output` names a folder (one that is there, through a link too, or any name that
// ends in '/'): the joined file cannot take its place, and a join into it would fail only at
// the very end.
bool OutputNamesAFolder(const QString& output);

// What the job found out about its inputs before touching anything.
struct JoinPlanFacts {
    QList<StreamFacts> inputs; // one per input, in order
    bool reencode = false;     // the inputs differ: they are re-encoded into `target`
    TargetFormat target;
};

// What a finished join holds, for callers that show it.
struct JoinedFile {
    qint64 samples = 0; // exactly, at `rate`
    int rate = 0;
    std::vector<qint64> starts; // where each input begins, in samples
};

// One join, without any window: read every input, decide how they join, ask for consent to
// re-encode when they differ, write the result into a new file beside the output, check it,
// and put it in place of the output. Reports by signals and ends with one outcome.
//
// Inputs that were made with the same settings are joined losslessly, packet by packet; others
// are decoded exactly, converted to one format and encoded once by ffmpeg.
//
// Use: Prepare() (the outcome when nothing can be done), then Run(). A caller that shows the
// inputs one by one does so in between.
class JoinJob : public QObject {
    Q_OBJECT
public:
    // What Run() is busy with, for callers that say so.
    enum class Stage {
        Writing,   // reading the inputs and writing the new file
        Checking,  // reading the new file back
        Replacing, // putting it in place of the output
    };

    JoinJob(ProcessRunner& runner, JoinRequest request, QObject* parent = nullptr);
    ~JoinJob() override;

    // Takes the output folder for this job until it ends: one join at a time writes into a
    // folder, and a caller that asks questions and pauses before Run() claims it first, so
    // that another join cannot slip in meanwhile. Refused when another join holds it; Failed
    // when the lock cannot be had. Run() claims it when nobody did.
    std::optional<JoinOutcome> ClaimOutputFolder();

    // Reads every input. Answers Refused when the output names a folder or is one of the
    // inputs (by name or as the same file: a link counts), both before any input is read; when
    // some cannot be joined (they are named), when they
    // must be re-encoded and there is no engine (the reason says what to install), or when
    // consentNeeded() was not answered with Yes (no reason); nothing is touched then. Empty
    // when the join can go ahead. Cancelled when Cancel() came while it read.
    std::optional<JoinOutcome> Prepare();
    // Joins without these inputs (those a Prepare() refused); Prepare() again before Run().
    void LeaveOut(const QList<RefusedInput>& refused);
    const QStringList& Inputs() const { return request_.inputs; }
    const QString& Output() const { return request_.output; }
    const JoinPlanFacts& Plan() const { return plan_; }

    // Joins. While it works the progress signal shows how far it got; its caption is
    // `baseCaption`, with "Please wait.. k" behind it after about five seconds. One join at a
    // time writes into a folder: another one there is Refused.
    JoinOutcome Run(const QString& baseCaption = QString(), double baseValue = 0);

    // Stops a running job at once; Run() then answers Cancelled.
    void Cancel();
    // Asked at each step where the job can still stop, the last one just before the output is
    // replaced: true stops the job as Cancel() does. For a stop that does not come through the
    // event loop (a signal's flag). Called on the job's thread only.
    void StopWhen(std::function<bool()> requested) { stopRequested_ = std::move(requested); }

    // The answer to consentNeeded(); asked again for every Prepare().
    void GiveConsent(bool given) { consent_ = given; }

    // After a Done outcome: what was written.
    const JoinedFile& Result() const { return result_; }

signals:
    // Progress: `fraction` of the whole (0 to 1) and the caption that goes with it.
    void progress(double fraction, const QString& caption);
    // The inputs differ in format; answer with GiveConsent() before returning.
    void consentNeeded(const QString& question);
    // Run() has come to `stage`.
    void stageReached(JoinJob::Stage stage);

private:
    JoinOutcome Splice(int fd, ProgressDisplay& bar);
    JoinOutcome Reencode(int fd, ProgressDisplay& bar);
    // Reads the written file back where a stop can reach it; empty when it is right.
    QString CheckWritten(int fd, ProgressDisplay& bar, qint64 finalGranule, OggCodec codec,
                         int rate, const std::vector<qint64>& starts);
    bool Stopping();

    ProcessRunner& runner_;
    JoinRequest request_;
    JoinPlanFacts plan_;
    bool prepared_ = false;
    bool consent_ = false;
    RunControl control_;
    std::atomic<bool> cancel_{false};
    std::function<bool()> stopRequested_;
    FolderLock lock_;
    JoinedFile result_;
};
