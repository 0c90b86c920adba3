/*
 * Drives the join window end to end against real Ogg files and ffmpeg. Each test builds inputs
 * under the fixture's temporary root, lists them in the form, sets the output folder text, clicks
 * or calls the join button, then waits with RunsToEnd. The fixture clock's `during` hook runs
 * inside each per-entry pause, so tests use it to sample the caption or the progress, remove an
 * input, click again or stop the run mid-way. `asked` keeps the pause lengths requested. Dialog
 * texts, icons and buttons are read back from the fixture's record, and messageAnswers scripts the
 * replies in order. Several tests put a shell-script ffmpeg first on PATH through WithPath so the
 * engine hangs, leaves a mark or is absent.
 */
#include "FormFixture.h"
#include "Ogg.h"
#include "app/CaptionProgressBar.h"
#include "app/JoinTexts.h"
#include "join/Engine.h"

#include <QDirIterator>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <csignal>
#include <sys/resource.h>

namespace {

// Only joined.ogg in the output folder, nothing in the temporary folder.
void VerifyNothingLeftBehind(const FormFixture& f, const QString& out) {
    // FilesBelow gives paths relative to the folder, so callers that keep their inputs in `out`
    // cannot use this check and compare FilesBelow themselves.
    QCOMPARE(FilesBelow(out), QStringList{"joined.ogg"});
    // Temporary files must be gone after success, failure and stop alike.
    QCOMPARE(FilesBelow(f.test.paths.temp), QStringList());
}

// Two short tones listed in the window, which joins them in the folder it answers.
QString TwoShortInputs(FormFixture& f, Form1& form) {
    // Inputs and output share one folder here, so callers of this helper must not use
    // VerifyNothingLeftBehind.
    QString out = f.root.filePath("out");
    QDir().mkpath(out);
    // Two tones made alike by the same helper, which withoutFfmpegSaysWhatToInstall shows join
    // without ffmpeg, giving about 0.6 s of output.
    MakeTone(out + "/a.ogg", 0.3);
    MakeTone(out + "/b.ogg", 0.3);
    form.List().AppendAll({out + "/a.ogg", out + "/b.ogg"});
    form.Text1->setText(out);
    return out;
}

// A stand-in for ffmpeg on PATH, for what the real one cannot be made to do on cue.
void InstallFakeEngine(const QString& folder, const QByteArray& script) {
    const QString path = folder + "/ffmpeg";
    // The shebang lets the script run when PATH lookup finds it as ffmpeg; callers pass a folder
    // they do not create first.
    WriteFile(path, "#!/bin/sh\n" + script);
    // Owner read, write and execute; without ExeOwner the script could not be executed.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Two inputs that differ listed in the window, an earlier joined.ogg, and an encoder stand-in in
// `bin` that notes its pid and never ends: a join that waits until it is stopped.
struct HangingJoin {
    // Folder holding the fake ffmpeg, to be put first on PATH.
    QString bin;
    // The script writes its pid here before exec, so the file's presence means the engine has
    // started.
    QString pidFile;
    // Output folder that already holds a joined.ogg reading "keep me".
    QString out;
};

HangingJoin ListHangingJoin(FormFixture& f, Form1& form) {
    HangingJoin join{f.root.filePath("bin"), f.root.filePath("engine.pid"), f.root.filePath("out")};
    // `echo $$` writes the shell's pid, and `exec` turns that same process into sleep, so killing
    // that pid ends the engine; 60 s outlasts the 20-second bound the tests check.
    InstallFakeEngine(join.bin,
                      QString("echo $$ > '%1'\nexec sleep 60\n").arg(join.pidFile).toUtf8());
    WriteFile(join.out + "/joined.ogg", "keep me");
    const QString in = f.root.filePath("in");
    QDir().mkpath(in);
    MakeTone(in + "/a.ogg", 0.3);
    // Real ffmpeg encodes this input, since PATH is not changed yet; it differs from the MakeTone
    // input, so the join asks to re-encode and must start the engine.
    const int made = RunTool("ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                        "sine=duration=2", "-c:a", "libvorbis", in + "/mono.ogg"});
    // qFail only records the failure and returns from this helper, so callers check
    // QTest::currentTestFailed right after.
    if (made != 0) {
        QTest::qFail("the mono input could not be made", __FILE__, __LINE__);
    }
    form.List().AppendAll({in + "/a.ogg", in + "/mono.ogg"});
    form.Text1->setText(join.out);
    return join;
}

// Runs `body` with PATH set to `path`, restoring it afterwards.
template <class Body> void WithPath(const QString& path, Body body) {
    // A failing QVERIFY inside `body` returns only from the lambda, so PATH is still restored for
    // the checks and tests that follow.
    const QByteArray saved = qgetenv("PATH");
    qputenv("PATH", path.toUtf8());
    body();
    qputenv("PATH", saved);
}

} // namespace

// QTest runs the private slots in declaration order, and each _data slot feeds rows to the slot of
// the same name.
class JoinRunTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void joinsTheListInOrder_data();
    void joinsTheListInOrder();
    void checksBeforeTouchingAnything_data();
    void checksBeforeTouchingAnything();
    void failedJoinKeepsTheEarlierResult_data();
    void failedJoinKeepsTheEarlierResult();
    void progressFollowsTheListAndCopiesNeedNoEngine();
    void secondClickDuringARunDoesNothing();
    void withoutFfmpegSaysWhatToInstall();
    void closingTheWindowStopsAndCleansUp();
    void realPauseKeepsTheWindowResponsive();
    void commandLineJoinsAsTheWindowDoes();
    void escapeStopsAJoin_data();
    void escapeStopsAJoin();
    void relativeOutputFolderIsAFolderHere();
    void signalDuringThePausesLeavesNothing();

private:
    // A member, so the configuration folder lasts until the test object is destroyed, after every
    // test function.
    QTemporaryDir config_;
};

void JoinRunTest::initTestCase() {
    UseTemporaryConfigHome(config_);
    // Several tests close or hide the form, and that must not quit the application while tests
    // remain.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // Checked once up front, since most tests make their inputs with real ffmpeg.
    QVERIFY2(!FindEngine().isEmpty(), "ffmpeg must be installed (make test installs it)");
}

void JoinRunTest::joinsTheListInOrder_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("trailingSlash");
    QTest::addColumn<QStringList>("captions");
    // Each caption is "Processing: " plus the file name alone, without its folder.
    QTest::newRow("plain names") << QStringList{"a.ogg", "b.ogg", "c.ogg"} << true
                                 << QStringList{"Processing: a.ogg", "Processing: b.ogg",
                                                "Processing: c.ogg"};
    // Checks that a folder typed without the final slash names the same place.
    QTest::newRow("output folder without slash")
        << QStringList{"a.ogg", "b.ogg"} << false
        << QStringList{"Processing: a.ogg", "Processing: b.ogg"};
    // The last two differ only by where the apostrophe is: they must not share one copy.
    QTest::newRow("apostrophes") << QStringList{"x/it's.ogg", "rock 'n' roll.ogg", "y/its'.ogg"}
                                 << true
                                 << QStringList{"Processing: its.ogg",
                                                "Processing: rock n roll.ogg",
                                                "Processing: its.ogg"};
    // Spaces, '#' and non-ASCII names must reach the caption and the engine unchanged.
    QTest::newRow("spaces and other scripts")
        << QStringList{"my song.ogg", "Łódź – ünï.ogg", "日本 #1.ogg"} << true
        << QStringList{"Processing: my song.ogg", "Processing: Łódź – ünï.ogg",
                       "Processing: 日本 #1.ogg"};
}

void JoinRunTest::joinsTheListInOrder() {
    QFETCH(QStringList, names);
    QFETCH(bool, trailingSlash);
    QFETCH(QStringList, captions);
    FormFixture f;
    auto form = f.Start();
    const QString inputs = f.root.filePath("in");
    const QString out = f.root.filePath("out");
    QVERIFY(QDir().mkpath(out));
    double total = 0;
    QStringList sizes;
    for (int i = 0; i < names.size(); ++i) {
        const QString path = inputs + "/" + names[i];
        QDir().mkpath(QFileInfo(path).path());
        const double seconds = 0.5 + 0.25 * i; // unequal, so the sum says all were joined
        // Frequencies 300, 500, 700 Hz and lengths 0.5, 0.75, 1.0 s; the three-entry rows expect
        // 2.25 s in all.
        MakeTone(path, seconds, 300 + 200 * i);
        total += seconds;
        form->List().Append(path);
        // Recorded before the run to show afterwards that no input was rewritten.
        sizes.append(QString::number(QFileInfo(path).size()));
    }
    // Must be replaced by the new join; the duration probe below could not pass on these bytes.
    WriteFile(out + "/joined.ogg", "an earlier result");
    form->Text1->setText(trailingSlash ? out + "/" : out);
    QStringList seen;
    // Called in each per-entry pause, so `seen` gets one caption per entry in list order.
    f.test.clock.during = [&] { seen.append(form->ProgressBar1->Caption()); };

    // A real click rather than PushButton2_Click, so the button's signal wiring is tested too.
    QTest::mouseClick(form->PushButton2, Qt::LeftButton);
    QVERIFY(RunsToEnd(*form));

    QCOMPARE(f.test.dialogs.texts(), QStringList{"Done."});
    QCOMPARE(f.test.dialogs.messages[0].title, QString("Quorvane"));
    QCOMPARE(f.test.dialogs.messages[0].icon, Dialogs::Icon::None);
    QCOMPARE(seen, captions);
    // Within 50 ms of the summed lengths, so every input counted in full.
    QVERIFY(qAbs(ProbeDuration(out + "/joined.ogg") - total) < 0.05);
    VerifyNothingLeftBehind(f, out);
    for (int i = 0; i < names.size(); ++i) { // the inputs are never touched
        QCOMPARE(QString::number(QFileInfo(inputs + "/" + names[i]).size()), sizes[i]);
    }
    // After the run the bar is back to zero with its idle caption.
    QCOMPARE(form->ProgressBar1->Value(), 0.0);
    QCOMPARE(form->ProgressBar1->Caption(), QString("Progress Bar"));
    QCOMPARE(form->MousePointer(), Form1::Pointer::Default);
    // The list is kept after a successful join.
    QCOMPARE(form->List().Count(), names.size());
}

void JoinRunTest::checksBeforeTouchingAnything_data() {
    QTest::addColumn<int>("entries");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("message");
    // `folder` is relative to the fixture root; the empty row passes an empty QString instead.
    QTest::newRow("empty list") << 0 << "out/"
                                << "No files added.";
    QTest::newRow("one entry") << 1 << "out/"
                               << "Must be at least 2 files to join.";
    QTest::newRow("missing folder") << 2 << "nowhere/"
                                    << "Folder does not exist. Please select "
                                       "another folder.";
    QTest::newRow("empty folder text") << 2 << ""
                                       << "Folder does not exist. Please select "
                                          "another folder.";
    // This path exists but is a file, so mere existence must not pass the check.
    QTest::newRow("a file, not a folder") << 2 << "out/joined.ogg"
                                          << "Folder does not exist. "
                                             "Please select another "
                                             "folder.";
}

void JoinRunTest::checksBeforeTouchingAnything() {
    QFETCH(int, entries);
    QFETCH(QString, folder);
    QFETCH(QString, message);
    FormFixture f;
    auto form = f.Start();
    const QString out = f.root.filePath("out");
    // The listed inputs never exist, so these rows only pass if count and folder are checked
    // before any input is opened.
    WriteFile(out + "/joined.ogg", "keep me");
    for (int i = 0; i < entries; ++i) {
        form->List().Append(out + QString("/in%1.ogg").arg(i));
    }
    form->Text1->setText(folder.isEmpty() ? QString() : f.root.filePath(folder));
    bool wentBusy = false;
    // Any progress change would mean the run had begun.
    connect(form->ProgressBar1, &QProgressBar::valueChanged, [&] { wentBusy = true; });

    form->PushButton2_Click();
    QVERIFY(RunsToEnd(*form));

    QCOMPARE(f.test.dialogs.texts(), QStringList{message});
    QCOMPARE(f.test.dialogs.messages[0].icon, Dialogs::Icon::None);
    QCOMPARE(Bytes(out + "/joined.ogg"), QByteArray("keep me"));
    VerifyNothingLeftBehind(f, out);
    // No pause was asked for, so no entry was processed.
    QVERIFY(f.test.clock.asked.isEmpty());
    QVERIFY(!wentBusy);
    QCOMPARE(form->MousePointer(), Form1::Pointer::Default);
}

void JoinRunTest::failedJoinKeepsTheEarlierResult_data() {
    QTest::addColumn<QString>("broken");
    QTest::addColumn<QString>("said");
    QTest::addColumn<Dialogs::Icon>("icon");
    // Found out before anything is touched:
    QTest::newRow("missing input") << "missing"
                                   << "bad.ogg: not found" << Dialogs::Icon::Warning;
    QTest::newRow("text file") << "text"
                               << "bad.ogg: not Ogg audio" << Dialogs::Icon::Warning;
    QTest::newRow("empty file") << "empty"
                                << "bad.ogg: empty" << Dialogs::Icon::Warning;
    QTest::newRow("cut-off header") << "truncated"
                                    << "bad.ogg: cut short" << Dialogs::Icon::Warning;
    // Found out when it is read: an input that goes away while the run is under way.
    QTest::newRow("input vanishes during the run")
        << "vanishes"
        << "bad.ogg is missing." << Dialogs::Icon::Warning;
}

void JoinRunTest::failedJoinKeepsTheEarlierResult() {
    QFETCH(QString, broken);
    QFETCH(QString, said);
    QFETCH(Dialogs::Icon, icon);
    FormFixture f;
    auto form = f.Start();
    const QString out = f.root.filePath("out");
    const QByteArray earlier = "the earlier joined file";
    WriteFile(out + "/joined.ogg", earlier);
    const QString good = f.root.filePath("in/good.ogg");
    const QString bad = f.root.filePath("in/bad.ogg");
    QDir().mkpath(f.root.filePath("in"));
    MakeTone(good, 0.5);
    if (broken == "text") {
        WriteFile(bad, "this is no audio\n");
    } else if (broken == "empty") {
        WriteFile(bad, "");
    } else if (broken == "truncated") {
        // The first 200 bytes of a valid file: a header that begins correctly but ends early.
        WriteFile(bad, Bytes(good).left(200));
    } else if (broken == "vanishes") {
        MakeTone(bad, 0.5);
        // Removes bad.ogg in the first pause, which is good.ogg's, after the up-front checks
        // passed, so only reading it during the run can notice; later calls find nothing to
        // remove.
        f.test.clock.during = [&] { QFile::remove(bad); };
    }
    form->List().AppendAll({good, bad});
    form->Text1->setText(out + "/");

    form->PushButton2_Click();
    QVERIFY(RunsToEnd(*form));

    QCOMPARE(f.test.dialogs.messages.size(), 1);
    const auto& shown = f.test.dialogs.messages[0];
    QCOMPARE(shown.icon, icon);
    QVERIFY2(shown.text.contains(said), qPrintable(shown.text));
    // The earlier joined.ogg must be unchanged whether the failure is found before or during the
    // run.
    QCOMPARE(Bytes(out + "/joined.ogg"), earlier);
    VerifyNothingLeftBehind(f, out);
    // Failed runs keep the list for another try.
    QCOMPARE(form->List().Count(), 2);
    QCOMPARE(form->MousePointer(), Form1::Pointer::Default);
    if (broken != "vanishes") {
        QVERIFY(f.test.clock.asked.isEmpty()); // stopped before the run began
    }
}

void JoinRunTest::progressFollowsTheListAndCopiesNeedNoEngine() {
    FormFixture f;
    auto form = f.Start();
    // An ffmpeg that leaves a mark: joining files made alike must not start it.
    const QString bin = f.root.filePath("bin");
    const QString mark = f.root.filePath("ffmpeg-ran");
    // Touches a mark file and exits 1, so any call would both show up and fail the join.
    InstallFakeEngine(bin, QString("touch '%1'\nexit 1\n").arg(mark).toUtf8());
    const QString out = f.root.filePath("out");
    QDir().mkpath(out);
    const QString music = f.root.filePath("music");
    // The folders differ but the files are made alike, so the join must copy them without the
    // engine.
    for (const QString name : {"A/x.ogg", "B/y.ogg", "C/ż.ogg"}) {
        QDir().mkpath(QFileInfo(music + "/" + name).path());
        MakeTone(music + "/" + name, 0.3);
        form->List().Append(music + "/" + name);
    }
    form->Text1->setText(out);
    QList<double> values;
    // One sample per pause: progress for entry i (from 0) is (i+1)*100/n, set before its pause, so
    // 33.33, 66.67 and 100 for three entries.
    f.test.clock.during = [&] { values.append(form->ProgressBar1->Value()); };

    WithPath(bin + ":" + qEnvironmentVariable("PATH"), [&] {
        form->PushButton2_Click();
        QVERIFY(RunsToEnd(*form));
    });

    QCOMPARE(f.test.dialogs.texts(), QStringList{"Done."});
    QVERIFY(!QFile::exists(mark));
    QCOMPARE(values.size(), 3);
    // Compared with a tolerance because 100/3 has no exact binary value.
    QVERIFY(qAbs(values[0] - 100.0 / 3) < 1e-9);
    QVERIFY(qAbs(values[1] - 200.0 / 3) < 1e-9);
    QCOMPARE(values[2], 100.0);
    // One one-second pause asked for per entry.
    QCOMPARE(f.test.clock.asked, (QList<double>{1.0, 1.0, 1.0}));
    // Each of the two junctions may add up to one long block (2048 samples here).
    const double seconds = ProbeDuration(out + "/joined.ogg");
    // 0.9 s is three 0.3 s tones; the upper bound adds 2*2048/44100, about 0.093 s.
    QVERIFY2(seconds >= 0.9 && seconds <= 0.9 + 2 * 2048 / 44100.0,
             qPrintable(QString::number(seconds)));
}

void JoinRunTest::secondClickDuringARunDoesNothing() {
    FormFixture f;
    auto form = f.Start();
    const QString out = TwoShortInputs(f, *form);
    int clicks = 0;
    f.test.clock.during = [&] {
        // Only the first pause clicks, so a click that did start a second run could not go on
        // clicking.
        if (clicks++ == 0) {
            QCOMPARE(form->MousePointer(), Form1::Pointer::Busy);
            // A real click while the pointer shows busy; a second run would have made `asked` hold
            // four pauses.
            QTest::mouseClick(form->PushButton2, Qt::LeftButton);
        }
    };

    form->PushButton2_Click();
    QVERIFY(RunsToEnd(*form));

    QCOMPARE(f.test.clock.asked.size(), 2); // one run's pauses, not two runs'
    QCOMPARE(f.test.dialogs.texts(), QStringList{"Done."});
    // 0.6 s is one join of two 0.3 s tones.
    QVERIFY(qAbs(ProbeDuration(out + "/joined.ogg") - 0.6) < 0.05);
}

void JoinRunTest::withoutFfmpegSaysWhatToInstall() {
    FormFixture f;
    const QString out = f.root.filePath("out");
    const QString in = f.root.filePath("in");
    QDir().mkpath(in);
    MakeTone(in + "/a.ogg", 0.3);
    MakeTone(in + "/b.ogg", 0.3);
    // Made with real ffmpeg before PATH is emptied below.
    QVERIFY(RunTool("ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                               "sine=duration=0.3", "-c:a", "libvorbis", in + "/mono.ogg"}) == 0);
    // This empty folder becomes the whole PATH, so no ffmpeg can be found.
    QDir().mkpath(f.root.filePath("empty-bin"));
    // Files that differ need the engine; files made alike join without it.
    for (const QString& second : {QString("mono.ogg"), QString("b.ogg")}) {
        // A fresh form each round, with the recorded messages cleared so each round's texts start
        // empty.
        auto form = f.Start();
        f.test.dialogs.messages.clear();
        // Rewritten each round, since the second round replaces it.
        WriteFile(out + "/joined.ogg", "keep me");
        form->List().AppendAll({in + "/a.ogg", in + "/" + second});
        form->Text1->setText(out);

        WithPath(f.root.filePath("empty-bin"), [&] {
            form->PushButton2_Click();
            QVERIFY(RunsToEnd(*form));
        });

        if (second == "mono.ogg") {
            QCOMPARE(f.test.dialogs.texts(), QStringList{kNoEngineMessage});
            QCOMPARE(f.test.dialogs.messages[0].icon, Dialogs::Icon::Warning);
            QVERIFY(kNoEngineMessage.contains("apt-get install ffmpeg"));
            QCOMPARE(Bytes(out + "/joined.ogg"), QByteArray("keep me"));
        } else {
            QCOMPARE(f.test.dialogs.texts(), QStringList{"Done."});
            QVERIFY(qAbs(ProbeDuration(out + "/joined.ogg") - 0.6) < 0.05);
        }
        VerifyNothingLeftBehind(f, out);
        QCOMPARE(form->MousePointer(), Form1::Pointer::Default);
    }
}

void JoinRunTest::closingTheWindowStopsAndCleansUp() {
    FormFixture f;
    auto form = f.Start();
    const HangingJoin hanging = ListHangingJoin(f, *form);
    const QString& bin = hanging.bin;
    const QString& pidFile = hanging.pidFile;
    const QString& out = hanging.out;
    // ListHangingJoin can only record a failure, so this stops the test before clicking.
    QVERIFY(!QTest::currentTestFailed());
    // Yes to re-encoding, then Yes to "Stop joining?" when the window is closed.
    f.test.dialogs.messageAnswers = {Dialogs::Answer::Yes, Dialogs::Answer::Yes};
    // Shown so close() goes through the window's close handling.
    form->show();
    QTimer closer;
    // Polls every 20 ms; once the pid file exists the engine runs, so the close hits a live run.
    connect(&closer, &QTimer::timeout, [&] {
        if (QFile::exists(pidFile)) {
            form->close();
        }
    });
    closer.start(20);
    QElapsedTimer clock;
    clock.start();

    WithPath(bin + ":" + qEnvironmentVariable("PATH"), [&] {
        form->PushButton2_Click();
        QVERIFY(RunsToEnd(*form));
    });

    // Well under the engine's 60 s sleep, so the stop ended the engine instead of waiting for it.
    QVERIFY(clock.elapsed() < 20000);
    // The re-encode question, the stop question, and nothing after them.
    QCOMPARE(f.test.dialogs.texts().size(), 2);
    QCOMPARE(f.test.dialogs.texts().constLast(), QString("Stop joining?"));
    QCOMPARE(f.test.dialogs.messages.constLast().buttons, Dialogs::Buttons::YesNo);
    QCOMPARE(f.test.dialogs.messages.constLast().icon, Dialogs::Icon::None);
    // The pid the script's echo wrote.
    const pid_t pid = QString::fromUtf8(Bytes(pidFile)).trimmed().toInt();
    QVERIFY(pid > 0);
    // Signal 0 only tests whether the process exists; the call fails once it is gone.
    QVERIFY(kill(pid, 0) != 0); // the engine is gone
    QCOMPARE(Bytes(out + "/joined.ogg"), QByteArray("keep me"));
    VerifyNothingLeftBehind(f, out);
    QVERIFY(!form->Join().Running());
}

void JoinRunTest::realPauseKeepsTheWindowResponsive() {
    FormFixture f;
    f.test.clock.scale = 1.0; // the real one-second pause per entry
    auto form = f.Start();
    const QString out = TwoShortInputs(f, *form);
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    // At least two seconds of pauses at one tick per 100 ms give about 20 ticks; 15 leaves margin.
    ticker.start(100);
    QElapsedTimer wall;
    wall.start();
    const double cpuBefore = CpuSeconds();

    form->PushButton2_Click();
    QVERIFY(RunsToEnd(*form));

    const double wallSeconds = wall.elapsed() / 1000.0;
    const double cpu = CpuSeconds() - cpuBefore;
    QCOMPARE(f.test.dialogs.texts(), QStringList{"Done."});
    // Two entries, one real second each.
    QVERIFY(wallSeconds >= 2.0);
    QVERIFY2(ticks >= 15, qPrintable(QString::number(ticks))); // events went on meanwhile
    // Under half the wall time in CPU, so the pauses wait instead of spinning.
    QVERIFY2(cpu < wallSeconds / 2,
             qPrintable(QString("%1 s CPU in %2 s").arg(cpu).arg(wallSeconds)));
}

// The decoded audio of a file, as a checksum.
QString DecodedChecksum(const QString& path) {
    // ffmpeg's md5 output format hashes the decoded samples, so two files with different container
    // bytes but the same audio give the same line.
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-nostdin", "-loglevel", "error", "-i", path, "-f", "md5", "-"});
    // -1 means no timeout; if ffmpeg fails, the output is empty and the caller's "MD5=" check
    // fails.
    ffmpeg.waitForFinished(-1);
    return QString::fromUtf8(ffmpeg.readAllStandardOutput()).trimmed();
}

void JoinRunTest::commandLineJoinsAsTheWindowDoes() {
    FormFixture f;
    const QString in = f.root.filePath("in");
    QDir().mkpath(in);
    MakeTone(in + "/a.ogg", 0.4, 440);
    MakeTone(in + "/b.ogg", 0.3, 550);
    QVERIFY(RunTool("ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                               "sine=frequency=300:duration=0.2", "-c:a", "libvorbis",
                               in + "/mono.ogg"}) == 0);
    // The second case adds a file made apart from the tones, so the window and the tool must also
    // agree when re-encoding.
    const QList<QStringList> cases{{"a.ogg", "b.ogg"}, {"a.ogg", "mono.ogg", "b.ogg"}};
    for (const QStringList& names : cases) {
        auto form = f.Start();
        // The same folder both rounds; the second join replaces the first output.
        const QString out = f.root.filePath("window");
        QDir().mkpath(out);
        QStringList paths;
        for (const QString& name : names) {
            paths.append(in + "/" + name);
        }
        form->List().AppendAll(paths);
        form->Text1->setText(out);
        // Yes answers a re-encode question if one is asked.
        f.test.dialogs.messageAnswers = {Dialogs::Answer::Yes, Dialogs::Answer::Ok};
        f.test.dialogs.messages.clear();
        form->PushButton2_Click();
        QVERIFY(RunsToEnd(*form));
        QCOMPARE(f.test.dialogs.texts().constLast(), QString("Done."));

        QProcess cli;
        // --yes gives the tool the same Yes the window got; the tool's output goes outside the
        // window's folder.
        cli.start(QUORVANE_JOIN_TOOL,
                  QStringList{"--yes", "-o", f.root.filePath("cli.ogg")} + paths);
        QVERIFY(cli.waitForFinished(-1));
        QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());
        const QString window = DecodedChecksum(out + "/joined.ogg");
        QVERIFY(window.startsWith("MD5="));
        // Decoded audio is compared, not file bytes.
        QCOMPARE(DecodedChecksum(f.root.filePath("cli.ogg")), window);
    }
}

void JoinRunTest::escapeStopsAJoin_data() {
    QTest::addColumn<bool>("stop");
    QTest::newRow("Yes stops it") << true;
    QTest::newRow("No lets it go on") << false;
}

void JoinRunTest::escapeStopsAJoin() {
    QFETCH(bool, stop);
    FormFixture f;
    auto form = f.Start();
    const HangingJoin hanging = ListHangingJoin(f, *form);
    const QString& bin = hanging.bin;
    const QString& pidFile = hanging.pidFile;
    const QString& out = hanging.out;
    QVERIFY(!QTest::currentTestFailed());
    // The first Yes agrees to re-encode; the second answers "Stop joining?".
    f.test.dialogs.messageAnswers = {Dialogs::Answer::Yes,
                                     stop ? Dialogs::Answer::Yes : Dialogs::Answer::No};
    form->show();
    // Key events go to the active window, so the Escape press below needs it active.
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    bool pressed = false;
    QTimer presser;
    connect(&presser, &QTimer::timeout, [&] {
        // Size above zero waits until echo has written the pid, not just created the file.
        if (!pressed && QFile::exists(pidFile) && QFile(pidFile).size() > 0) {
            pressed = true;
            // Escape is sent to the list view, so the form must react to it from a child widget.
            QTest::keyClick(static_cast<QWidget*>(form->ListView1), Qt::Key_Escape);
            if (!stop) { // it goes on: end it the hard way
                ::kill(QString::fromUtf8(Bytes(pidFile)).trimmed().toInt(), SIGKILL);
            }
        }
    });
    // Polls every 20 ms while the join runs.
    presser.start(20);

    WithPath(bin + ":" + qEnvironmentVariable("PATH"), [&] {
        form->PushButton2_Click();
        QVERIFY(RunsToEnd(*form));
    });

    QVERIFY(pressed);
    const QStringList texts = f.test.dialogs.texts();
    QVERIFY(texts.size() >= 2);
    // Message 0 is the re-encode question, so the stop question comes second.
    QCOMPARE(texts[1], QString("Stop joining?"));
    QCOMPARE(f.test.dialogs.messages[1].buttons, Dialogs::Buttons::YesNo);
    QCOMPARE(f.test.dialogs.messages[1].title, QString("Quorvane"));
    if (stop) {
        QCOMPARE(texts.size(), 2); // nothing after the stop
    } else {
        QCOMPARE(texts.size(), 3); // the run went on, until its engine was killed
        QVERIFY2(texts[2].contains("ffmpeg stopped before it had finished"), qPrintable(texts[2]));
    }
    // Stopped or failed, the earlier result stays as it was.
    QCOMPARE(Bytes(out + "/joined.ogg"), QByteArray("keep me"));
    VerifyNothingLeftBehind(f, out);
    QCOMPARE(form->MousePointer(), Form1::Pointer::Default);
}

void JoinRunTest::relativeOutputFolderIsAFolderHere() {
    // Typed as it stands, "file:" is a folder where the program runs, never a protocol.
    FormFixture f;
    auto form = f.Start();
    const QString here = f.root.filePath("here");
    // A folder literally named "file:" next to the inputs.
    QVERIFY(QDir().mkpath(here + "/file:"));
    MakeTone(here + "/a.ogg", 0.3);
    MakeTone(here + "/b.ogg", 0.3);
    const QString before = QDir::currentPath();
    // Relative inputs and the relative folder text resolve against the current directory.
    QVERIFY(QDir::setCurrent(here));
    form->List().AppendAll({"a.ogg", "b.ogg"});
    form->Text1->setText("file:");
    form->PushButton2_Click();
    QVERIFY(RunsToEnd(*form));
    // Restored before the checks below, which use absolute paths.
    QDir::setCurrent(before);
    QCOMPARE(f.test.dialogs.texts(), QStringList{"Done."});
    QVERIFY(ProbeDuration(here + "/file:/joined.ogg") > 0.6);
    // FilesBelow lists folders too, with nested paths relative to `here`; nothing else was
    // created.
    QCOMPARE(FilesBelow(here), QStringList({"a.ogg", "b.ogg", "file:", "file:/joined.ogg"}));
}

void JoinRunTest::signalDuringThePausesLeavesNothing() {
    FormFixture f;
    auto form = f.Start();
    const QString out = TwoShortInputs(f, *form);
    // TwoShortInputs leaves no joined.ogg, so one is written here to be kept.
    WriteFile(out + "/joined.ogg", "keep me");
    form->show();
    // SIGTERM while the window shows the second entry: the run ends, the window closes.
    int pauses = 0;
    f.test.clock.during = [&] {
        if (++pauses == 2) {
            // Called in the second pause, while the second entry shows.
            form->StopForSignal();
        }
    };
    form->PushButton2_Click();
    QVERIFY(RunsToEnd(*form));
    QCOMPARE(pauses, 2);
    // A signal stop shows no dialog at all, neither the stop question nor a result.
    QVERIFY(f.test.dialogs.messages.isEmpty());
    QVERIFY(!form->isVisible());
    QVERIFY(!form->Join().Running());
    // The stopped run is kept as Cancelled, together with the output it was writing.
    QCOMPARE(form->Join().StoppedRun(), std::optional(JoinOutcome::Kind::Cancelled));
    QCOMPARE(form->Join().StoppedOutput(), out + "/joined.ogg");
    QCOMPARE(Bytes(out + "/joined.ogg"), QByteArray("keep me"));
    // Only the inputs and the earlier result: no partial output is left in `out`.
    QCOMPARE(FilesBelow(out), QStringList({"a.ogg", "b.ogg", "joined.ogg"}));
}

// QTEST_MAIN creates the application object that widgets need and runs every private slot.
QTEST_MAIN(JoinRunTest)
#include "test_join_run.moc"
