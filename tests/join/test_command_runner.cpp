/*
 * Checks how CommandRun, driven by a QtProcessRunner, reports start failures, exits, signals,
 * error output and output lines, and how Stop, a non-blocking Start and destroying a run behave.
 * Most tests go through Finished, which connects to the finished signal, starts the run and spins
 * a private QEventLoop until the RunResult arrives. Each test then checks RunResult fields and
 * whether JudgeEngineRun(result, false).IsDone() holds.
 */
#include "TestEnv.h"
#include "join/CommandRunner.h"
#include "join/JoinOutcome.h"
#include "platform/QtProcessRunner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <optional>

namespace {

// A run that never starts reports this base plus its errno as its code, so ENOENT gives
// kStartFailureBase + ENOENT (checked below).
constexpr int kStartFailureBase = -2147221504;

// Starts `run` and carries the event loop on until it has finished (at most a minute).
std::optional<RunResult> Finished(CommandRun& run, const QString& program,
                                  const QStringList& arguments, const RunOptions& options = {}) {
    // Stays empty if the minute runs out, so a caller's QVERIFY(result) fails instead of the test
    // hanging.
    std::optional<RunResult> result;
    QEventLoop loop;
    // Connected before Start so no finished signal can be missed; the first one quits the loop.
    QObject::connect(&run, &CommandRun::finished, &loop, [&](const RunResult& r) {
        result = r;
        loop.quit();
    });
    // The loop is the timer's context, so the timeout cannot fire once Finished has returned and
    // the loop is gone.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    run.Start(program, arguments, options);
    loop.exec();
    return result;
}

} // namespace

class CommandRunnerTest : public QObject {
    Q_OBJECT
private slots:
    void startFailureIsReportedFromTheEventLoop_data();
    void startFailureIsReportedFromTheEventLoop();
    void reportsHowTheProcessEnded_data();
    void reportsHowTheProcessEnded();
    void standardInputIsClosed();
    void handsOnOutputLines_data();
    void handsOnOutputLines();
    void stopEndsARunningProcess();
    void startReturnsAtOnceAndTheWaitCostsNothing();
    void goingAwayStopsTheProcess();
};

void CommandRunnerTest::startFailureIsReportedFromTheEventLoop_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("expectedErrno");
    // Each row names how the program is made unstartable and the errno that failure must report.
    QTest::newRow("missing path") << "missing" << ENOENT;
    QTest::newRow("name not on the search path") << "unknown name" << ENOENT;
    QTest::newRow("file without execute permission") << "not executable" << EACCES;
    QTest::newRow("folder") << "folder" << EACCES;
    // Stop is called before Start, and the run must then report ECANCELED without starting
    // anything.
    QTest::newRow("stopped beforehand") << "stopped" << ECANCELED;
}

void CommandRunnerTest::startFailureIsReportedFromTheEventLoop() {
    QFETCH(QString, kind);
    QFETCH(int, expectedErrno);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString program = dir.filePath("no-such-program");
    QtProcessRunner runner;
    CommandRun run(runner);
    if (kind == "unknown name") {
        // A bare name with no directory part, so it is looked up on the search path rather than
        // opened as a path.
        program = "quorvane-no-such-program-on-path";
    } else if (kind == "not executable") {
        program = dir.filePath("plain.sh");
        WriteFile(program, "#!/bin/sh\nexit 0\n");
        // Owner read and write only, with no execute bit, so starting it must fail with EACCES.
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner));
    } else if (kind == "folder") {
        program = dir.path();
    } else if (kind == "stopped") {
        program = "true";
        // Stopped before Start is ever called.
        run.Stop();
    }

    bool sentInside = false;
    connect(&run, &CommandRun::finished, [&] { sentInside = true; });
    QElapsedTimer clock;
    clock.start();
    const std::optional<RunResult> result = Finished(run, program, {});
    QVERIFY(result);
    // A start failure must arrive within a second, not after some timeout.
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!result->started);
    QVERIFY(!JudgeEngineRun(*result, false).IsDone());
    QCOMPARE(result->errorNumber, expectedErrno);
    // The code carries the errno on top of kStartFailureBase.
    QCOMPARE(result->code, kStartFailureBase + expectedErrno);

    // Never from inside Start(): its caller may not be ready for it yet.
    CommandRun again(runner);
    sentInside = false;
    connect(&again, &CommandRun::finished, [&] { sentInside = true; });
    again.Start(dir.filePath("no-such-program"), {});
    // Start has returned without sending finished, so the signal must come later from the event
    // loop.
    QVERIFY(!sentInside);
    // QTRY_VERIFY spins the event loop until the delayed signal sets the flag.
    QTRY_VERIFY(sentInside);
}

void CommandRunnerTest::reportsHowTheProcessEnded_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("normalExit");
    QTest::addColumn<int>("code"); // checked only for a normal exit
    QTest::addColumn<QString>("errorText");
    QTest::newRow("exit code 3") << "sh" << QStringList{"-c", "exit 3"} << true << 3 << "";
    QTest::newRow("success") << "true" << QStringList{} << true << 0 << "";
    QTest::newRow("killed by a signal")
        << "sh" << QStringList{"-c", "kill -9 $$"} << false << 0 << "";
    QTest::newRow("error output kept")
        << "sh" << QStringList{"-c", "echo oops >&2; exit 1"} << true << 1 << "oops";
    // About 20000 bytes of "head" lines precede "tail-end", so only the kept tail of the error
    // output can still hold it.
    QTest::newRow("only the tail of long error output")
        << "sh" << QStringList{"-c", "yes head | head -c 20000 >&2; echo tail-end >&2; exit 2"}
        << true << 2 << "tail-end";
}

void CommandRunnerTest::reportsHowTheProcessEnded() {
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(bool, normalExit);
    QFETCH(int, code);
    QFETCH(QString, errorText);

    QtProcessRunner runner;
    CommandRun run(runner);
    const std::optional<RunResult> result = Finished(run, program, arguments);
    QVERIFY(result);
    QVERIFY(result->started);
    QCOMPARE(result->normalExit, normalExit);
    if (normalExit) {
        QCOMPARE(result->code, code);
    }
    // Done is expected only for a normal exit with code 0 and no expected error text.
    QCOMPARE(JudgeEngineRun(*result, false).IsDone(),
             normalExit && code == 0 && errorText.isEmpty());
    // An empty errorText is contained in any output, so this checks only the rows that expect
    // text.
    QVERIFY2(result->errorOutput.contains(errorText), qPrintable(result->errorOutput));
    // Error output is kept to at most 8 KiB.
    QVERIFY(result->errorOutput.size() <= 8 * 1024);
}

void CommandRunnerTest::standardInputIsClosed() {
    // With an open standard input `cat` would wait for ever; the loop's patience bounds the
    // test.
    QtProcessRunner runner;
    CommandRun run(runner);
    const std::optional<RunResult> result = Finished(run, "cat", {});
    QVERIFY(result);
    // cat must end at end of input and exit 0 for the run to count as done.
    QVERIFY(JudgeEngineRun(*result, false).IsDone());
}

void CommandRunnerTest::handsOnOutputLines_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("lines");
    // The doubled backslashes reach the shell as printf's own \n escapes.
    QTest::newRow("lines") << "printf 'first\\nsecond\\n'" << QStringList{"first", "second"};
    QTest::newRow("carriage returns trimmed")
        << "printf 'first\\r\\nsecond\\r\\n'" << QStringList{"first", "second"};
    // A final line with no newline must still be handed on once the process ends.
    QTest::newRow("last line without a newline")
        << "printf 'first\\nsecond'" << QStringList{"first", "second"};
    QTest::newRow("nothing") << "true" << QStringList{};
}

void CommandRunnerTest::handsOnOutputLines() {
    QFETCH(QString, script);
    QFETCH(QStringList, lines);
    QtProcessRunner runner;
    CommandRun run(runner);
    QStringList seen;
    RunOptions options;
    // Called once per line, in order; seen is captured by reference.
    options.onOutputLine = [&seen](const QString& line) { seen.append(line); };
    const std::optional<RunResult> result = Finished(run, "sh", {"-c", script}, options);
    QVERIFY(result);
    QVERIFY(JudgeEngineRun(*result, false).IsDone());
    QCOMPARE(seen, lines);
}

void CommandRunnerTest::stopEndsARunningProcess() {
    QtProcessRunner runner;
    CommandRun run(runner);
    // The run is the timer's context, and the timer fires after 200 ms inside Finished's loop.
    QTimer::singleShot(200, &run, [&run] { run.Stop(); });
    QElapsedTimer clock;
    clock.start();
    const std::optional<RunResult> result = Finished(run, "sleep", {"30"});
    QVERIFY(result);
    // Well under sleep's 30 seconds, so Stop must end the process rather than wait for it.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(result->started);
    // The process ended by Stop does not count as a normal exit.
    QVERIFY(!result->normalExit);
    QVERIFY(!JudgeEngineRun(*result, false).IsDone());
    QVERIFY(!run.Running());
}

void CommandRunnerTest::startReturnsAtOnceAndTheWaitCostsNothing() {
    QtProcessRunner runner;
    CommandRun run(runner);
    bool ended = false;
    connect(&run, &CommandRun::finished, [&ended] { ended = true; });
    // Taken before Start, so the CPU figure covers both Start and the whole wait.
    const double cpuBefore = CpuSeconds();
    QElapsedTimer clock;
    clock.start();
    run.Start("sleep", {"1"});
    // Start must return within half a second, without waiting for sleep.
    QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(run.Running());
    // Spins the event loop until finished arrives, for up to 10 s.
    QTRY_VERIFY_WITH_TIMEOUT(ended, 10000);
    const double wall = static_cast<double>(clock.elapsed()) / 1000.0;
    const double cpu = CpuSeconds() - cpuBefore;
    // sleep 1 keeps the process for at least about a second.
    QVERIFY(wall >= 0.9);
    // Waiting must not busy-poll: with 1.0 s of wall time, less than 0.5 s of CPU is allowed.
    QVERIFY2(cpu < 0.5 * wall, qPrintable(QString("cpu %1 s, wall %2 s").arg(cpu).arg(wall)));
}

void CommandRunnerTest::goingAwayStopsTheProcess() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString pidFile = dir.filePath("pid");
    QtProcessRunner runner;
    {
        CommandRun run(runner);
        // The shell writes its own pid and then execs sleep, so the recorded pid is the sleeping
        // process's.
        run.Start("sh", {"-c", "echo $$ > '" + pidFile + "'; exec sleep 30"});
        // Waits until the pid is fully written; the run is destroyed at the closing brace while
        // sleep is still running.
        QTRY_VERIFY(QFile::exists(pidFile) && !Bytes(pidFile).trimmed().isEmpty());
    }
    const QByteArray pid = Bytes(pidFile).trimmed();
    // Nothing is left behind: the process is gone (and reaped) once the run is.
    QVERIFY(!QFile::exists("/proc/" + QString::fromLatin1(pid)));
}

QTEST_GUILESS_MAIN(CommandRunnerTest)
#include "test_command_runner.moc"
