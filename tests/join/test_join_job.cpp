// The join job without any window: how an engine run is judged, and whole jobs against
// recorded ffmpeg runs.

#include "JobRun.h"
#include "Ogg.h"
#include "ReplayRunner.h"
#include "TestEnv.h"
#include "join/CommandRunner.h"
#include "join/JoinJob.h"
#include "join/JoinOutcome.h"
#include "join/JoinPlan.h"
#include "ogg/OggScan.h"
#include "platform/QtProcessRunner.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>

// Registering Kind as a metatype is what lets it serve as a QTest data column and a QFETCH type in
// both data-driven tests below.
Q_DECLARE_METATYPE(JoinOutcome::Kind)

namespace {

// Two tones made alike, a mono one that differs, and a real re-encode of the three recorded
// from ffmpeg, to play back with faults added.
struct Corpus {
    // The files in this folder live until the program exits, because Shared() keeps the Corpus in
    // a function-local static.
    QTemporaryDir dir;
    QStringList alike;
    QStringList mixed;
    Recording encoder;

    // Makes the inputs, then runs one real join of the mixed inputs through a RecordingRunner to
    // capture the single ffmpeg run. If that join does not end Done with exactly one recorded run,
    // encoder stays default-built, and jobAgainstRecordedRuns_data stops on its empty outputData
    // check.
    Corpus() {
        alike = {dir.filePath("a.ogg"), dir.filePath("b.ogg")};
        MakeTone(alike[0], 1.0, 440);
        MakeTone(alike[1], 1.0, 660);
        const QString mono = dir.filePath("mono.ogg");
        RunTool("ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                           "sine=frequency=300:duration=0.5", "-c:a", "libvorbis", mono});
        // The mono file differs in format from the tones, so this list makes the job start ffmpeg
        // and ask for consent; the alike pair alone is copied with no process at all.
        mixed = {alike[0], mono, alike[1]};
        RecordingRunner recorder;
        // Only the recording is kept; the joined file goes away with this folder at the end of the
        // constructor.
        QTemporaryDir out;
        JoinJob job(recorder, {mixed, out.filePath("joined.ogg"), "ffmpeg"});
        // Consent is given at once, because a job over differing inputs asks before it re-encodes
        // and would otherwise stop there.
        QObject::connect(&job, &JoinJob::consentNeeded, [&job] { job.GiveConsent(true); });
        if (RunToEnd(job).IsDone() && recorder.recorded.size() == 1) {
            encoder = recorder.recorded.front();
        }
    }
};

// Built on the first call and then shared by every test, so ffmpeg makes the tones and the
// recorded re-encode only once per run.
Corpus& Shared() {
    static Corpus corpus;
    return corpus;
}

} // namespace

// Runs the join job headless, against faked run results or a ReplayRunner that plays back recorded
// ffmpeg runs; one slot also starts a real ffmpeg to make a file.
class JoinJobTest : public QObject {
    Q_OBJECT
private slots:
    void judgesEveryEngineRunOneWay_data();
    void judgesEveryEngineRunOneWay();
    void jobAgainstRecordedRuns_data();
    void jobAgainstRecordedRuns();
    void copyJoinsStartNoProcess();
    void cancelStopsTheEngineAndLeavesNothing();
    void refusesInputsThatCannotBeJoined();
    void refusesAnOutputThatIsAFolder();
    void differingFormatsNeedConsent();
};

// Each row sets the RunResult fields and the cancel flag, then gives the expected kind and a text
// the reason must contain; an empty reason matches any reason.
void JoinJobTest::judgesEveryEngineRunOneWay_data() {
    QTest::addColumn<bool>("started");
    QTest::addColumn<bool>("normalExit");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("errorOutput");
    QTest::addColumn<QString>("outputProblem");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<JoinOutcome::Kind>("kind");
    QTest::addColumn<QString>("reason");
    // The stderr of a recorded ffmpeg run that skipped an input, used where a run ends with 0 but
    // still complained.
    const QString missing = RecordedText("ffmpeg-missing-input.txt");
    using K = JoinOutcome::Kind;
    QTest::newRow("clean") << true << true << 0 << ""
                           << "" << false << K::Done << "";
    QTest::newRow("not started") << false << false << 0 << ""
                                 << "" << false << K::Failed << "could not be started";
    QTest::newRow("killed") << true << false << 0 << ""
                            << "" << false << K::Failed << "stopped before it had finished";
    QTest::newRow("exit code") << true << true << 1 << ""
                               << "" << false << K::Failed << "exit code 1";
    // ffmpeg skips an input it cannot open and still ends with 0 (recorded).
    QTest::newRow("errors with exit code 0")
        << true << true << 0 << missing << "" << false << K::Failed << "reported errors";
    QTest::newRow("output check fails") << true << true << 0 << ""
                                        << "lasts 1.00 s" << false << K::Failed << "lasts 1.00 s";
    // Not a normal exit, yet the cancel flag wins: the outcome is Cancelled, not the "stopped
    // before it had finished" of the killed row.
    QTest::newRow("cancelled") << true << false << 0 << ""
                               << "" << true << K::Cancelled << "";
}

void JoinJobTest::judgesEveryEngineRunOneWay() {
    QFETCH(bool, started);
    QFETCH(bool, normalExit);
    QFETCH(int, code);
    QFETCH(QString, errorOutput);
    QFETCH(QString, outputProblem);
    QFETCH(bool, cancelled);
    QFETCH(JoinOutcome::Kind, kind);
    QFETCH(QString, reason);
    RunResult run;
    run.started = started;
    run.normalExit = normalExit;
    run.code = code;
    // An errno is set only when the program did not start, as a missing executable would give.
    run.errorNumber = started ? 0 : ENOENT;
    run.errorOutput = errorOutput;
    bool checked = false;
    // The lambda stands for the check of the written file; checked records whether JudgeEngineRun
    // got as far as calling it.
    const JoinOutcome outcome = JudgeEngineRun(run, cancelled, [&] {
        checked = true;
        return outputProblem;
    });
    QCOMPARE(outcome.kind, kind);
    QVERIFY2(outcome.reason.contains(reason), qPrintable(outcome.reason));
    // The output is looked at only after a clean run.
    QCOMPARE(checked, started && normalExit && code == 0 && errorOutput.isEmpty() && !cancelled);
    // Complaints on stderr must reach engineLog; the row that has them uses the recorded ffmpeg
    // text, which this line expects to find there.
    if (!errorOutput.isEmpty()) {
        QVERIFY2(outcome.engineLog.join('\n').contains("Impossible to open"),
                 qPrintable(outcome.engineLog.join('\n')));
    }
}

void JoinJobTest::jobAgainstRecordedRuns_data() {
    QTest::addColumn<Recording>("recording");
    QTest::addColumn<JoinOutcome::Kind>("kind");
    QTest::addColumn<QString>("reason");
    // The QVERIFY2 here aborts the whole data function, so no row runs when the Corpus failed to
    // record the re-encode.
    const Recording& good = Shared().encoder;
    QVERIFY2(!good.outputData.isEmpty(), "the real re-encode was not recorded");
    using K = JoinOutcome::Kind;
    QTest::newRow("clean re-encode") << good << K::Done << "";

    Recording errors = good; // the whole result, but ffmpeg complained on the way
    errors.errorOutput = RecordedText("ffmpeg-missing-input.txt");
    QTest::newRow("error output with exit code 0") << errors << K::Failed << "reported errors";

    Recording short_ = good; // no complaint, but the end of the audio is missing
    // Chopping a third of the bytes, for example 30000 of 90000, leaves a file whose audio stops
    // early; the job's read-back must catch it.
    short_.outputData.chop(good.outputData.size() / 3);
    QTest::newRow("result too short") << short_ << K::Failed << "could not be written";

    Recording nothing = good;
    nothing.outputData.clear();
    QTest::newRow("wrote nothing") << nothing << K::Failed << "could not be written";

    Recording code = good;
    code.exitCode = 1;
    code.errorOutput = "Invalid data found when processing input\n";
    QTest::newRow("exit code") << code << K::Failed << "exit code 1";

    // A default recording with only the signal flag set: no output and no exit code matter once
    // the process was killed.
    Recording killed;
    killed.killedBySignal = true;
    QTest::newRow("killed") << killed << K::Failed << "stopped before";

    // ENOENT as the start error is what a program that cannot be found yields.
    Recording missing;
    missing.startError = ENOENT;
    QTest::newRow("cannot start") << missing << K::Failed << "could not be started";
}

void JoinJobTest::jobAgainstRecordedRuns() {
    QFETCH(Recording, recording);
    QFETCH(JoinOutcome::Kind, kind);
    QFETCH(QString, reason);
    Corpus& c = Shared();
    QTemporaryDir out;
    const QString output = out.filePath("joined.ogg");
    // A file already at the output lets every failing row prove that it is left byte for byte, and
    // the Done row that it is replaced.
    WriteFile(output, "an earlier result");
    ReplayRunner runner;
    runner.recordings.push_back(recording);
    JoinJob job(runner, {c.mixed, output, "ffmpeg"});
    connect(&job, &JoinJob::consentNeeded, [&job] { job.GiveConsent(true); });
    QList<double> fractions;
    connect(&job, &JoinJob::progress, [&](double f) { fractions.append(f); });

    // Preparation must not refuse these inputs; PrepareToEnd gives a value only for a refusal, and
    // consent is given by the lambda above.
    QVERIFY(!PrepareToEnd(job));
    const JoinOutcome outcome = RunToEnd(job);

    QCOMPARE(outcome.kind, kind);
    QVERIFY2(outcome.reason.contains(reason), qPrintable(outcome.reason));
    // Exactly one process, and it is ffmpeg, whether the run succeeds or not.
    QCOMPARE(runner.started.size(), 1);
    QCOMPARE(runner.started[0].constFirst(), QString("ffmpeg"));
    // Only the output's own name is left: no partial file stays behind in any row.
    QCOMPARE(FilesBelow(out.path()), QStringList{"joined.ogg"});
    if (kind == JoinOutcome::Kind::Done) {
        // 1 s + 0.5 s + 1 s at 44.1 kHz, to the sample, with a chapter per input.
        const OggFileScan joined = ScanOggFile(output);
        QVERIFY(joined.ok);
        // 44100 + 22050 + 44100 = 110250 samples, so the re-encode lost or added none.
        QCOMPARE(joined.links.front().length, qint64(110250));
        // Each input starts where the previous ones end: 0, then 44100, then 44100 + 22050 =
        // 66150.
        QCOMPARE(job.Result().starts, (std::vector<qint64>{0, 44100, 66150}));
        // The second chapter starts at 44100 samples at 44100 Hz, which is one second.
        QVERIFY(joined.links.front().comments.fields.contains("CHAPTER002=00:00:01.000"));
        QVERIFY(!fractions.isEmpty());
    } else {
        QCOMPARE(Bytes(output), QByteArray("an earlier result"));
    }
}

// Alike inputs are joined by copying, so the runner must see no start at all, and the written
// length must equal the samples the job reports.
void JoinJobTest::copyJoinsStartNoProcess() {
    Corpus& c = Shared();
    QTemporaryDir out;
    ReplayRunner runner;
    JoinJob job(runner, {c.alike, out.filePath("joined.ogg"), "ffmpeg"});
    const JoinOutcome outcome = RunToEnd(job);
    QVERIFY2(outcome.IsDone(), qPrintable(outcome.reason));
    QVERIFY(runner.started.isEmpty());
    QCOMPARE(ScanOggFile(out.filePath("joined.ogg")).links.front().length, job.Result().samples);
}

void JoinJobTest::cancelStopsTheEngineAndLeavesNothing() {
    Corpus& c = Shared();
    QTemporaryDir out;
    ReplayRunner runner;
    Recording hangs;
    // This recording never finishes, so only Cancel can end the job.
    hangs.neverEnds = true;
    runner.recordings.push_back(hangs);
    JoinJob job(runner, {c.mixed, out.filePath("joined.ogg"), "ffmpeg"});
    connect(&job, &JoinJob::consentNeeded, [&job] { job.GiveConsent(true); });
    // The Cancel fires from the event loop that RunToEnd spins, 100 ms after it starts, by which
    // time the engine has been started.
    QTimer::singleShot(100, &job, &JoinJob::Cancel);
    const JoinOutcome outcome = RunToEnd(job);
    QCOMPARE(outcome.kind, JoinOutcome::Kind::Cancelled);
    QCOMPARE(runner.started.size(), 1);
    // A cancelled run removes its partial file, and with no earlier output the folder ends empty.
    QCOMPARE(FilesBelow(out.path()), QStringList());
}

void JoinJobTest::refusesInputsThatCannotBeJoined() {
    Corpus& c = Shared();
    QTemporaryDir dir;
    const QString text = dir.filePath("notes.ogg");
    WriteFile(text, "not audio at all");
    // Four inputs of which the second is missing and the third is text named like Ogg; the refusal
    // lists just those two, in input order.
    const QStringList inputs{c.alike[0], dir.filePath("gone.ogg"), text, c.alike[1]};
    ReplayRunner runner;
    JoinJob job(runner, {inputs, dir.filePath("joined.ogg"), "ffmpeg"});
    const std::optional<JoinOutcome> refused = PrepareToEnd(job);
    QVERIFY(refused);
    QCOMPARE(refused->kind, JoinOutcome::Kind::Refused);
    QCOMPARE(refused->refused.size(), 2);
    QCOMPARE(refused->refused[0].path, inputs[1]);
    QCOMPARE(refused->refused[0].reason, QString("not found"));
    QCOMPARE(refused->refused[1].path, text);
    // Run() reads the inputs again and refuses the same way; nothing was started or written.
    QCOMPARE(RunToEnd(job).kind, JoinOutcome::Kind::Refused);
    QVERIFY(runner.started.isEmpty());
    QCOMPARE(FilesBelow(dir.path()), QStringList{"notes.ogg"});
}

void JoinJobTest::refusesAnOutputThatIsAFolder() {
    // A folder where joined.ogg would go, and an input that is missing: the folder is found
    // first, before any input is read.
    Corpus& c = Shared();
    QTemporaryDir dir;
    const QString output = dir.filePath("joined.ogg");
    // A folder takes the output's name, with a file inside that must survive.
    QVERIFY(QDir().mkpath(output));
    WriteFile(output + "/kept.txt", "mine");
    ReplayRunner runner;
    // The mono input would make the job ask for consent if the inputs were read; asked staying
    // false shows the folder check came first.
    JoinJob job(runner, {{c.alike[0], dir.filePath("gone.ogg"), c.mixed[1]}, output, "ffmpeg"});
    bool asked = false;
    connect(&job, &JoinJob::consentNeeded, [&] {
        asked = true;
        job.GiveConsent(true);
    });
    const std::optional<JoinOutcome> refused = PrepareToEnd(job);
    QVERIFY(refused);
    QCOMPARE(refused->kind, JoinOutcome::Kind::Refused);
    QVERIFY(refused->refused.isEmpty());
    QCOMPARE(refused->reason,
             output + " is a folder; the joined file needs a file name of its own.");
    // Run() repeats the same check and gives the same reason.
    QCOMPARE(RunToEnd(job).reason, refused->reason);
    QVERIFY(!asked);
    QVERIFY(runner.started.isEmpty());
    QCOMPARE(FilesBelow(dir.path()), (QStringList{"joined.ogg", "joined.ogg/kept.txt"}));
}

void JoinJobTest::differingFormatsNeedConsent() {
    Corpus& c = Shared();
    QTemporaryDir dir;
    const QString mono = dir.filePath("mono.ogg");
    RunTool("ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                       "sine=frequency=300:duration=0.5", "-c:a", "libvorbis", mono});
    const QStringList inputs{c.alike[0], mono};
    // First pass: no handler is connected, so nobody is asked and the job refuses as Declined;
    // second pass: the handler is asked once and declines.
    for (const bool answered : {false, true}) {
        ReplayRunner runner;
        JoinJob job(runner, {inputs, dir.filePath("joined.ogg"), "ffmpeg"});
        QStringList asked;
        if (answered) {
            connect(&job, &JoinJob::consentNeeded, [&] {
                // What the plan says differs, for whoever asks.
                for (const FormatDifference& d : DifferingInputs(job.Plan().inputs)) {
                    // The difference's index points into the job's inputs; only the mono file
                    // differs here, so one line is collected.
                    asked.append(job.Inputs().at(d.index) + ": " + d.how);
                }
                job.GiveConsent(false);
            });
        }
        const std::optional<JoinOutcome> refused = PrepareToEnd(job);
        QVERIFY(refused);
        QCOMPARE(refused->kind, JoinOutcome::Kind::Refused);
        QVERIFY(refused->refused.isEmpty());
        QCOMPARE(refused->why, JoinOutcome::Why::Declined);
        QCOMPARE(asked.size(), answered ? 1 : 0);
        if (answered) {
            // The text names the differing file and describes its format.
            QVERIFY2(asked[0].endsWith("mono.ogg: 44100 Hz mono Vorbis"), qPrintable(asked[0]));
        }
        QVERIFY(runner.started.isEmpty());
    }
}

QTEST_GUILESS_MAIN(JoinJobTest)
#include "test_join_job.moc"
