// Killed and stopped runs: termination signals through the event loop, leftovers swept at the
// next start and only those, one join at a time per folder, children that die with the program.

#include "Ogg.h"
#include "TestEnv.h"
#include "engine/JoinJob.h"
#include "engine/Leftovers.h"
#include "platform/QtProcessRunner.h"
#include "platform/TerminationSignals.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// An encoder stand-in on PATH that notes its pid and never ends.
QString HangingEngine(const QString& folder, const QString& pidFile) {
    // Writes a shell script named ffmpeg into folder with owner-only execute permission and
    // returns folder, to be put first on PATH.
    const QString path = folder + "/ffmpeg";
    // exec swaps the shell for sleep under the same pid, so the pid written out is the process
    // that keeps running.
    WriteFile(path, QString("#!/bin/sh\necho $$ > '%1'\nexec sleep 60\n").arg(pidFile).toUtf8());
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder;
}

// Polls every 20 ms with qWait, which keeps the event loop turning, until the file exists and is
// not empty, because it can exist before echo has written into it. Gives false after ms
// milliseconds.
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
    // Signal 0 sends nothing and only tests whether the pid can be signalled.
    return ::kill(pid, 0) == 0;
}

} // namespace

class LeftoversTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void signalsArriveThroughTheEventLoop_data();
    void signalsArriveThroughTheEventLoop();
    void sweepTakesOnlyWhatNobodyHolds();
    void oneJoinAtATimePerFolder();
    void killedCommandLeavesNothing_data();
    void killedCommandLeavesNothing();

private:
    QTemporaryDir dir_;
    QStringList mixed_;
};

void LeftoversTest::initTestCase() {
    // The two inputs differ, so joining them needs a re-encode, which the command run below allows
    // with --yes.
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
    QTRY_COMPARE(seen, QList<int>{signal});
    // Received reports the signal number that was caught.
    QCOMPARE(terminations.Received(), signal);
}

void LeftoversTest::sweepTakesOnlyWhatNobodyHolds() {
    QTemporaryDir out;
    const QString stale = out.filePath(".joined-0badf00d.ogg.part");
    const QString live = out.filePath(".joined-12345678.ogg.part");
    // It has the same prefix and suffix as the others but not their middle part, and the sweep
    // must never take it; music is an ordinary output.
    const QString lookalike = out.filePath(".joined-notours.ogg.part");
    const QString music = out.filePath("joined.ogg");
    for (const QString& path : {stale, live, lookalike, music}) {
        WriteFile(path, "x");
    }
    // A run that is alive holds its file's lock.
    const int held = ::open(QFile::encodeName(live).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(held >= 0);
    QCOMPARE(::flock(held, LOCK_EX), 0);
    // Only the stale file goes; the locked one and the lookalike stay.
    QCOMPARE(SweepLeftovers(out.path()), 1);
    QCOMPARE(FilesBelow(out.path()),
             QStringList({".joined-12345678.ogg.part", ".joined-notours.ogg.part", "joined.ogg"}));
    ::close(held); // that run is gone now
    // Once the lock is released, the live file counts as stale too and is the only one taken.
    QCOMPARE(SweepLeftovers(out.path()), 1);
    QVERIFY(!QFile::exists(live));
}

void LeftoversTest::oneJoinAtATimePerFolder() {
    QTemporaryDir out;
    // Holding the folder lock is the only obstacle, since joining one file with itself could
    // otherwise go ahead.
    FolderLock other; // another join writing there
    QVERIFY(other.TryLock(out.path()));
    QtProcessRunner runner;
    JoinJob job(runner, {{mixed_[0], mixed_[0]}, out.filePath("joined.ogg"), "ffmpeg"});
    const JoinOutcome outcome = job.Run();
    QCOMPARE(outcome.kind, JoinOutcome::Kind::Refused);
    QVERIFY2(outcome.reason.contains("Another join is writing into"), qPrintable(outcome.reason));
    // A refused join creates nothing in the folder, not even a .part file.
    QCOMPARE(FilesBelow(out.path()), QStringList());
}

void LeftoversTest::killedCommandLeavesNothing_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode"); // -1: killed outright
    // The program catches the signal, cleans up and then exits normally with 128 plus the signal
    // number.
    QTest::newRow("SIGTERM stops and cleans up") << SIGTERM << 128 + SIGTERM;
    QTest::newRow("SIGINT (Ctrl+C)") << SIGINT << 128 + SIGINT;
    // SIGKILL cannot be caught, so the run ends as a crash with no cleanup.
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
    // The earlier output must come through unchanged, since the join writes into a hidden .part
    // file first.
    WriteFile(out + "/joined.ogg", "earlier");
    QProcess join;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Put in front so this script is found before any real ffmpeg, with the rest of PATH still
    // reachable.
    environment.insert("PATH", bin + ":" + environment.value("PATH"));
    join.setProcessEnvironment(environment);
    join.start(QUORVANE_JOIN_TOOL, QStringList{"--yes", "-o", out + "/joined.ogg"} + mixed_);
    QVERIFY(WaitForFile(pidFile, 10000));
    const pid_t engine = QString::fromUtf8(Bytes(pidFile)).trimmed().toInt();
    QVERIFY(Alive(engine));
    // While the engine hangs, exactly one .part file, the join's file in the making, exists.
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
    // Only the earlier output remains, with its old bytes.
    QCOMPARE(FilesBelow(out), QStringList{"joined.ogg"});
    QCOMPARE(Bytes(out + "/joined.ogg"), QByteArray("earlier"));
}

QTEST_GUILESS_MAIN(LeftoversTest)
#include "test_leftovers.moc"
