/*
 * Runs a join from the window. It refuses with fewer than two files or a missing output folder,
 * finds ffmpeg, probes every input and asks before any re-encoding. It then makes a private folder
 * and reserves an empty file beside the output, walks the inputs updating the bar, re-encodes or
 * copies where needed, and writes the concat list. ffmpeg runs into the reserved file, JudgeResult
 * checks it, and a good result is renamed onto the output path, with the answer shown in a dialog.
 * Each risky step runs through the GuardedOperation under a number of its own. Abort() raises a
 * flag and stops the engine, and an aborted run ends silently after cleanup.
 */
#include "engine/JoinRun.h"

#include "app/AppInfo.h"
#include "app/ErrorReport.h"
#include "common/FileHelpers.h"
#include "common/ProgressDisplay.h"
#include "engine/Engine.h"
#include "engine/JoinPlan.h"
#include "engine/OutputFolder.h"
#include "engine/Reencode.h"
#include "joinlist/JoinList.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/SystemPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// How many of ffmpeg's last error lines go into the failure message.
constexpr int kErrorLinesShown = 6;

// A new empty file with a name of its own in `folder`, for ffmpeg to write into. Made with
// O_EXCL so that nothing already there (a link planted by someone else) is ever followed.
QString ReservePartialOutput(const QString& folder) {
    // As in the job: up to 100 random names, and only a clash with something already there, a
    // dangling link included, leads to another try.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name =
            QStringLiteral(".joined-%1.ogg.part")
                .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        QFile file(QDir(folder).filePath(name));
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            return file.fileName();
        }
        const QFileInfo clash(file.fileName());
        if (!clash.exists() && !clash.isSymLink()) {
            throw Failure(QStringLiteral("A new file cannot be made in %1: %2")
                              .arg(folder, file.errorString()));
        }
    }
    throw Failure(QStringLiteral("A new file cannot be made in %1.").arg(folder));
}

// Splits on runs of CR and LF, drops empty pieces, keeps the last `count` and joins them with CR;
// e.g. "a\r\n\r\nb\nc" with 2 gives "b\rc".
QString LastLines(const QString& text, int count) {
    QStringList lines =
        text.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts);
    if (lines.size() > count) {
        lines = lines.mid(lines.size() - count);
    }
    return lines.join(QLatin1Char('\r'));
}

// What a run leaves behind until it ends: its private folder (mode 0700, a name of its own)
// and the new file that becomes joined.ogg only when all went well.
struct Workspace {
    std::unique_ptr<QTemporaryDir> folder;
    QString partial;

    Workspace() = default;
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    ~Workspace() { Clean(); }

    // False when either making step failed, which then keeps all later work from running.
    bool Ready() const { return folder && !partial.isEmpty(); }
    // Clears what it removed, so the destructor's call after an explicit one does nothing.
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
    // Apostrophes, then CR and LF, are stripped so the copy's path passes NeedsCopy; each copy
    // sits in a folder numbered from 1.
    QString name = FileNamePart(QString(input).remove(QLatin1Char('\'')));
    name.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    if (name.isEmpty()) {
        name = QStringLiteral("input.ogg");
    }
    const QString folder = work.filePath(QString::number(index + 1));
    QDir().mkpath(folder);
    const QString copy = folder + QLatin1Char('/') + name;
    CopyFileChecked(input, copy);
    return copy;
}

// Why the join that ffmpeg ran into `partial` is not good, or empty when it is.
QString JudgeResult(const RunResult& result, const QString& partial,
                    const QList<StreamFacts>& facts) {
    // Checked in order and the first problem found wins: not started, crashed, non-zero exit,
    // error output, empty file, then the read-back check.
    if (!result.started) {
        return QStringLiteral("ffmpeg could not be started (%1).")
            .arg(QString::fromLocal8Bit(std::strerror(result.errorNumber)));
    }
    if (!result.normalExit) {
        return QStringLiteral("ffmpeg stopped before it had finished.");
    }
    if (result.code != 0) {
        return QStringLiteral("ffmpeg ended with exit code %1.").arg(result.code);
    }
    // ffmpeg skips an input it cannot open and still exits with 0: any error fails the join.
    if (!result.errorOutput.trimmed().isEmpty()) {
        return QStringLiteral("ffmpeg reported errors.");
    }
    // A missing file also reads as size 0.
    if (QFileInfo(partial).size() <= 0) {
        return QStringLiteral("ffmpeg wrote nothing.");
    }
    return CheckResult(partial, facts);
}

} // namespace

JoinRun::JoinRun(JoinList& list, ProgressDisplay& bar, JoinWindow& window, ErrorReport& report,
                 Platform platform, QWidget* owner)
    : list_(list), bar_(bar), window_(window), report_(report), platform_(platform), owner_(owner) {
}

// Same line format as JoinListLine: "file '<path>'" and CR LF.
QString JoinRun::ListLine(const QString& path) {
    return QStringLiteral("file '") + path + QStringLiteral("'\r\n");
}

bool JoinRun::NeedsCopy(const QString& path) {
    // An apostrophe would end the quoted path; a line break would end the line.
    return path.contains(QLatin1Char('\'')) || path.contains(QLatin1Char('\n')) ||
           path.contains(QLatin1Char('\r'));
}

void JoinRun::Message(const QString& text) {
    platform_.dialogs.message(owner_, ApplicationTitle(), text, Dialogs::Icon::None,
                              Dialogs::Buttons::Ok);
}

void JoinRun::Warn(const QString& text) {
    platform_.dialogs.message(owner_, ApplicationTitle(), text, Dialogs::Icon::Warning,
                              Dialogs::Buttons::Ok);
}

bool JoinRun::Ask(const QString& question) {
    return platform_.dialogs.message(owner_, ApplicationTitle(), question, Dialogs::Icon::None,
                                     Dialogs::Buttons::YesNo) == Dialogs::Answer::Yes;
}

// `control_` points at Run()'s local control only while Run() is active, so outside a run only the
// flag is set.
void JoinRun::Abort() {
    aborted_ = true;
    if (control_ != nullptr) {
        control_->Abort();
    }
}

void JoinRun::Run() {
    // Events handled inside the run can deliver another start; this makes that second call return
    // without doing anything.
    if (running_) {
        return;
    }
    running_ = true;
    aborted_ = false;
    RunControl control;
    // The scope guard clears this pointer before `control` goes out of scope, so Abort() never
    // reaches a dead object.
    control_ = &control;
    const auto finally = qScopeGuard([this] {
        control_ = nullptr;
        running_ = false;
    });
    GuardedOperation op(report_, FormLocation(QStringLiteral("PushButton2_Click")));

    const int n = list_.Count();
    if (n == 0) {
        Message(QStringLiteral("No files added."));
        return;
    }
    if (n == 1) {
        Message(QStringLiteral("Must be at least 2 files to join."));
        return;
    }
    // Anything other than true counts as a missing folder.
    if (FolderExists(window_.OutputFolder()) != true) {
        Message(QStringLiteral("Folder does not exist. Please select another folder."));
        return;
    }

    // Each early return after this switches the busy display off again.
    window_.ShowBusy(true);
    const QString engine = FindEngine();
    if (engine.isEmpty()) {
        window_.ShowBusy(false);
        Warn(kNoEngineMessage);
        return;
    }

    // Read every input's header first: nothing is touched unless all of them can be joined.
    const QStringList inputs = list_.Texts();
    QList<StreamFacts> facts;
    op.Step(100, [&] { facts = ProbeAll(inputs); });
    // With two or more inputs, a size mismatch means the probe step did not finish; the run then
    // stops without a further message.
    if (facts.size() != inputs.size()) {
        window_.ShowBusy(false);
        return;
    }
    if (const QString bad = BadEntriesMessage(inputs, facts); !bad.isEmpty()) {
        window_.ShowBusy(false);
        Warn(bad);
        return;
    }
    const bool reencode = !AllJoinAsTheyAre(facts);
    const ReencodeTarget target = ChooseTarget(facts);
    if (reencode) {
        // Busy is off while the question is shown, and back on only after a Yes.
        window_.ShowBusy(false);
        if (!Ask(ReencodeQuestion(inputs, facts, target))) {
            return;
        }
        window_.ShowBusy(true);
    }

    const QString outputPath = JoinedOutputPath(window_.OutputFolder());
    Workspace work;
    QString failure;
    op.Step(102, [&] {
        work.folder = std::make_unique<QTemporaryDir>(platform_.paths.tempFolder() +
                                                      QStringLiteral("/quorvane-XXXXXX"));
        if (!work.folder->isValid()) {
            const QString reason = work.folder->errorString();
            // Reset before throwing, so Ready() turns false.
            work.folder.reset();
            throw Failure(QStringLiteral("A private folder cannot be made in %1: %2")
                              .arg(platform_.paths.tempFolder(), reason));
        }
    });
    // Beside the output, so the final rename stays on one filesystem.
    op.Step(104, [&] { work.partial = ReservePartialOutput(QFileInfo(outputPath).path()); });
    const bool ready = work.Ready();
    if (!ready) {
        failure = QStringLiteral("The files needed for the join could not be made.");
    }

    // One line per input in the list file: the input itself, a copy of it where its path
    // cannot stand in the list as it is, or its re-encoded version.
    QStringList joined;
    // When the workspace is not ready, m is 0 and the loop is skipped.
    const qsizetype m = ready ? inputs.size() : 0;
    for (qsizetype i = 0; i < m && !aborted_; ++i) {
        const QString& input = inputs.at(i);
        QString used = input;
        op.Step(106, [&] {
            if (!reencode && NeedsCopy(input)) { // re-encoded inputs are never in a list file
                used = CopyForList(input, i, *work.folder);
            }
        });
        op.Step(108, [&] {
            // Input i+1 of m sets the bar; with m = 4 it reads 25, 50, 75 and 100.
            bar_.SetValue(static_cast<double>(i + 1) / static_cast<double>(m) * 100.0);
        });
        op.Step(110, [&] { bar_.SetCaption(QStringLiteral("Processing: ") + FileNamePart(used)); });
        // Lets Abort() and repaints through between inputs; the loop condition then sees
        // `aborted_`.
        QCoreApplication::processEvents();
        if (!reencode) {
            joined.append(used);
        }
        // Waits through the platform clock after each input.
        platform_.clock.pause(1.0);
    }

    RunResult result;
    QElapsedTimer engineClock;
    engineClock.start();
    if (ready && reencode && !aborted_) {
        ReencodeResult encoded;
        op.Step(112, [&] {
            QList<double> durations;
            for (const StreamFacts& f : std::as_const(facts)) {
                durations.append(f.duration);
            }
            const int workers = std::max(1, QThread::idealThreadCount());
            const QString folder = work.folder->filePath(QStringLiteral("reencoded"));
            QDir().mkpath(folder);
            const QList<ReencodeJob> jobs = PlanJobs(inputs, durations, folder, workers);
            for (const ReencodeJob& job : std::as_const(jobs)) {
                joined.append(job.output);
            }
            encoded = ReencodeAndExplain(platform_.processes, engine, jobs, target, workers, &bar_,
                                         bar_.Caption(), &control);
        });
        // The re-encode's error output is moved into `result` so its last lines are added to the
        // message below.
        if (!encoded.ok) {
            failure = encoded.failure;
            result.errorOutput = encoded.errorOutput;
        }
    }
    if (ready && failure.isEmpty() && !aborted_) {
        const QString listPath = work.folder->filePath(QStringLiteral("joinlist.txt"));
        QString listText;
        for (const QString& path : std::as_const(joined)) {
            listText += ListLine(path);
        }
        // Drops the CR LF after the last line.
        listText.chop(2);
        // `written` is what Step reports for the write; the engine runs only when it is true.
        const bool written = op.Step(114, [&] { WriteTextFile(listText, listPath); });
        QCoreApplication::processEvents();
        if (written) {
            lastArguments_ =
                JoinArguments(listPath, work.partial,
                              reencode ? facts.constFirst().tags : QMap<QString, QString>());
            // Captured before the run, so the engine's progress counts on from here.
            const QString baseCaption = bar_.Caption();
            const int baseValue = static_cast<int>(bar_.Value());
            const int items = static_cast<int>(inputs.size());
            op.Step(116, [&] {
                result = RunAndWait(platform_.processes, engine, lastArguments_, 0, &bar_,
                                    baseCaption, baseValue, items, &control);
            });
        } else {
            failure = QStringLiteral("The list of files for ffmpeg could not be written.");
        }
    }
    // Measured from before any re-encoding, so both stages are included.
    engineMs_ = engineClock.elapsed();

    // Judged only when nothing failed earlier; an abort skips judging and the rename.
    if (failure.isEmpty() && !aborted_) {
        failure = JudgeResult(result, work.partial, facts);
        if (failure.isEmpty()) {
            if (std::rename(QFile::encodeName(work.partial).constData(),
                            QFile::encodeName(outputPath).constData()) == 0) {
                // Clearing it keeps Clean() from deleting the new output.
                work.partial.clear(); // it is joined.ogg now
            } else {
                failure = QStringLiteral("%1 could not be replaced: %2")
                              .arg(outputPath, QString::fromLocal8Bit(std::strerror(errno)));
            }
        }
    }
    // ffmpeg's last lines are added to any failure that has error output, whatever step failed.
    if (failure.isEmpty() == false && !result.errorOutput.trimmed().isEmpty()) {
        failure +=
            QStringLiteral("\r\rffmpeg said:\r") + LastLines(result.errorOutput, kErrorLinesShown);
    }

    // Cleaned before any dialog, so the temporary files are gone while the message waits.
    work.Clean();
    window_.ShowBusy(false);
    // An aborted run shows nothing and leaves the bar as it is.
    if (aborted_) {
        return;
    }
    op.Step(118, [&] {
        bar_.SetValue(0);
        bar_.SetCaption(QStringLiteral("Progress Bar"));
    });
    if (failure.isEmpty()) {
        Message(QStringLiteral("Done."));
    } else {
        Warn(QStringLiteral("The files could not be joined; an earlier joined.ogg is left as it "
                            "was.\r\r") +
             failure);
    }
}
