#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "engine/CommandRunner.h"
#include "engine/JoinOutcome.h"
#include "engine/MediaProbe.h"
#include "engine/Reencode.h"

class ProcessRunner;

// What a join is asked to do, in plain values.
struct JoinRequest {
    QStringList inputs; // in join order
    QString output;     // the result's full path; replaced only by a checked join
    QString tempFolder; // where the job's private folder goes
    QString engine;     // the ffmpeg to run
};

// What the job found out about its inputs before touching anything.
struct JoinPlanFacts {
    QList<StreamFacts> inputs; // one per input, in order
    bool reencode = false;     // the inputs differ: they are re-encoded into `target`
    ReencodeTarget target;
};

// One join, without any window: read the inputs, decide how they join, ask for consent to
// re-encode when they differ, join into a new file beside the output, check it, and put it in
// place of the output. Reports by signals and ends with one outcome.
//
// Use: Prepare() (the outcome when nothing can be done), then Run(). A caller that shows the
// inputs one by one does so in between.
class JoinJob : public QObject {
    Q_OBJECT
public:
    JoinJob(ProcessRunner& runner, JoinRequest request, QObject* parent = nullptr);
    ~JoinJob() override;

    // Reads every input's header. Answers Refused when some cannot be joined, or when they
    // must be re-encoded and consentNeeded() was not answered with Yes; nothing is touched
    // then. Empty when the join can go ahead.
    std::optional<JoinOutcome> Prepare();
    const JoinPlanFacts& Plan() const { return plan_; }

    // Joins. The progress signal counts from `baseCaption` and `baseValue` (0 to 100) on.
    JoinOutcome Run(const QString& baseCaption = QString(), double baseValue = 0);

    // Stops a running job at once; Run() then answers Cancelled.
    void Cancel();

    // The answer to consentNeeded(); asked again for every Prepare().
    void GiveConsent(bool given) { consent_ = given; }

    // For benchmarks: how long the last run's engine took.
    qint64 EngineMilliseconds() const { return engineMs_; }

signals:
    // Progress: `fraction` of the whole (0 to 1, may go a little beyond while waiting) and the
    // caption that goes with it.
    void progress(double fraction, const QString& caption);
    // The inputs differ in format; answer with GiveConsent() before returning.
    void consentNeeded(const QString& question);

private:
    ProcessRunner& runner_;
    JoinRequest request_;
    JoinPlanFacts plan_;
    bool prepared_ = false;
    bool consent_ = false;
    RunControl control_;
    qint64 engineMs_ = 0;
};
