// quorvane-join as a script uses it: the real program on files the test makes.

#include "Ogg.h"
#include "OggAudio.h"
#include "TestEnv.h"
#include "cli/JoinCommand.h"
#include "platform/QtProcessRunner.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(OggCodec)

namespace {

Ran RunJoin(const QStringList& arguments, const QString& folder, const QByteArray& input = {}) {
    return RunIn(folder, QUORVANE_JOIN_TOOL, arguments, input);
}

// Writes `bytes` to a file whose name is given as bytes.
void WriteRaw(const QByteArray& path, const QByteArray& bytes) {
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())), bytes.size());
    ::close(fd);
}

void MakeMono(const QString& path, double seconds) {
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
    void outputThatIsAnInputIsRefused_data();
    void outputThatIsAnInputIsRefused();
    void outputThatIsAFolderIsRefused_data();
    void outputThatIsAFolderIsRefused();
    void damageIsNamedAlikeEverywhere_data();
    void damageIsNamedAlikeEverywhere();
    void aWriteThatFailsSaysWhy_data();
    void aWriteThatFailsSaysWhy();
    void namesThatAreNotTextAreRefused_data();
    void namesThatAreNotTextAreRefused();
    void ctrlCAtTheQuestionEndsAtOnce();
    void damagedInputsAreRefusedAlike_data();
    void damagedInputsAreRefusedAlike();

private:
    QTemporaryDir dir_;
};

void JoinCommandTest::initTestCase() {
    MakeTone(dir_.filePath("a.ogg"), 1.0, 440);
    MakeTone(dir_.filePath("b.ogg"), 0.5, 660);
    MakeMono(dir_.filePath("mono.ogg"), 0.5);
    WriteFile(dir_.filePath("notes.ogg"), "not audio");
    QVERIFY(QFile::link("loop-b.ogg", dir_.filePath("loop-a.ogg")));
    QVERIFY(QFile::link("loop-a.ogg", dir_.filePath("loop-b.ogg")));
    QVERIFY(QFile::link("nowhere.ogg", dir_.filePath("dangling.ogg")));
}

void JoinCommandTest::exitCodes_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error");  // a part of standard error
    QTest::addColumn<double>("seconds"); // of out.ogg; 0 when none may be written
    QTest::newRow("copy") << QStringList{"-o", "out.ogg", "a.ogg", "b.ogg"} << 0 << "" << 1.5;
    QTest::newRow("long option, then a re-encode with --yes")
        << QStringList{"--output=out.ogg", "--yes", "a.ogg", "mono.ogg", "b.ogg"} << 0 << "" << 2.0;
    QTest::newRow("re-encode without a terminal or --yes")
        << QStringList{"-o", "out.ogg", "a.ogg", "mono.ogg"} << 3 << "needs --yes" << 0.0;
    QTest::newRow("input that is not audio")
        << QStringList{"-o", "out.ogg", "a.ogg", "notes.ogg"} << 3
        << "quorvane-join: " + dir_.filePath("notes.ogg") + ": not Ogg audio" << 0.0;
    QTest::newRow("missing input") << QStringList{"-o", "out.ogg", "a.ogg", "gone.ogg"} << 3
                                   << dir_.filePath("gone.ogg") + ": not found" << 0.0;
    QTest::newRow("input that is a loop of links")
        << QStringList{"-o", "out.ogg", "a.ogg", "loop-a.ogg"} << 3
        << dir_.filePath("loop-a.ogg") + ": a loop of symbolic links, which leads to no file"
        << 0.0;
    QTest::newRow("input that is a link to nothing")
        << QStringList{"-o", "out.ogg", "a.ogg", "dangling.ogg"} << 3
        << dir_.filePath("dangling.ogg") + ": not found" << 0.0;
    QTest::newRow("no output") << QStringList{"a.ogg", "b.ogg"} << 2 << "no output file" << 0.0;
    QTest::newRow("one input") << QStringList{"-o", "out.ogg", "a.ogg"} << 2 << "at least two"
                               << 0.0;
    QTest::newRow("unknown option") << QStringList{"--fast", "-o", "out.ogg", "a.ogg", "b.ogg"} << 2
                                    << "unrecognized option '--fast'" << 0.0;
    QTest::newRow("output folder missing") << QStringList{"-o", "nowhere/out.ogg", "a.ogg", "b.ogg"}
                                           << 2 << "the folder does not exist" << 0.0;
    QTest::newRow("option argument missing")
        << QStringList{"a.ogg", "b.ogg", "-o"} << 2 << "requires an argument" << 0.0;
}

void JoinCommandTest::exitCodes() {
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, error);
    QFETCH(double, seconds);
    const QString out = dir_.filePath("out.ogg");
    QFile::remove(out);
    const Ran ran = RunJoin(arguments, dir_.path());
    QVERIFY2(ran.code == code, qPrintable(QString::number(ran.code) + ": " + ran.err));
    QVERIFY2(ran.err.contains(error), qPrintable(ran.err));
    if (seconds > 0) {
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
    WriteFile(out, "earlier");
    const Ran copy = RunJoin({"--plan", "-o", "planned.ogg", "a.ogg", "b.ogg"}, dir_.path());
    QCOMPARE(copy.code, 0);
    QVERIFY2(copy.out.startsWith("copy: joined as they are"), qPrintable(copy.out));
    QVERIFY(copy.out.contains(dir_.filePath("b.ogg") + "\t44100 Hz stereo Vorbis, 0.500 s"));
    const Ran mixed = RunJoin({"--plan", "-o", "planned.ogg", "a.ogg", "mono.ogg"}, dir_.path());
    QCOMPARE(mixed.code, 0);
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
    QStringList pending{answer};
    CommandIo io;
    io.out = [](const QString&) {};
    io.err = [&err](const QString& text) { err += text; };
    io.readRecord = [&pending](char) -> std::optional<QByteArray> {
        if (pending.isEmpty() || pending.constFirst().isEmpty()) {
            return std::nullopt;
        }
        return pending.takeFirst().toUtf8();
    };
    io.inputIsTerminal = true;
    io.workingFolder = QFile::encodeName(dir_.path());
    QtProcessRunner runner;
    const QString out = dir_.filePath("asked.ogg");
    QFile::remove(out);
    const int exit = RunJoinCommand({"-o", "asked.ogg", "a.ogg", "mono.ogg"}, io, runner);
    QVERIFY2(exit == code, qPrintable(err));
    // The question names the file that differs and waits on the same line.
    QVERIFY2(err.contains("mono.ogg: 44100 Hz mono Vorbis") && err.contains(" [y/N] "),
             qPrintable(err));
    if (code == 0) {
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
    QCOMPARE(version.out, QString("quorvane-join (Quorvane) " QUORVANE_VERSION "\n"));
}

void JoinCommandTest::outputThatIsAnInputIsRefused_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("named"); // the output as the message names it
    QTest::newRow("the same name") << QStringList{"-o", "a.ogg", "a.ogg", "b.ogg"} << "a.ogg";
    QTest::newRow("another path to it")
        << QStringList{"-o", "sub/../b.ogg", "a.ogg", "b.ogg"} << "sub/../b.ogg";
    QTest::newRow("a hard link") << QStringList{"-o", "hard.ogg", "a.ogg", "b.ogg"} << "hard.ogg";
    QTest::newRow("a symbolic link, with a re-encode allowed")
        << QStringList{"--yes", "-o", "link.ogg", "a.ogg", "mono.ogg"} << "link.ogg";
}

void JoinCommandTest::outputThatIsAnInputIsRefused() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, named);
    QTemporaryDir dir;
    for (const QString name : {"a.ogg", "b.ogg", "mono.ogg"}) {
        QVERIFY(QFile::copy(dir_.filePath(name), dir.filePath(name)));
    }
    QVERIFY(QDir().mkpath(dir.filePath("sub")));
    QCOMPARE(::link(QFile::encodeName(dir.filePath("a.ogg")).constData(),
                    QFile::encodeName(dir.filePath("hard.ogg")).constData()),
             0);
    QVERIFY(QFile::link("mono.ogg", dir.filePath("link.ogg")));
    const QMap<QByteArray, QByteArray> before = FileContents(dir.path());

    const Ran ran = RunJoin(arguments, dir.path());

    QVERIFY2(ran.code == 3, qPrintable(ran.err));
    QCOMPARE(ran.err, "quorvane-join: " + dir.filePath(named) +
                          ": is also an input; choose another output\n");
    QCOMPARE(FileContents(dir.path()), before);
    QCOMPARE(QFileInfo(dir.filePath("link.ogg")).symLinkTarget(), dir.filePath("mono.ogg"));
}

void JoinCommandTest::outputThatIsAFolderIsRefused_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("named"); // the output as given
    QTest::newRow("a folder") << QStringList{"-o", "folder", "a.ogg", "b.ogg"} << "folder";
    QTest::newRow("a folder, with a slash")
        << QStringList{"-o", "folder/", "a.ogg", "b.ogg"} << "folder/";
    QTest::newRow("a name with a slash") << QStringList{"-o", "new/", "a.ogg", "b.ogg"} << "new/";
    QTest::newRow("a link to a folder")
        << QStringList{"-o", "folder-link", "a.ogg", "b.ogg"} << "folder-link";
    QTest::newRow("an absolute name, with a re-encode allowed")
        << QStringList{"--yes", "-o", dir_.filePath("folder"), "a.ogg", "mono.ogg"}
        << dir_.filePath("folder");
    QTest::newRow("a plan") << QStringList{"--plan", "-o", "folder", "a.ogg", "b.ogg"} << "folder";
    // Before any input is read: a missing one is not even looked for.
    QTest::newRow("with an input missing")
        << QStringList{"-o", "folder", "a.ogg", "gone.ogg"} << "folder";
}

void JoinCommandTest::outputThatIsAFolderIsRefused() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, named);
    QVERIFY(QDir().mkpath(dir_.filePath("folder")));
    QFile::remove(dir_.filePath("folder-link"));
    QVERIFY(QFile::link("folder", dir_.filePath("folder-link")));
    const QMap<QByteArray, QByteArray> before = FileContents(dir_.path());

    const Ran ran = RunJoin(arguments, dir_.path());

    QVERIFY2(ran.code == 2, qPrintable(QString::number(ran.code) + ": " + ran.err));
    QCOMPARE(ran.err, "quorvane-join: " + named +
                          ": is a folder; give a file name\n"
                          "Try 'quorvane-join --help' for more information.\n");
    QCOMPARE(ran.out, QString());
    QCOMPARE(FileContents(dir_.path()), before);
}

void JoinCommandTest::damageIsNamedAlikeEverywhere_data() {
    QTest::addColumn<QByteArray>("before"); // bytes before a whole file
    QTest::addColumn<QByteArray>("after");  // bytes after it
    QTest::addColumn<int>("cut");           // bytes cut off its end first
    QTest::addColumn<QString>("reason");
    const QByteArray junk = QByteArray::fromHex("5a139901fe77204288105a139901fe772042881000ff");
    QTest::newRow("10 bytes of junk after the last page")
        << QByteArray() << junk.left(10) << 0 << "junk after the last page";
    QTest::newRow("more junk than a page header")
        << QByteArray() << junk + junk << 0 << "junk after the last page";
    QTest::newRow("the start of a page after the last one") << QByteArray()
                                                            << QByteArray("OggS\x00\x02"
                                                                          "abc",
                                                                          9)
                                                            << 0 << "cut short";
    QTest::newRow("the last page cut") << QByteArray() << QByteArray() << 100 << "cut short";
    QTest::newRow("junk between two links")
        << Bytes(dir_.filePath("b.ogg")) + junk + junk << QByteArray() << 0 << "damaged";
}

void JoinCommandTest::damageIsNamedAlikeEverywhere() {
    // The plan, a join that copies and one that re-encodes all read every input first, and
    // name what is wrong with one in the same words.
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(int, cut);
    QFETCH(QString, reason);
    QByteArray whole = Bytes(dir_.filePath("a.ogg"));
    whole.chop(cut);
    const QString bad = dir_.filePath("bad.ogg");
    WriteFile(bad, before + whole + after);
    const QString expected = "quorvane-join: " + bad + ": " + reason + "\n";
    for (const QStringList& arguments :
         {QStringList{"--plan", "-o", "out.ogg", "bad.ogg", "b.ogg"},
          QStringList{"-o", "out.ogg", "bad.ogg", "b.ogg"},
          QStringList{"--yes", "-o", "out.ogg", "b.ogg", "bad.ogg", "mono.ogg"}}) {
        const Ran ran = RunJoin(arguments, dir_.path());
        QVERIFY2(ran.code == 3, qPrintable(arguments.join(' ') + ": " + ran.err));
        QCOMPARE(ran.err, expected);
        QVERIFY(!QFileInfo::exists(dir_.filePath("out.ogg")));
    }
}

void JoinCommandTest::aWriteThatFailsSaysWhy_data() {
    QTest::addColumn<QStringList>("inputs");
    QTest::addColumn<int>("limit"); // bytes
    QTest::newRow("copy, at the headers") << QStringList{"a.ogg", "b.ogg"} << 1024;
    // Audio goes out a quarter of a megabyte at a time: the first such write meets the limit,
    // while the fifth input is copied.
    QTest::newRow("copy, in the audio") << QStringList(6, "long.ogg") << 65536;
    QTest::newRow("re-encode") << QStringList{"long.ogg", "mono.ogg"} << 1024;
}

void JoinCommandTest::aWriteThatFailsSaysWhy() {
    // A file size limit makes the system refuse the joined file's bytes past it with EFBIG, as
    // a full disk refuses them with ENOSPC, and needs no privilege. The signal the limit
    // sends is ignored, so the write fails instead. The engine writes to a pipe: only the
    // program's own writing meets the limit.
    QFETCH(QStringList, inputs);
    QFETCH(int, limit);
    if (!QFileInfo::exists(dir_.filePath("long.ogg"))) {
        MakeTone(dir_.filePath("long.ogg"), 20.0, 550); // the engine is still busy when it fails
    }
    const QString out = dir_.filePath("limited.ogg");
    QProcess process;
    process.setWorkingDirectory(dir_.path());
    process.setStandardInputFile(QProcess::nullDevice());
    // sh runs the rest with the limit's number as $0.
    process.start("sh", QStringList{"-c", "trap '' XFSZ; exec prlimit --fsize=$0 -- \"$@\"",
                                    QString::number(limit), QUORVANE_JOIN_TOOL, "--yes", "-o",
                                    "limited.ogg"} +
                            inputs);
    QVERIFY(process.waitForFinished(-1));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 1,
             qPrintable(err));
    QCOMPARE(err, "quorvane-join: " + out + ": The joined file could not be written: " +
                      QString::fromLocal8Bit(std::strerror(EFBIG)) + ".\n");
    QVERIFY(!QFileInfo::exists(out));
    const QStringList left = QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden);
    QVERIFY2(left.filter(".part").isEmpty(), qPrintable(left.join(' ')));
}

void JoinCommandTest::namesThatAreNotTextAreRefused_data() {
    // Beside each name that is not UTF-8 lies the file its text form names ("\xff" read as
    // U+FFFD): taking one for the other would join or replace the wrong file.
    QTest::addColumn<QList<QByteArray>>("arguments");
    QTest::addColumn<QByteArray>("folder"); // where it runs, below the test's folder
    QTest::addColumn<QString>("error");
    QTest::newRow("an input") << QList<QByteArray>{"-o", "out.ogg", "in-\xff.ogg", "b.ogg"}
                              << QByteArray() << "in-\\xff.ogg: the name is not valid UTF-8";
    QTest::newRow("the output") << QList<QByteArray>{"-o", "out-\xfe.ogg", "a.ogg", "b.ogg"}
                                << QByteArray() << "out-\\xfe.ogg: the name is not valid UTF-8";
    QTest::newRow("a line of a list")
        << QList<QByteArray>{"-o", "out.ogg", "-@", "list.txt"} << QByteArray()
        << "list.txt: in-\\xff.ogg: the name is not valid UTF-8";
    QTest::newRow("the working folder, for relative names")
        << QList<QByteArray>{"-o", "out.ogg", "a.ogg", "b.ogg"} << QByteArray("d\xff")
        << "the working folder ";
}

void JoinCommandTest::namesThatAreNotTextAreRefused() {
    QFETCH(QList<QByteArray>, arguments);
    QFETCH(QByteArray, folder);
    QFETCH(QString, error);
    QTemporaryDir dir;
    dir.setAutoRemove(false); // Qt cannot remove names that are not text: rm does, below
    const QByteArray root = QFile::encodeName(dir.path());
    const QByteArray a = Bytes(dir_.filePath("a.ogg"));
    const QByteArray b = Bytes(dir_.filePath("b.ogg"));
    for (const QByteArray& sub :
         {QByteArray(), QByteArray("/d\xff"), QByteArray("/d\xef\xbf\xbd")}) {
        if (!sub.isEmpty()) {
            QCOMPARE(::mkdir((root + sub).constData(), 0755), 0);
        }
        WriteRaw(root + sub + "/a.ogg", a);
        WriteRaw(root + sub + "/b.ogg", b);
    }
    WriteRaw(root + "/in-\xff.ogg", b);
    WriteRaw(root + "/in-\xef\xbf\xbd.ogg", a);          // its neighbour
    WriteRaw(root + "/out-\xef\xbf\xbd.ogg", "keep me"); // the output's neighbour
    WriteRaw(root + "/list.txt", "a.ogg\nin-\xff.ogg\n");
    const QMap<QByteArray, QByteArray> before = FileContents(dir.path());

    QString err;
    CommandIo io;
    io.out = [](const QString&) {};
    io.err = [&err](const QString& text) { err += text; };
    io.readRecord = [](char) -> std::optional<QByteArray> { return std::nullopt; };
    io.workingFolder = folder.isEmpty() ? root : root + "/" + folder;
    QtProcessRunner runner;
    const int code = RunJoinCommand(arguments, io, runner);

    QVERIFY2(code == 3, qPrintable(err));
    QVERIFY2(err.startsWith("quorvane-join: ") && err.contains(error), qPrintable(err));
    QVERIFY2(err.contains("rename"), qPrintable(err));
    const QMap<QByteArray, QByteArray> after = FileContents(dir.path());
    QProcess::execute("rm", {"-rf", dir.path()});
    QCOMPARE(after, before);
}

void JoinCommandTest::ctrlCAtTheQuestionEndsAtOnce() {
    // A real terminal (script(1) gives the program one), and Ctrl+C typed at the question.
    QTemporaryDir dir;
    const QString out = dir.filePath("asked.ogg");
    const QString command =
        QString("'%1' -o '%2' '%3' '%4'")
            .arg(QUORVANE_JOIN_TOOL, out, dir_.filePath("a.ogg"), dir_.filePath("mono.ogg"));
    QProcess terminal;
    terminal.setProcessChannelMode(QProcess::MergedChannels);
    terminal.start("script", {"-qfec", command, "/dev/null"});
    QVERIFY(terminal.waitForStarted());
    QByteArray screen;
    while (!screen.contains("[y/N]") && terminal.waitForReadyRead(10000)) {
        screen += terminal.readAll();
    }
    QVERIFY2(screen.contains("[y/N]"), screen.constData());
    terminal.write("\x03"); // no Enter follows
    QVERIFY2(terminal.waitForFinished(10000), "still waiting for Enter");
    screen += terminal.readAll();
    QCOMPARE(terminal.exitCode(), 128 + SIGINT);
    QVERIFY2(screen.contains("stopped; nothing was written"), screen.constData());
    QCOMPARE(FilesBelow(dir.path()), QStringList());
}

void JoinCommandTest::damagedInputsAreRefusedAlike_data() {
    QTest::addColumn<OggCodec>("codec");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a FLAC frame that fails its checksum")
        << OggCodec::Flac << "flip a frame byte"
        << "damaged: a FLAC frame fails its checksum";
    QTest::newRow("FLAC STREAMINFO against its frames")
        << OggCodec::Flac << "streaminfo channels 8"
        << "the FLAC header does not match the audio: a frame has 2 channels, the header says 8";
    QTest::newRow("Speex at 0 Hz") << OggCodec::Speex << "speex rate 0"
                                   << "bad Speex header";
    QTest::newRow("an end mark in the middle")
        << OggCodec::Vorbis << "end mark on a middle page"
        << "ends in the middle: pages follow its end-of-stream mark";
}

void JoinCommandTest::damagedInputsAreRefusedAlike() {
    // What the plan promises the join keeps: a damaged input is refused by both, by name, and
    // never copied into a result that looks sound.
    QFETCH(OggCodec, codec);
    QFETCH(QString, damage);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString good = dir.filePath("good.ogg");
    const QString bad = dir.filePath("bad.ogg");
    QVERIFY(EncodeSine(good, codec, 440, 300000).isEmpty());
    const QString problem = Damage(good, bad, damage);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const QString said = "quorvane-join: " + bad + ": " + reason + "\n";
    const Ran plan = RunJoin({"--plan", "-o", "out.ogg", "bad.ogg", "good.ogg"}, dir.path());
    QCOMPARE(plan.code, 3);
    QCOMPARE(plan.err, said);
    const Ran join = RunJoin({"--yes", "-o", "out.ogg", "bad.ogg", "good.ogg"}, dir.path());
    QCOMPARE(join.code, 3);
    QCOMPARE(join.err, said);
    QCOMPARE(FilesBelow(dir.path()), QStringList({"bad.ogg", "good.ogg"}));
}

QTEST_GUILESS_MAIN(JoinCommandTest)
#include "test_join_command.moc"
