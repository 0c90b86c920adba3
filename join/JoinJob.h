#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "join/CommandRunner.h"
#include "join/JoinOutcome.h"
#include "join/Leftovers.h"
#include "join/MediaProbe.h"
#include "join/TargetFormat.h"

class ProcessRunner;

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
// and put it in place of the output.
//
// Inputs that were made with the same settings are joined losslessly, packet by packet; others
// are decoded exactly, converted to one format and encoded once by ffmpeg.
//
// The job never waits for anything on its caller's thread and never spins the event loop: the
// reading, writing and checking run on a worker thread, the encoder is watched by its signals,
// and the job reports by signals (progress, stage, prepared, finished). Use: Prepare() (the
// refusal when nothing can be done), then Start(). A caller that shows the inputs one by one
// does so in between; one that does not can Start() at once. No signal comes from inside a
// call: each is sent from the event loop.
class JoinJob : public QObject {
    Q_OBJECT
public:
    // What the job is busy with, for callers that say so.
    enum class Stage {
        Writing,   // reading the inputs and writing the new file
        Checking,  // reading the new file back
        Replacing, // putting it in place of the output
    };

    JoinJob(ProcessRunner& runner, JoinRequest request, QObject* parent = nullptr);
    // A job still at work is stopped and cleans up first (its `finished` is not sent then).
    ~JoinJob() override;

    // Takes the output folder for this job until it ends: one join at a time writes into a
    // folder, and a caller that asks questions and pauses before Start() claims it first, so
    // that another join cannot slip in meanwhile. Refused when another join holds it; Failed
    // when the lock cannot be had. Start() claims it when nobody did.
    std::optional<JoinOutcome> ClaimOutputFolder();
    // Lets another join write into the folder again; for a caller whose run is over while the
    // job lives on. A job at work keeps it.
    void ReleaseOutputFolder();

    // Reads every input, then sends `prepared`. Refusal() says then why the join cannot go
    // ahead: Refused when the output names a folder or is one of the inputs (by name or as the
    // same file: a link counts), both before any input is read; when some inputs cannot be
    // joined (they are named), when they must be re-encoded and there is no engine (the
    // reason says what to install), or when consentNeeded() was not answered with Yes (no
    // reason); Cancelled when Cancel() came while it read. Nothing is touched by any of these.
    void Prepare();
    const std::optional<JoinOutcome>& Refusal() const { return refusal_; }
    // Joins without these inputs (those a Prepare() refused); Prepare() again before Start().
    void LeaveOut(const QList<RefusedInput>& refused);
    const QStringList& Inputs() const { return request_.inputs; }
    const QString& Output() const { return request_.output; }
    const JoinPlanFacts& Plan() const { return plan_; }

    // Joins (preparing first when Prepare() has not been done) and sends `finished` with the
    // outcome. One join at a time writes into a folder: another one there is Refused.
    void Start();
    // True from Prepare() or Start() until `prepared` or `finished`.
    bool Busy() const { return mode_ != Mode::Idle; }

    // Stops the job at once: a join cleans up (an earlier output is left as it was) and sends
    // `finished` with Cancelled before this returns, unless the output was already replaced;
    // a Prepare() sends `prepared` with a Cancelled refusal.
    void Cancel();
    // Asked at each step where the job can still stop, the last one just before the output is
    // replaced: true stops the job as Cancel() does. For a stop that does not come through the
    // event loop (a signal's flag). Called on the caller's thread only.
    void StopWhen(std::function<bool()> requested) { stopRequested_ = std::move(requested); }

    // The answer to consentNeeded(); asked again for every Prepare().
    void GiveConsent(bool given) { consent_ = given; }

    // After a Done outcome: what was written.
    const JoinedFile& Result() const { return result_; }
    // The outcome sent with the last `finished`.
    const std::optional<JoinOutcome>& Outcome() const { return outcome_; }

signals:
    // How far the job has come, from 0 to 1, about ten times a second while it works.
    void progress(double fraction);
    // The inputs differ in format (Plan() says how); answer with GiveConsent() before
    // returning.
    void consentNeeded();
    // The job has come to `stage`.
    void stageReached(JoinJob::Stage stage);
    // Prepare() has read every input; Refusal() says whether the join can go ahead.
    void prepared();
    // The job has ended: the outcome, also kept in Outcome().
    void finished(const JoinOutcome& outcome);

private:
    struct Work;

    // Runs `work` on the worker thread; `then` runs on this object's thread afterwards, unless
    // the job has ended meanwhile.
    void Aside(std::function<void()> work, std::function<void()> then);
    // Runs `step` from the event loop: no signal is ever sent from inside Prepare() or Start().
    void Later(std::function<void()> step);
    void JoinWorker();
    void Probe(std::function<void()> then);
    std::optional<JoinOutcome> Judge();
    void Begin();
    void StartSplice();
    void SpliceWritten();
    void StartReencode();
    // The decoded inputs have been measured: the encoder starts.
    void Measured(int links);
    void EncoderEnded(const RunResult& run);
    // Reads the written file back, then replaces the output when it is right.
    void CheckThenReplace(qint64 finalGranule, OggCodec codec, int rate, std::vector<qint64> starts,
                          JoinedFile joined);
    void Replace();
    void Finish(const JoinOutcome& outcome);
    // True when the job has been stopped (asking StopWhen's predicate too).
    bool Stopping();
    // Reports `fraction()` as progress while it is set.
    void Report(std::function<double()> fraction);

    ProcessRunner& runner_;
    JoinRequest request_;
    JoinPlanFacts plan_;
    std::optional<JoinOutcome> refusal_;
    std::optional<JoinOutcome> outcome_;
    bool prepared_ = false;
    bool consent_ = false;
    enum class Mode { Idle, Preparing, Joining };
    Mode mode_ = Mode::Idle;
    std::atomic<bool> cancel_{false};
    std::function<bool()> stopRequested_;
    FolderLock lock_;
    JoinedFile result_;
    std::unique_ptr<Work> work_; // what one Start() holds while it runs
    QTimer* ticker_;
    std::function<double()> fraction_;
    std::thread worker_;
};
