// quorvane-join as a script uses it: the real program on files the test makes.

#include "Ogg.h"
#include "TestEnv.h"
#include "engine/JoinCommand.h"
#include "platform/QtProcessRunner.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// code holds the program's exit status, or -1 when it crashed or did not run.
struct Ran {
    int code = -1;
    QString out;
    QString err;
};

// Starts QUORVANE_JOIN_TOOL in folder so relative arguments resolve there, writes input and then
// closes standard input so a program reading a list or an answer sees the end of its input instead
// of waiting. It then waits with no time limit. Standard input is a pipe here, never a terminal.
Ran RunJoin(const QStringList& arguments, const QString& folder, const QByteArray& input = {}) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QUORVANE_JOIN_TOOL, arguments);
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(-1);
    Ran ran;
    // After a CrashExit the exit code means nothing, so it becomes -1.
    ran.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    ran.out = QString::fromUtf8(process.readAllStandardOutput());
    ran.err = QString::fromUtf8(process.readAllStandardError());
    return ran;
}

void MakeMono(const QString& path, double seconds) {
    // A sine source encoded as Vorbis with no channel option; the plan test expects this file to
    // be reported as mono, unlike the stereo tones.
    QCOMPARE(RunTool("ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                QString("sine=frequency=300:duration=%1").arg(seconds), "-c:a",
                                "libvorbis", path}),
             0);
}

} // namespace

class JoinCommandTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void exitCodes_data();
    void exitCodes();
    void planTouchesNothing();
    void inputsFromAListOrStandardInput();
    void terminalAsksBeforeReencoding_data();
    void terminalAsksBeforeReencoding();
    void helpAndVersion();

private:
    QTemporaryDir dir_;
};

void JoinCommandTest::initTestCase() {
    // a.ogg and b.ogg last 1.0 s and 0.5 s, so a copy of a then b is 1.5 s and a, mono, b
    // re-encoded is 2.0 s. mono.ogg differs in channels, which forces a re-encode, and notes.ogg
    // has the right extension but no audio in it.
    MakeTone(dir_.filePath("a.ogg"), 1.0, 440);
    MakeTone(dir_.filePath("b.ogg"), 0.5, 660);
    MakeMono(dir_.filePath("mono.ogg"), 0.5);
    WriteFile(dir_.filePath("notes.ogg"), "not audio");
}

void JoinCommandTest::exitCodes_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error");  // a part of standard error
    QTest::addColumn<double>("seconds"); // of out.ogg; 0 when none may be written
    QTest::newRow("copy") << QStringList{"-o", "out.ogg", "a.ogg", "b.ogg"} << 0 << "" << 1.5;
    QTest::newRow("long option, then a re-encode with --yes")
        << QStringList{"--output=out.ogg", "--yes", "a.ogg", "mono.ogg", "b.ogg"} << 0 << "" << 2.0;
    // Without a terminal there is no one to ask, so the run fails with 3 at once instead of
    // waiting for an answer.
    QTest::newRow("re-encode without a terminal or --yes")
        << QStringList{"-o", "out.ogg", "a.ogg", "mono.ogg"} << 3 << "needs --yes" << 0.0;
    // The error names the input by its full path, resolved against the working folder, after the
    // program's own name.
    QTest::newRow("input that is not audio")
        << QStringList{"-o", "out.ogg", "a.ogg", "notes.ogg"} << 3
        << "quorvane-join: " + dir_.filePath("notes.ogg") + ": not Ogg audio" << 0.0;
    QTest::newRow("missing input") << QStringList{"-o", "out.ogg", "a.ogg", "gone.ogg"} << 3
                                   << dir_.filePath("gone.ogg") + ": not found" << 0.0;
    // The rows from here all exit with 2, because the command line itself cannot be used.
    QTest::newRow("no output") << QStringList{"a.ogg", "b.ogg"} << 2 << "no output file" << 0.0;
    QTest::newRow("one input") << QStringList{"-o", "out.ogg", "a.ogg"} << 2 << "at least two"
                               << 0.0;
    QTest::newRow("unknown option") << QStringList{"--fast", "-o", "out.ogg", "a.ogg", "b.ogg"} << 2
                                    << "unrecognized option '--fast'" << 0.0;
    QTest::newRow("output folder missing") << QStringList{"-o", "nowhere/out.ogg", "a.ogg", "b.ogg"}
                                           << 2 << "the folder does not exist" << 0.0;
    // -o comes last, with nothing after it to serve as its value.
    QTest::newRow("option argument missing")
        << QStringList{"a.ogg", "b.ogg", "-o"} << 2 << "requires an argument" << 0.0;
}

void JoinCommandTest::exitCodes() {
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, error);
    QFETCH(double, seconds);
    const QString out = dir_.filePath("out.ogg");
    // Removing out.ogg first stops a file left by an earlier row from passing the "not written"
    // check or feeding the duration probe.
    QFile::remove(out);
    const Ran ran = RunJoin(arguments, dir_.path());
    QVERIFY2(ran.code == code, qPrintable(QString::number(ran.code) + ": " + ran.err));
    QVERIFY2(ran.err.contains(error), qPrintable(ran.err));
    if (seconds > 0) {
        // 0.1 s of tolerance allows for rounding in the encoded length.
        QVERIFY2(qAbs(ProbeDuration(out) - seconds) < 0.1, qPrintable(ran.err));
        QVERIFY(ran.err.isEmpty()); // not a terminal: no progress, and nothing went wrong
    } else {
        QVERIFY(!QFileInfo::exists(out));
    }
    // Nothing is left beside the output either way.
    const QStringList left = QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden);
    QVERIFY2(left.filter(".part").isEmpty(), qPrintable(left.join(' ')));
}

void JoinCommandTest::planTouchesNothing() {
    const QString out = dir_.filePath("planned.ogg");
    // Filled beforehand so that any write by --plan would show up as changed bytes.
    WriteFile(out, "earlier");
    const Ran copy = RunJoin({"--plan", "-o", "planned.ogg", "a.ogg", "b.ogg"}, dir_.path());
    QCOMPARE(copy.code, 0);
    QVERIFY2(copy.out.startsWith("copy: joined as they are"), qPrintable(copy.out));
    // The plan lists each input by full path, then a tab, then its rate, channels, codec and
    // length.
    QVERIFY(copy.out.contains(dir_.filePath("b.ogg") + "\t44100 Hz stereo Vorbis, 0.500 s"));
    const Ran mixed = RunJoin({"--plan", "-o", "planned.ogg", "a.ogg", "mono.ogg"}, dir_.path());
    QCOMPARE(mixed.code, 0);
    // One input that differs switches the whole plan from copying to re-encoding.
    QVERIFY2(mixed.out.startsWith("re-encode into "), qPrintable(mixed.out));
    QVERIFY(mixed.out.contains(dir_.filePath("mono.ogg") + "\t44100 Hz mono Vorbis"));
    QCOMPARE(Bytes(out), QByteArray("earlier"));
}

void JoinCommandTest::inputsFromAListOrStandardInput() {
    // Relative lines are taken from the working folder; blank lines and CR LF endings are fine.
    WriteFile(dir_.filePath("list.txt"), "a.ogg\r\n\r\n" + dir_.filePath("b.ogg").toUtf8() + "\n");
    const QString out = dir_.filePath("listed.ogg");
    const Ran fromFile = RunJoin({"-o", "listed.ogg", "-@", "list.txt"}, dir_.path());
    QVERIFY2(fromFile.code == 0, qPrintable(fromFile.err));
    QVERIFY(qAbs(ProbeDuration(out) - 1.5) < 0.1);
    QFile::remove(out);
    const Ran fromInput =
        RunJoin({"-o", "listed.ogg", "-@", "-"}, dir_.path(), "b.ogg\na.ogg\nb.ogg\n");
    QVERIFY2(fromInput.code == 0, qPrintable(fromInput.err));
    QVERIFY(qAbs(ProbeDuration(out) - 2.0) < 0.1);
}

void JoinCommandTest::terminalAsksBeforeReencoding_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("code");
    QTest::newRow("yes") << "y\n" << 0;
    QTest::newRow("no") << "n\n" << 3;
    QTest::newRow("no answer") << "" << 3;
}

void JoinCommandTest::terminalAsksBeforeReencoding() {
    QFETCH(QString, answer);
    QFETCH(int, code);
    QString err;
    // Holds the single answer; readLine hands it out once and then reports the end of input. An
    // empty answer counts as the end of input straight away, which is what the "no answer" row
    // uses.
    QStringList pending{answer};
    CommandIo io;
    io.out = [](const QString&) {};
    io.err = [&err](const QString& text) { err += text; };
    io.readLine = [&pending]() -> std::optional<QString> {
        if (pending.isEmpty() || pending.constFirst().isEmpty()) {
            return std::nullopt;
        }
        return pending.takeFirst();
    };
    // With a terminal the command asks instead of failing as the pipe-fed exitCodes row does, and
    // the io callbacks stand in for that terminal.
    io.inputIsTerminal = true;
    io.workingFolder = dir_.path();
    QtProcessRunner runner;
    const QString out = dir_.filePath("asked.ogg");
    QFile::remove(out);
    // Called in-process rather than through RunJoin, so the question and the answer go through io.
    const int exit = RunJoinCommand({"-o", "asked.ogg", "a.ogg", "mono.ogg"}, io, runner);
    QVERIFY2(exit == code, qPrintable(err));
    // The question names the file that differs and waits on the same line.
    QVERIFY2(err.contains("mono.ogg: 44100 Hz mono Vorbis") && err.contains(" [y/N] "),
             qPrintable(err));
    if (code == 0) {
        // a.ogg at 1.0 s plus mono.ogg at 0.5 s gives 1.5 s.
        QVERIFY(qAbs(ProbeDuration(out) - 1.5) < 0.1);
    } else {
        QVERIFY(!QFileInfo::exists(out));
    }
}

void JoinCommandTest::helpAndVersion() {
    const Ran help = RunJoin({"--help"}, dir_.path());
    QCOMPARE(help.code, 0);
    QVERIFY(help.out.startsWith("Usage: quorvane-join [OPTION]... -o OUTPUT INPUT..."));
    QVERIFY(help.out.contains("Exit status:"));
    const Ran version = RunJoin({"--version"}, dir_.path());
    QCOMPARE(version.code, 0);
    // The expected text is pasted together from literals and the QUORVANE_VERSION macro, so it
    // follows the build's version.
    QCOMPARE(version.out, QString("quorvane-join (Quorvane) " QUORVANE_VERSION "\n"));
}

QTEST_GUILESS_MAIN(JoinCommandTest)
#include "test_join_command.moc"
