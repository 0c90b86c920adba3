// Killed and stopped runs: termination signals through the event loop, leftovers swept at the
// next start and only those, one join at a time per folder, children that die with the program.

#include "JobRun.h"
#include "Ogg.h"
#include "TestEnv.h"
#include "join/JoinJob.h"
#include "join/Leftovers.h"
#include "platform/QtProcessRunner.h"
#include "platform/TerminationSignals.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// An encoder stand-in on PATH that notes its pid and never ends.
QString HangingEngine(const QString& folder, const QString& pidFile) {
    // The script writes its own pid, then exec keeps that pid for sleep, so the pid in the file is
    // the process that stays running.
    const QString path = folder + "/ffmpeg";
    WriteFile(path, QString("#!/bin/sh\necho $$ > '%1'\nexec sleep 60\n").arg(pidFile).toUtf8());
    // Owner-only read, write and execute, so the join tool can run it.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The folder is returned to be put in front of PATH, where the join tool looks up ffmpeg.
    return folder;
}

// Polls every 20 ms while letting events run, and waits for content, not just the file, since the
// shell creates the file before echo writes the pid; false after ms milliseconds.
bool WaitForFile(const QString& path, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!QFile::exists(path) || QFile(path).size() == 0) {
        if (clock.elapsed() > ms) {
            return false;
        }
        QTest::qWait(20);
    }
    return true;
}

bool Alive(pid_t pid) {
    // Signal 0 sends nothing; kill only reports whether such a process can still be signalled.
    return ::kill(pid, 0) == 0;
}

} // namespace

// Covers how a join ends when stopped or killed: signal delivery, the sweep of partial files, the
// per-folder lock, and what a replaced output keeps.
class LeftoversTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void signalsArriveThroughTheEventLoop_data();
    void signalsArriveThroughTheEventLoop();
    void sweepTakesOnlyWhatNobodyHolds();
    void oneJoinAtATimePerFolder_data();
    void oneJoinAtATimePerFolder();
    void claimedFolderIsHeldUntilTheJobEnds();
    void signalAtEveryStageKeepsTheEarlierOutput_data();
    void signalAtEveryStageKeepsTheEarlierOutput();
    void replacedOutputKeepsItsPermissions();
    void killedCommandLeavesNothing_data();
    void killedCommandLeavesNothing();

private:
    // Shared by every test: a 0.5 s tone and a 3 s mono file, unlike in format, so a join of both
    // needs the encoder.
    QTemporaryDir dir_;
    QStringList mixed_;
};

void LeftoversTest::initTestCase() {
    mixed_ = {dir_.filePath("a.ogg"), dir_.filePath("mono.ogg")};
    MakeTone(mixed_[0], 0.5, 440);
    QCOMPARE(RunTool("ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                "sine=frequency=300:duration=3", "-c:a", "libvorbis", mixed_[1]}),
             0);
}

void LeftoversTest::signalsArriveThroughTheEventLoop_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void LeftoversTest::signalsArriveThroughTheEventLoop() {
    QFETCH(int, signal);
    TerminationSignals terminations;
    QList<int> seen;
    connect(&terminations, &TerminationSignals::arrived, [&seen](int s) { seen.append(s); });
    ::raise(signal);         // would end the test program without the handler
    QVERIFY(seen.isEmpty()); // not inside the handler: later, from the event loop
    // QTRY_COMPARE keeps the event loop turning until the queued delivery arrives or it times out.
    QTRY_COMPARE(seen, QList<int>{signal});
    QCOMPARE(terminations.Received(), signal);
}

void LeftoversTest::sweepTakesOnlyWhatNobodyHolds() {
    QTemporaryDir out;
    // The stale and live names share one form; the lookalike and the finished output do not, and
    // the sweep must leave them.
    const QString stale = out.filePath(".joined-0badf00d.ogg.part");
    const QString live = out.filePath(".joined-12345678.ogg.part");
    const QString lookalike = out.filePath(".joined-notours.ogg.part");
    const QString music = out.filePath("joined.ogg");
    for (const QString& path : {stale, live, lookalike, music}) {
        WriteFile(path, "x");
    }
    // A run that is alive holds its file's lock.
    const int held = ::open(QFile::encodeName(live).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(held >= 0);
    QCOMPARE(::flock(held, LOCK_EX), 0);
    // Only the stale file goes: the live one is locked and the other two are not partial files of
    // that form.
    QCOMPARE(SweepLeftovers(out.path()), 1);
    QCOMPARE(FilesBelow(out.path()),
             QStringList({".joined-12345678.ogg.part", ".joined-notours.ogg.part", "joined.ogg"}));
    ::close(held); // that run is gone now
    // With the lock gone, the same file now counts as a leftover.
    QCOMPARE(SweepLeftovers(out.path()), 1);
    QVERIFY(!QFile::exists(live));
}

void LeftoversTest::oneJoinAtATimePerFolder_data() {
    QTest::addColumn<bool>("anotherJoin"); // else another user's lock on the folder itself
    QTest::addColumn<bool>("joined");
    QTest::newRow("another join writes there") << true << false;
    // Anyone who can read a folder can lock it: such a lock must not stop a join.
    QTest::newRow("someone locks the folder") << false << true;
}

void LeftoversTest::oneJoinAtATimePerFolder() {
    QFETCH(bool, anotherJoin);
    QFETCH(bool, joined);
    QTemporaryDir out;
    FolderLock other;
    // The folder itself is opened so that, in the second row, someone else can hold a lock on it
    // during the join.
    const int folder = ::open(QFile::encodeName(out.path()).constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(folder >= 0);
    if (anotherJoin) {
        // A FolderLock is the claim another join would hold on this output folder.
        QVERIFY(other.TryLock(out.path()));
    } else {
        QCOMPARE(::flock(folder, LOCK_EX | LOCK_NB), 0);
    }
    QtProcessRunner runner;
    JoinJob job(runner, {{mixed_[0], mixed_[0]}, out.filePath("joined.ogg"), "ffmpeg"});
    const JoinOutcome outcome = RunToEnd(job);
    ::close(folder);
    if (joined) {
        QVERIFY2(outcome.IsDone(), qPrintable(outcome.reason));
        QCOMPARE(FilesBelow(out.path()), QStringList{"joined.ogg"});
    } else {
        QCOMPARE(outcome.kind, JoinOutcome::Kind::Refused);
        QVERIFY2(outcome.reason.contains("Another join is writing into"),
                 qPrintable(outcome.reason));
        // A refused join writes nothing, not even a partial file.
        QCOMPARE(FilesBelow(out.path()), QStringList());
    }
    // The lock is the user's own: in a folder nobody else can write to.
    QFileInfo locks(FolderLock::LockFolder());
    // The claim locks live in a folder the user owns that others cannot write to, not in the
    // output folder.
    QVERIFY(locks.isDir());
    QCOMPARE(locks.ownerId(), ::geteuid());
    QVERIFY(!(locks.permissions() & (QFile::WriteGroup | QFile::WriteOther)));
}

void LeftoversTest::claimedFolderIsHeldUntilTheJobEnds() {
    QTemporaryDir out;
    QtProcessRunner runner;
    const JoinRequest request{{mixed_[0], mixed_[0]}, out.filePath("joined.ogg"), "ffmpeg"};
    auto first = std::make_unique<JoinJob>(runner, request);
    // The claim succeeds, so no refusal comes back, and it is held from here on.
    QVERIFY(!first->ClaimOutputFolder()); // a window claims it before its questions and pauses
    JoinJob second(runner, request);
    QCOMPARE(RunToEnd(second).kind, JoinOutcome::Kind::Refused);
    QVERIFY(RunToEnd(*first).IsDone()); // its own claim does not stand in its way
    // Finishing the first job does not release its claim; only destroying the job does.
    QCOMPARE(RunToEnd(second).kind, JoinOutcome::Kind::Refused);
    first.reset();
    QVERIFY(RunToEnd(second).IsDone());
}

void LeftoversTest::signalAtEveryStageKeepsTheEarlierOutput_data() {
    QTest::addColumn<int>("stage");
    QTest::addColumn<bool>("reencode");
    // SIGTERM is raised when the job reaches the given stage; one Checking row re-encodes the
    // mixed inputs, the others copy a tone twice.
    QTest::newRow("writing a copy") << int(JoinJob::Stage::Writing) << false;
    QTest::newRow("reading the copy back") << int(JoinJob::Stage::Checking) << false;
    QTest::newRow("reading a re-encode back") << int(JoinJob::Stage::Checking) << true;
    QTest::newRow("about to replace") << int(JoinJob::Stage::Replacing) << false;
}

void LeftoversTest::signalAtEveryStageKeepsTheEarlierOutput() {
    QFETCH(int, stage);
    QFETCH(bool, reencode);
    QTemporaryDir out;
    const QString output = out.filePath("joined.ogg");
    WriteFile(output, "earlier");
    // Wired as quorvane-join wires it: the event loop's delivery, and the flag the handler sets.
    TerminationSignals terminations;
    QtProcessRunner runner;
    JoinJob job(runner, {reencode ? mixed_ : QStringList{mixed_[0], mixed_[0]}, output, "ffmpeg"});
    // Consent is given up front, and again if the job asks.
    job.GiveConsent(true);
    connect(&job, &JoinJob::consentNeeded, [&job] { job.GiveConsent(true); });
    // Two ways to stop: the arrived signal cancels through the event loop, and the predicate lets
    // the job itself see the flag the handler set.
    connect(&terminations, &TerminationSignals::arrived, [&job] { job.Cancel(); });
    job.StopWhen([] { return TerminationSignals::Received() != 0; });
    connect(&job, &JoinJob::stageReached, [stage](JoinJob::Stage reached) {
        if (int(reached) == stage) {
            ::raise(SIGTERM);
        }
    });
    const JoinOutcome outcome = RunToEnd(job);
    QCOMPARE(outcome.kind, JoinOutcome::Kind::Cancelled);
    // Whatever stage the signal came in, the earlier output stays byte for byte and no partial
    // file is left.
    QCOMPARE(Bytes(output), QByteArray("earlier"));
    QCOMPARE(FilesBelow(out.path()), QStringList{"joined.ogg"});
}

void LeftoversTest::replacedOutputKeepsItsPermissions() {
    QTemporaryDir out;
    const QString output = out.filePath("joined.ogg");
    const QByteArray name = QFile::encodeName(output);
    WriteFile(output, "earlier");
    // The earlier file is 0600; the replacement must end with the same mode.
    QCOMPARE(::chmod(name.constData(), 0600), 0);
    const bool root = ::geteuid() == 0;
    if (root) { // a join run by root keeps a user's file the user's
        // Run as root, the earlier file gets another owner and group, which the replacement must
        // keep.
        QCOMPARE(::chown(name.constData(), 4321, 4321), 0);
    }
    QtProcessRunner runner;
    JoinJob job(runner, {{mixed_[0], mixed_[0]}, output, "ffmpeg"});
    QVERIFY(RunToEnd(job).IsDone());
    struct stat info {};
    QCOMPARE(::stat(name.constData(), &info), 0);
    QVERIFY(Bytes(output) != "earlier");
    QCOMPARE(info.st_mode & 07777, 0600u);
    if (root) {
        QCOMPARE(info.st_uid, 4321u);
        QCOMPARE(info.st_gid, 4321u);
    }
    // A new output follows the umask.
    const mode_t mask = ::umask(027);
    const QString fresh = out.filePath("new/joined.ogg");
    QVERIFY(QDir().mkpath(out.filePath("new")));
    JoinJob second(runner, {{mixed_[0], mixed_[0]}, fresh, "ffmpeg"});
    const bool done = RunToEnd(second).IsDone();
    ::umask(mask);
    QVERIFY(done);
    QCOMPARE(::stat(QFile::encodeName(fresh).constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, 0640u);
}

void LeftoversTest::killedCommandLeavesNothing_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode"); // -1: killed outright
    // After a SIGTERM or SIGINT the join tool cleans up and exits normally with 128 plus the
    // signal's number.
    QTest::newRow("SIGTERM stops and cleans up") << SIGTERM << 128 + SIGTERM;
    QTest::newRow("SIGINT (Ctrl+C)") << SIGINT << 128 + SIGINT;
    QTest::newRow("SIGKILL, swept at the next start") << SIGKILL << -1;
}

void LeftoversTest::killedCommandLeavesNothing() {
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    QTemporaryDir work;
    const QString pidFile = work.filePath("engine.pid");
    const QString bin = HangingEngine(work.filePath(""), pidFile);
    const QString out = work.filePath("out");
    QVERIFY(QDir().mkpath(out));
    WriteFile(out + "/joined.ogg", "earlier");
    QProcess join;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Putting the script's folder first makes the join tool start it instead of the real ffmpeg.
    environment.insert("PATH", bin + ":" + environment.value("PATH"));
    join.setProcessEnvironment(environment);
    // --yes answers the consent question, and the mixed inputs make the tool start the engine.
    join.start(QUORVANE_JOIN_TOOL, QStringList{"--yes", "-o", out + "/joined.ogg"} + mixed_);
    QVERIFY(WaitForFile(pidFile, 10000));
    const pid_t engine = QString::fromUtf8(Bytes(pidFile)).trimmed().toInt();
    QVERIFY(Alive(engine));
    // While the engine runs, exactly one hidden partial file sits in the output folder.
    QVERIFY(QDir(out).entryList(QDir::Hidden | QDir::Files).filter(".part").size() == 1);

    ::kill(static_cast<pid_t>(join.processId()), signal);
    QVERIFY(join.waitForFinished(10000));
    if (exitCode >= 0) {
        QCOMPARE(join.exitStatus(), QProcess::NormalExit);
        QCOMPARE(join.exitCode(), exitCode);
    } else {
        QCOMPARE(join.exitStatus(), QProcess::CrashExit);
    }
    // The encoder dies with the program, however it ended.
    QTRY_VERIFY_WITH_TIMEOUT(!Alive(engine), 5000);
    if (exitCode < 0) {
        // Killed outright: its file in the making stays until the next run looks.
        QCOMPARE(SweepLeftovers(out), 1);
    }
    QCOMPARE(FilesBelow(out), QStringList{"joined.ogg"});
    // However the tool ended, the earlier output is untouched.
    QCOMPARE(Bytes(out + "/joined.ogg"), QByteArray("earlier"));
}

QTEST_GUILESS_MAIN(LeftoversTest)
#include "test_leftovers.moc"
