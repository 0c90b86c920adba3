/*
 * Runs one join without a window, in two steps. Prepare() probes every input, refuses when some
 * cannot be read, and decides whether they must be re-encoded. If they must, it asks for consent
 * through a signal. Run() makes a private temporary folder and reserves an empty file beside the
 * output, then writes an ffmpeg concat list of the inputs (copies or re-encoded versions where
 * needed) and runs ffmpeg into that file. A checked result is then renamed over the output. A
 * Workspace removes the folder and the reserved file on every way out, and a ProgressRelay turns
 * the engine's progress into the job's progress signal.
 */
#include "engine/JoinJob.h"

#include "common/Failure.h"
#include "common/FileHelpers.h"
#include "common/ProgressDisplay.h"
#include "engine/JoinPlan.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// A new empty file with a name of its own in `folder`, for ffmpeg to write into. Made with
// O_EXCL so that nothing already there (a link planted by someone else) is ever followed.
QString ReservePartialOutput(const QString& folder) {
    // Up to 100 random names are tried; only a clash with something already at that name draws a
    // new one.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A 32-bit random number written as 8 zero-padded hex digits, e.g. 0x1a2b gives
        // ".joined-00001a2b.ogg.part".
        const QString name =
            QStringLiteral(".joined-%1.ogg.part")
                .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        QFile file(QDir(folder).filePath(name));
        // NewOnly fails when the path exists; on success the empty file is closed when `file` goes
        // out of scope and stays on disk.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            return file.fileName();
        }
        const QFileInfo clash(file.fileName());
        // exists() follows links, so a dangling link reads as absent; isSymLink() still counts it
        // as a clash. Anything else is a real error and ends the search at once.
        if (!clash.exists() && !clash.isSymLink()) {
            throw Failure(QStringLiteral("A new file cannot be made in %1: %2")
                              .arg(folder, file.errorString()));
        }
    }
    // Reached only after 100 clashes in a row.
    throw Failure(QStringLiteral("A new file cannot be made in %1.").arg(folder));
}

// What a run leaves behind until it ends: its private folder (mode 0700, a name of its own)
// and the new file that becomes the output only when all went well.
struct Workspace {
    // Null until a folder is made; `partial` stays empty until a file is reserved, and Clean()
    // skips whichever is not set.
    std::unique_ptr<QTemporaryDir> folder;
    QString partial;

    Workspace() = default;
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    // Each early return from Run() passes through here, so neither the folder nor an unfinished
    // file outlives the run.
    ~Workspace() { Clean(); }

    // Clears what it removed, so a second call does nothing.
    void Clean() {
        if (!partial.isEmpty()) {
            QFile::remove(partial);
            partial.clear();
        }
        if (folder) {
            folder->remove();
            folder.reset();
        }
    }
};

// A copy of `input` inside the private folder, for a path that cannot stand in the list file.
// Each copy gets a folder of its own, so that names equal without apostrophes never share one.
QString CopyForList(const QString& input, qsizetype index, const QTemporaryDir& work) {
    // Apostrophes are taken out of the whole path before the name part is taken, then CR and LF;
    // e.g. "Rock 'n' Roll.ogg" becomes "Rock n Roll.ogg". These are exactly the characters
    // JoinListNeedsCopy objects to.
    QString name = FileNamePart(QString(input).remove(QLatin1Char('\'')));
    name.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    // A name made only of removed characters falls back to input.ogg.
    if (name.isEmpty()) {
        name = QStringLiteral("input.ogg");
    }
    // Folders are numbered from 1: the first input goes to "1/", the third to "3/".
    const QString folder = work.filePath(QString::number(index + 1));
    QDir().mkpath(folder);
    QString copy = folder + QLatin1Char('/') + name;
    CopyFileChecked(input, copy);
    // The copy is confirmed as a regular file before its path goes into the list.
    if (!QFileInfo(copy).isFile()) {
        throw Failure(QStringLiteral("%1 could not be copied for ffmpeg.").arg(input));
    }
    return copy;
}

// The bar as the engine's wait sees it: what it sets goes out as the job's progress.
class ProgressRelay : public ProgressDisplay {
public:
    // `value` is on a 0 to 100 scale; Emit() divides it, so 45 goes out as 0.45.
    ProgressRelay(JoinJob& job, QString caption, double value)
        : job_(job), caption_(std::move(caption)), value_(value) {}
    QString Caption() const override { return caption_; }
    void SetCaption(const QString& caption) override {
        caption_ = caption;
        Emit();
    }
    double Value() const override { return value_; }
    void SetValue(double value) override {
        value_ = value;
        Emit();
    }

private:
    // Every change sends the caption and the value together.
    void Emit() { emit job_.progress(value_ / 100.0, caption_); }
    JoinJob& job_;
    QString caption_;
    double value_;
};

} // namespace

// The runner is held by reference and must outlive the job.
JoinJob::JoinJob(ProcessRunner& runner, JoinRequest request, QObject* parent)
    : QObject(parent), runner_(runner), request_(std::move(request)) {}

JoinJob::~JoinJob() = default;

// Only raises the flag in `control_`. Run() checks it before starting and after re-encoding, and
// the engine waits it is handed to see it as well.
void JoinJob::Cancel() {
    control_.Abort();
}

std::optional<JoinOutcome> JoinJob::Prepare() {
    // Reset so a repeated Prepare() starts from nothing.
    plan_ = JoinPlanFacts{};
    plan_.inputs = ProbeAll(request_.inputs);
    QList<RefusedInput> bad;
    for (qsizetype i = 0; i < plan_.inputs.size(); ++i) {
        if (!plan_.inputs.at(i).ok) {
            // Index `i` matches the request's input because ProbeAll gives one result per input,
            // in order.
            bad.append({request_.inputs.at(i), plan_.inputs.at(i).problem});
        }
    }
    if (!bad.isEmpty()) {
        return JoinOutcome::Refused(QStringLiteral("Some files cannot be joined."), bad);
    }
    // Re-encoding is needed as soon as any input's joinKey differs from the first one's.
    plan_.reencode = !AllJoinAsTheyAre(plan_.inputs);
    plan_.target = ChooseTarget(plan_.inputs);
    if (plan_.reencode) {
        // Reset before asking. The slot has to call GiveConsent(true) before the emit returns; an
        // unanswered or later answer leaves this false and the join is refused.
        consent_ = false;
        emit consentNeeded(ReencodeQuestion(request_.inputs, plan_.inputs, plan_.target));
        if (!consent_) {
            return JoinOutcome::Refused(
                QStringLiteral("The files differ in format and re-encoding was not allowed."));
        }
    }
    // Set only on the way ahead. A refusal leaves it false, so Run() calls Prepare() again.
    prepared_ = true;
    return std::nullopt;
}

JoinOutcome JoinJob::Run(const QString& baseCaption, double baseValue) {
    if (!prepared_) {
        // Run() prepares on its own when the caller skipped Prepare().
        if (std::optional<JoinOutcome> refused = Prepare()) {
            return *refused;
        }
    }
    if (control_.Aborted()) {
        return JoinOutcome::Cancelled();
    }
    const QStringList& inputs = request_.inputs;
    const QList<StreamFacts>& facts = plan_.inputs;
    // Declared before the first return that follows, so its destructor cleans up after every
    // outcome below.
    Workspace work;
    work.folder =
        std::make_unique<QTemporaryDir>(request_.tempFolder + QStringLiteral("/quorvane-XXXXXX"));
    if (!work.folder->isValid()) {
        return JoinOutcome::Failed(QStringLiteral("A private folder cannot be made in %1: %2")
                                       .arg(request_.tempFolder, work.folder->errorString()));
    }
    try {
        // Reserved in the output's own folder, so the final rename stays on one filesystem.
        work.partial = ReservePartialOutput(QFileInfo(request_.output).path());
    } catch (const Failure& failure) {
        return JoinOutcome::Failed(failure.description());
    }

    ProgressRelay bar(*this, baseCaption, baseValue);
    QElapsedTimer engineClock;
    engineClock.start();
    // Filled in join order with the paths that go into the list file.
    QStringList joined; // one list line each
    if (plan_.reencode) {
        QList<double> durations;
        for (const StreamFacts& f : facts) {
            durations.append(f.duration);
        }
        // At least one worker, whatever idealThreadCount() answers.
        const int workers = std::max(1, QThread::idealThreadCount());
        const QString folder = work.folder->filePath(QStringLiteral("reencoded"));
        QDir().mkpath(folder);
        // The list follows the order of the planned jobs' outputs.
        const QList<ReencodeJob> jobs = PlanJobs(inputs, durations, folder, workers);
        for (const ReencodeJob& job : jobs) {
            joined.append(job.output);
        }
        const ReencodeResult encoded = ReencodeAndExplain(
            runner_, request_.engine, jobs, plan_.target, workers, &bar, bar.Caption(), &control_);
        // Checked before `ok`, so a cancelled re-encode is reported as Cancelled, not as a
        // failure.
        if (control_.Aborted()) {
            return JoinOutcome::Cancelled();
        }
        if (!encoded.ok) {
            return JoinOutcome::Failed(encoded.failure, LastLines(encoded.errorOutput, 6));
        }
    } else {
        for (qsizetype i = 0; i < inputs.size(); ++i) {
            try {
                // A path goes in as it is unless it holds an apostrophe or a line break.
                joined.append(JoinListNeedsCopy(inputs.at(i))
                                  ? CopyForList(inputs.at(i), i, *work.folder)
                                  : inputs.at(i));
            } catch (const Failure& failure) {
                return JoinOutcome::Failed(failure.description());
            }
        }
    }

    const QString listPath = work.folder->filePath(QStringLiteral("joinlist.txt"));
    QString listText;
    for (const QString& path : std::as_const(joined)) {
        listText += JoinListLine(path);
    }
    // Drops the CR LF after the last line; two inputs give "file 'a'\r\nfile 'b'".
    listText.chop(2);
    try {
        WriteTextFile(listText, listPath);
    } catch (const Failure& failure) {
        return JoinOutcome::Failed(
            QStringLiteral("The list of files for ffmpeg could not be written: %1")
                .arg(failure.description()));
    }
    const QStringList arguments =
        JoinArguments(listPath, work.partial,
                      plan_.reencode ? facts.constFirst().tags : QMap<QString, QString>());
    const RunResult result =
        RunAndWait(runner_, request_.engine, arguments, &bar, bar.Caption(),
                   static_cast<int>(bar.Value()), static_cast<int>(inputs.size()), &control_);
    // The clock started before any re-encoding, so this covers the re-encode as well as the join.
    engineMs_ = engineClock.elapsed();

    JoinOutcome outcome = JudgeEngineRun(result, control_.Aborted(), [&] {
        // A missing file also reads as size 0 here.
        if (QFileInfo(work.partial).size() <= 0) {
            return QStringLiteral("ffmpeg wrote nothing.");
        }
        return CheckResult(work.partial, facts);
    });
    if (outcome.IsDone()) {
        // On failure `partial` is still set, so the Workspace removes it and the earlier output
        // stays as it was; errno is read straight after the call.
        if (std::rename(QFile::encodeName(work.partial).constData(),
                        QFile::encodeName(request_.output).constData()) == 0) {
            // Clearing it keeps the destructor from deleting the new output.
            work.partial.clear(); // it is the output now
        } else {
            outcome = JoinOutcome::Failed(
                QStringLiteral("%1 could not be replaced: %2")
                    .arg(request_.output, QString::fromLocal8Bit(std::strerror(errno))));
        }
    }
    return outcome;
}
