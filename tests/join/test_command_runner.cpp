#include "RecordingBar.h"
#include "TestEnv.h"
#include "common/ProgressDisplay.h"
#include "join/CommandRunner.h"
#include "join/JoinOutcome.h"
#include "platform/QtProcessRunner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <optional>

namespace {

constexpr int kStartFailureBase = -2147221504;

} // namespace

class CommandRunnerTest : public QObject {
    Q_OBJECT
private slots:
    void startFailureReturnsAtOnceAndLeavesTheBarAlone_data();
    void startFailureReturnsAtOnceAndLeavesTheBarAlone();
    void reportsHowTheProcessEnded_data();
    void reportsHowTheProcessEnded();
    void standardInputIsClosed();
    void captionCountsAndValueCreepsWhileWaiting_data();
    void captionCountsAndValueCreepsWhileWaiting();
    void quickProcessOnlyRestoresTheCaption_data();
    void quickProcessOnlyRestoresTheCaption();
    void runsWithoutABar();
    void handsOnOutputLines_data();
    void handsOnOutputLines();
    void abortStopsARunningProcess();
    void windowStaysResponsiveWithoutBusyWaiting();
    void creepValue_data();
    void creepValue();
};

void CommandRunnerTest::startFailureReturnsAtOnceAndLeavesTheBarAlone_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("expectedErrno");
    QTest::newRow("missing path") << "missing" << ENOENT;
    QTest::newRow("name not on the search path") << "unknown name" << ENOENT;
    QTest::newRow("file without execute permission") << "not executable" << EACCES;
    QTest::newRow("folder") << "folder" << EACCES;
    QTest::newRow("aborted beforehand") << "aborted" << ECANCELED;
}

void CommandRunnerTest::startFailureReturnsAtOnceAndLeavesTheBarAlone() {
    QFETCH(QString, kind);
    QFETCH(int, expectedErrno);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString program = dir.filePath("no-such-program");
    RunControl control;
    if (kind == "unknown name") {
        program = "quorvane-no-such-program-on-path";
    } else if (kind == "not executable") {
        program = dir.filePath("plain.sh");
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nexit 0\n");
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    } else if (kind == "folder") {
        program = dir.path();
    } else if (kind == "aborted") {
        program = "true";
        control.Abort();
    }

    QtProcessRunner runner;
    RecordingBar bar;
    QElapsedTimer clock;
    clock.start();
    const RunResult result =
        RunAndWait(runner, program, {}, &bar, "Processing: z.ogg", 100, 2, &control);
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));

    QVERIFY(!result.started);
    QVERIFY(!JudgeEngineRun(result, false).IsDone());
    QCOMPARE(result.errorNumber, expectedErrno);
    QCOMPARE(result.code, kStartFailureBase + expectedErrno);
    QVERIFY(bar.history.isEmpty());
    QCOMPARE(bar.Caption(), QString("untouched"));
    QCOMPARE(bar.Value(), 42.0);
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
    RecordingBar bar;
    const RunResult result =
        RunAndWait(runner, program, arguments, &bar, "Processing: z.ogg", 100, 2);

    QVERIFY(result.started);
    QCOMPARE(result.normalExit, normalExit);
    if (normalExit) {
        QCOMPARE(result.code, code);
    }
    QCOMPARE(JudgeEngineRun(result, false).IsDone(),
             normalExit && code == 0 && errorText.isEmpty());
    QVERIFY2(result.errorOutput.contains(errorText), qPrintable(result.errorOutput));
    QVERIFY(result.errorOutput.size() <= 8 * 1024);
    QCOMPARE(bar.Caption(), QString("Processing: z.ogg"));
}

void CommandRunnerTest::standardInputIsClosed() {
    // With an open standard input `cat` would wait for ever; the abort only bounds the test.
    QtProcessRunner runner;
    RunControl control;
    QTimer::singleShot(10000, [&control] { control.Abort(); });
    QElapsedTimer clock;
    clock.start();
    const RunResult result = RunAndWait(runner, "cat", {}, nullptr, "", 0, 1, &control);
    QVERIFY(!control.Aborted());
    QVERIFY(JudgeEngineRun(result, false).IsDone());
    QVERIFY(clock.elapsed() < 10000);
}

void CommandRunnerTest::captionCountsAndValueCreepsWhileWaiting_data() {
    QTest::addColumn<QString>("baseCaption");
    QTest::addColumn<int>("baseValue");
    QTest::addColumn<int>("itemCount");
    QTest::addColumn<QString>("countingPrefix");
    QTest::addColumn<QString>("finalCaption");
    QTest::addColumn<QList<double>>("values"); // at k = 0, 150, 300, ...; the last one repeats
    QTest::newRow("file caption, two items")
        << "Processing: z.ogg" << 100 << 2 << "Processing: z.ogg, Please wait.. "
        << "Processing: z.ogg" << QList<double>{100, 105, 110, 115, 120, 125, 130, 135, 140, 145};
    QTest::newRow("empty caption, one item")
        << "" << 0 << 1 << "Please wait.. "
        << "Progress Bar" << QList<double>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90};
}

void CommandRunnerTest::captionCountsAndValueCreepsWhileWaiting() {
    QFETCH(QString, baseCaption);
    QFETCH(int, baseValue);
    QFETCH(int, itemCount);
    QFETCH(QString, countingPrefix);
    QFETCH(QString, finalCaption);
    QFETCH(QList<double>, values);

    QtProcessRunner runner;
    RecordingBar bar;
    RunOptions options;
    options.tickMs = 1;
    const RunResult result = RunAndWait(runner, "sleep", {"1.5"}, &bar, baseCaption, baseValue,
                                        itemCount, nullptr, options);
    QVERIFY(JudgeEngineRun(result, false).IsDone());

    // Every tick from the 50th on shows the next k; a value goes only with k = 0, 150, 300, ...
    QVERIFY(bar.history.size() >= 2);
    QVERIFY(bar.history.last().isCaption);
    QCOMPARE(bar.history.last().caption, finalCaption);
    int nextK = 0;
    int lastK = -1;
    qsizetype valuesSeen = 0;
    for (qsizetype i = 0; i + 1 < bar.history.size(); ++i) {
        const RecordingBar::Event& e = bar.history[i];
        if (e.isCaption) {
            QCOMPARE(e.caption, countingPrefix + QString::number(nextK));
            lastK = nextK++;
            continue;
        }
        QVERIFY2(lastK >= 0 && lastK % 150 == 0, qPrintable(QString::number(lastK)));
        QVERIFY(bar.history[i - 1].isCaption);
        QCOMPARE(e.value, values[std::min(valuesSeen, values.size() - 1)]);
        ++valuesSeen;
    }
    // Enough ticks for the value to have crept at least once.
    QVERIFY2(lastK >= 150, qPrintable(QString::number(lastK)));
    QCOMPARE(valuesSeen, qsizetype(lastK / 150 + 1));
    QCOMPARE(bar.Value(), values[std::min(valuesSeen, values.size()) - 1]);
}

void CommandRunnerTest::quickProcessOnlyRestoresTheCaption_data() {
    QTest::addColumn<QString>("baseCaption");
    QTest::addColumn<QString>("finalCaption");
    QTest::newRow("file caption") << "Processing: a.ogg"
                                  << "Processing: a.ogg";
    QTest::newRow("empty caption") << ""
                                   << "Progress Bar";
}

void CommandRunnerTest::quickProcessOnlyRestoresTheCaption() {
    QFETCH(QString, baseCaption);
    QFETCH(QString, finalCaption);
    QtProcessRunner runner;
    RecordingBar bar;
    const RunResult result = RunAndWait(runner, "true", {}, &bar, baseCaption, 100, 2);
    QVERIFY(JudgeEngineRun(result, false).IsDone());
    QCOMPARE(bar.Captions(), QStringList{finalCaption});
    QCOMPARE(bar.history.size(), 1);
    QCOMPARE(bar.Value(), 42.0);
}

void CommandRunnerTest::runsWithoutABar() {
    QtProcessRunner runner;
    RunOptions options;
    options.tickMs = 2; // ticks pass with nothing to show them on
    const RunResult result = RunAndWait(runner, "sh", {"-c", "sleep 0.3; exit 4"}, nullptr,
                                        "Processing: z.ogg", 100, 2, nullptr, options);
    QVERIFY(result.started);
    QVERIFY(result.normalExit);
    QCOMPARE(result.code, 4);
}

void CommandRunnerTest::handsOnOutputLines_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("lines") << "printf 'first\\nsecond\\n'" << QStringList{"first", "second"};
    QTest::newRow("carriage returns trimmed")
        << "printf 'first\\r\\nsecond\\r\\n'" << QStringList{"first", "second"};
    QTest::newRow("last line without a newline")
        << "printf 'first\\nsecond'" << QStringList{"first", "second"};
    QTest::newRow("nothing") << "true" << QStringList{};
}

void CommandRunnerTest::handsOnOutputLines() {
    QFETCH(QString, script);
    QFETCH(QStringList, lines);
    QtProcessRunner runner;
    QStringList seen;
    RunOptions options;
    options.onOutputLine = [&seen](const QString& line) { seen.append(line); };
    const RunResult result =
        RunAndWait(runner, "sh", {"-c", script}, nullptr, "", 0, 1, nullptr, options);
    QVERIFY(JudgeEngineRun(result, false).IsDone());
    QCOMPARE(seen, lines);
}

void CommandRunnerTest::abortStopsARunningProcess() {
    QtProcessRunner runner;
    RunControl control;
    RecordingBar bar;
    QTimer::singleShot(200, [&control] { control.Abort(); });
    QElapsedTimer clock;
    clock.start();
    const RunResult result =
        RunAndWait(runner, "sleep", {"30"}, &bar, "Processing: z.ogg", 100, 2, &control);
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(result.started);
    QVERIFY(!result.normalExit);
    QVERIFY(!JudgeEngineRun(result, false).IsDone());
    QVERIFY(control.Aborted());
    QCOMPARE(bar.Caption(), QString("Processing: z.ogg"));
    // The control no longer refers to the finished run.
    control.Abort();
}

void CommandRunnerTest::windowStaysResponsiveWithoutBusyWaiting() {
    QtProcessRunner runner;
    RecordingBar bar;
    bool fired = false;
    QTimer::singleShot(50, [&fired] { fired = true; });
    const double cpuBefore = CpuSeconds();
    QElapsedTimer clock;
    clock.start();
    const RunResult result = RunAndWait(runner, "sleep", {"1"}, &bar, "Processing: z.ogg", 100, 2);
    const double wall = static_cast<double>(clock.elapsed()) / 1000.0;
    const double cpu = CpuSeconds() - cpuBefore;
    QVERIFY(JudgeEngineRun(result, false).IsDone());
    // Events are only handled inside the wait, so the timer went off during it.
    QVERIFY(fired);
    QVERIFY(wall >= 0.9);
    QVERIFY2(cpu < 0.5 * wall, qPrintable(QString("cpu %1 s, wall %2 s").arg(cpu).arg(wall)));
}

void CommandRunnerTest::creepValue_data() {
    QTest::addColumn<int>("k");
    QTest::addColumn<int>("baseValue");
    QTest::addColumn<int>("itemCount");
    QTest::addColumn<std::optional<double>>("expected");

    // Step and cap per item count for a base of 100 (shares rounded half to even).
    struct Row {
        int count;
        double step;
        double cap;
    };
    const Row rows[] = {{1, 10, 190}, {2, 5, 145},  {3, 3, 130},  {4, 2, 123},
                        {5, 2, 118},  {10, 1, 109}, {19, 1, 104}, {20, 0, 105}};
    for (const Row& r : rows) {
        const QByteArray name = QByteArray::number(r.count) + " items";
        QTest::newRow((name + ", k 0").constData())
            << 0 << 100 << r.count << std::optional<double>(100);
        QTest::newRow((name + ", k 150").constData())
            << 150 << 100 << r.count << std::optional<double>(100 + r.step);
        // A step of 0 never moves the value, so it never reaches the cap.
        QTest::newRow((name + ", far on").constData())
            << 150 * 1000 << 100 << r.count << std::optional<double>(r.step == 0 ? 100 : r.cap);
    }
    QTest::newRow("2 items, just below the cap") << 1200 << 100 << 2 << std::optional<double>(140);
    QTest::newRow("2 items, at the cap") << 1350 << 100 << 2 << std::optional<double>(145);
    QTest::newRow("2 items, past the cap") << 1500 << 100 << 2 << std::optional<double>(145);
    QTest::newRow("3 items, just below the cap") << 1350 << 100 << 3 << std::optional<double>(127);
    QTest::newRow("19 items, capped early") << 750 << 100 << 19 << std::optional<double>(104);
    QTest::newRow("base 0, 1 item") << 300 << 0 << 1 << std::optional<double>(20);
    QTest::newRow("k 1") << 1 << 100 << 2 << std::optional<double>();
    QTest::newRow("k 149") << 149 << 100 << 2 << std::optional<double>();
    QTest::newRow("k 151") << 151 << 100 << 2 << std::optional<double>();
    QTest::newRow("negative k") << -150 << 100 << 2 << std::optional<double>();
    QTest::newRow("no items") << 150 << 100 << 0 << std::optional<double>();
}

void CommandRunnerTest::creepValue() {
    QFETCH(int, k);
    QFETCH(int, baseValue);
    QFETCH(int, itemCount);
    QFETCH(std::optional<double>, expected);
    QCOMPARE(CreepValue(k, baseValue, itemCount), expected);
}

QTEST_GUILESS_MAIN(CommandRunnerTest)
#include "test_command_runner.moc"
