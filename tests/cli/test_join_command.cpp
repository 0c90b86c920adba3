// quorvane-join as a script uses it: the real program on files the test makes.

#include "Ogg.h"
#include "OggAudio.h"
#include "TestEnv.h"
#include "cli/JoinCommand.h"
#include "platform/QtProcessRunner.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Drives the quorvane-join command and checks its exit statuses, messages and effects on disk. It
// runs either the built program in a child process (RunJoin, QProcess, and script for a real
// terminal) or runs in this process through RunJoinCommand, with a CommandIo whose callbacks
// collect what it says and hand it answers or list records. initTestCase fills the shared folder
// dir_ with the inputs most cases name relatively. Cases that need links, odd names or a private
// TMPDIR make a QTemporaryDir of their own, and long.ogg is made by whichever case needs it first.
// Most cases check both the reply and that no output, partial file or temporary folder is left
// after a refusal or a stop. The metatype declaration lets OggCodec serve as a data column.
Q_DECLARE_METATYPE(OggCodec)

namespace {

// Runs the built program with folder as its working folder and input on its standard input, so
// relative names in arguments are taken from folder. The returned Ran gives the exit code,
// standard output and standard error that the cases compare.
Ran RunJoin(const QStringList& arguments, const QString& folder, const QByteArray& input = {}) {
    return RunIn(folder, QUORVANE_JOIN_TOOL, arguments, input);
}

// Writes `bytes` to a file whose name is given as bytes.
void WriteRaw(const QByteArray& path, const QByteArray& bytes) {
    // Opens the file by its raw bytes with POSIX calls, so a name that is not valid UTF-8 reaches
    // the file system unchanged instead of passing through QString. O_TRUNC lets a second write
    // replace the first.
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    // A short write counts as a failure: the byte count returned must equal the whole size.
    QCOMPARE(::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())), bytes.size());
    ::close(fd);
}

// A run of RunJoinCommand in this process, with the terminals it is told of.
struct InProcess {
    int code = -1;
    QString out;        // text on standard output
    QByteArray written; // bytes sent as the joined file
    QString err;
    // Counts the calls to readRecord; aTerminalGetsNoAudio expects 0 to show that a list on
    // standard input was never asked for.
    int recordsRead = 0;
};

// Runs the command in this process with its output gathered into the returned InProcess and the
// terminal flags set as given, so terminal behaviour can be tested without a pseudo-terminal.
// readRecord reports end of input at once, so only the count shows whether input was asked for.
InProcess RunHere(const QList<QByteArray>& arguments, const QByteArray& folder,
                  bool errorIsTerminal, bool outputIsTerminal = false) {
    InProcess ran;
    CommandIo io;
    io.out = [&ran](const QString& text) { ran.out += text; };
    io.err = [&ran](const QString& text) { ran.err += text; };
    // Appends the joined file chunk after chunk, so a case can compare it with a reference or
    // require it to be empty.
    io.writeOut = [&ran](QByteArrayView bytes) {
        ran.written += bytes.toByteArray();
        return 0;
    };
    io.readRecord = [&ran](char) -> std::optional<QByteArray> {
        ++ran.recordsRead;
        return std::nullopt;
    };
    io.errorIsTerminal = errorIsTerminal;
    io.outputIsTerminal = outputIsTerminal;
    // Relative inputs and the output are resolved against this byte path, not against the test
    // process's own current folder.
    io.workingFolder = folder;
    QtProcessRunner runner;
    ran.code = RunJoinCommand(arguments, io, runner);
    return ran;
}

// What ffmpeg decodes of a file, as 16-bit samples; empty when it cannot.
QByteArray DecodedPcm(const QString& path) {
    QProcess ffmpeg;
    // Decodes to raw signed 16-bit little-endian samples on standard output, with -nostdin so
    // ffmpeg never waits on the test's input. Two files that decode to equal bytes carry the same
    // audio even when their Ogg page headers differ.
    ffmpeg.start("ffmpeg", {"-nostdin", "-loglevel", "error", "-i", path, "-f", "s16le", "-"});
    ffmpeg.waitForFinished(-1);
    // A failed decode yields an empty array; the caller checks that the sent file's audio is not
    // empty, so two failed decodes cannot pass as equal.
    return ffmpeg.exitCode() == 0 ? ffmpeg.readAllStandardOutput() : QByteArray();
}

// A section of the man page, from its .SH line to the next.
QString ManSection(const QString& title) {
    // QUORVANE_SOURCE_DIR wins when it is set; otherwise the source tree is taken as two folders
    // above the folder of this file, found through __FILE__.
    QString source = qEnvironmentVariable("QUORVANE_SOURCE_DIR");
    if (source.isEmpty()) {
        source = QFileInfo(QStringLiteral(__FILE__)).absolutePath() + "/../..";
    }
    const QString page = QString::fromUtf8(Bytes(source + "/data/man/quorvane-join.1"));
    // Finds the first .SH line that starts with the title and ends the section just before the
    // next newline followed by .SH. A title that is not present gives an empty string, which
    // exitStatusesAreDocumented rejects.
    const qsizetype start = page.indexOf(".SH " + title);
    return start < 0 ? QString() : page.mid(start, page.indexOf("\n.SH ", start + 1) - start);
}

// Makes a mono Vorbis file of the given length from ffmpeg's lavfi sine source at 300 Hz. The
// plans below expect it as 44100 Hz mono Vorbis, which differs from the stereo tones and so forces
// a re-encode.
void MakeMono(const QString& path, double seconds) {
    QCOMPARE(RunTool("ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                QString("sine=frequency=300:duration=%1").arg(seconds), "-c:a",
                                "libvorbis", path}),
             0);
}

} // namespace

// Each private slot is one Qt Test case. A slot ending in _data fills the rows, and the slot with
// the same name minus the suffix then runs once per row, reading the row with QFETCH.
class JoinCommandTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once before any other slot, so every case can rely on the files it makes
    // in dir_.
    void initTestCase();
    void reencodeWithoutFfmpegSaysWhatToInstall();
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
    void standardOutputGetsTheCheckedJoin_data();
    void standardOutputGetsTheCheckedJoin();
    void aTerminalGetsNoAudio();
    void aReaderThatStopsOrASignalLeavesNoFolder_data();
    void aReaderThatStopsOrASignalLeavesNoFolder();
    void noClobberKeepsAnExistingOutput_data();
    void noClobberKeepsAnExistingOutput();
    void noClobberHoldsWhileTheJoinRuns();
    void namesEndedByNul_data();
    void namesEndedByNul();
    void planAsJson_data();
    void planAsJson();
    void quietAndVerbose_data();
    void quietAndVerbose();
    void exitStatusesAreDocumented();

private:
    // Made once per test object and filled by initTestCase. Rows that add files to it remove them
    // afterwards or accept a copy left by an earlier row.
    QTemporaryDir dir_;
};

void JoinCommandTest::initTestCase() {
    // Two stereo tones of 1.0 s and 0.5 s, so a copy of a.ogg then b.ogg lasts 1.5 s, the figure
    // most joins below check within 0.1 s.
    MakeTone(dir_.filePath("a.ogg"), 1.0, 440);
    MakeTone(dir_.filePath("b.ogg"), 0.5, 660);
    MakeMono(dir_.filePath("mono.ogg"), 0.5);
    // notes.ogg has the .ogg suffix but holds text, so the verdict on it must come from its
    // content.
    WriteFile(dir_.filePath("notes.ogg"), "not audio");
    // loop-a.ogg and loop-b.ogg point at each other, so resolving either never reaches a file;
    // dangling.ogg points at a name that is never made.
    QVERIFY(QFile::link("loop-b.ogg", dir_.filePath("loop-a.ogg")));
    QVERIFY(QFile::link("loop-a.ogg", dir_.filePath("loop-b.ogg")));
    QVERIFY(QFile::link("nowhere.ogg", dir_.filePath("dangling.ogg")));
}

void JoinCommandTest::exitCodes_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error");  // a part of standard error
    QTest::addColumn<double>("seconds"); // of out.ogg; 0 when none may be written
    // a.ogg then b.ogg copies to 1.0 + 0.5 = 1.5 s. With mono.ogg between them and --yes, the
    // result is 1.0 + 0.5 + 0.5 = 2.0 s.
    QTest::newRow("copy") << QStringList{"-o", "out.ogg", "a.ogg", "b.ogg"} << 0 << "" << 1.5;
    QTest::newRow("long option, then a re-encode with --yes")
        << QStringList{"--output=out.ogg", "--yes", "a.ogg", "mono.ogg", "b.ogg"} << 0 << "" << 2.0;
    // Run through RunJoin the program has no terminal to ask on, so without --yes the re-encode is
    // refused with 3.
    QTest::newRow("re-encode without a terminal or --yes")
        << QStringList{"-o", "out.ogg", "a.ogg", "mono.ogg"} << 3 << "needs --yes" << 0.0;
    // Messages about an input name it by its absolute path, although the input was given
    // relatively.
    QTest::newRow("input that is not audio")
        << QStringList{"-o", "out.ogg", "a.ogg", "notes.ogg"} << 3
        << "quorvane-join: " + dir_.filePath("notes.ogg") + ": not Ogg audio" << 0.0;
    QTest::newRow("missing input") << QStringList{"-o", "out.ogg", "a.ogg", "gone.ogg"} << 3
                                   << dir_.filePath("gone.ogg") + ": not found" << 0.0;
    // A loop of links is reported apart from a missing file, while a link to nothing reads as not
    // found, like a name that never existed.
    QTest::newRow("input that is a loop of links")
        << QStringList{"-o", "out.ogg", "a.ogg", "loop-a.ogg"} << 3
        << dir_.filePath("loop-a.ogg") + ": a loop of symbolic links, which leads to no file"
        << 0.0;
    QTest::newRow("input that is a link to nothing")
        << QStringList{"-o", "out.ogg", "a.ogg", "dangling.ogg"} << 3
        << dir_.filePath("dangling.ogg") + ": not found" << 0.0;
    // Status 2 covers command lines that cannot run: no -o, fewer than two inputs, an unknown
    // option, -o without its argument, or an output whose folder does not exist.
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
    // Rows share dir_, so the output of an earlier row is removed first; otherwise a refused row
    // would find out.ogg and fail the check that none was written.
    QFile::remove(out);
    const Ran ran = RunJoin(arguments, dir_.path());
    // The code and standard error go into the failure message, so a wrong status shows why the
    // program stopped.
    QVERIFY2(ran.code == code, qPrintable(QString::number(ran.code) + ": " + ran.err));
    QVERIFY2(ran.err.contains(error), qPrintable(ran.err));
    // A seconds value above 0 marks a row that must succeed; the length of its output is compared
    // within 0.1 s.
    if (seconds > 0) {
        QVERIFY2(qAbs(ProbeDuration(out) - seconds) < 0.1, qPrintable(ran.err));
        QVERIFY(ran.err.isEmpty()); // not a terminal: no progress, and nothing went wrong
    } else {
        QVERIFY(!QFileInfo::exists(out));
    }
    // Nothing is left beside the output either way.
    const QStringList left = QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden);
    // Any name containing .part counts as a partly written output left behind. The listing
    // includes hidden files, so a dot-named one is found too.
    QVERIFY2(left.filter(".part").isEmpty(), qPrintable(left.join(' ')));
}

void JoinCommandTest::reencodeWithoutFfmpegSaysWhatToInstall() {
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    const QByteArray path = qgetenv("PATH");
    // With PATH pointing at an empty folder, no ffmpeg can be found by name. The old value is put
    // back before any check, because a failed check returns from the slot and would leave PATH
    // broken for later cases.
    qputenv("PATH", QFile::encodeName(empty.path()));
    // --yes lets this run go as far as the re-encode, which needs ffmpeg, instead of stopping at
    // the question.
    const Ran mixed = RunJoin({"--yes", "-o", "out.ogg", "a.ogg", "mono.ogg"}, dir_.path());
    const Ran alike = RunJoin({"-o", "out.ogg", "a.ogg", "b.ogg"}, dir_.path());
    qputenv("PATH", path);
    QCOMPARE(mixed.code, 3);
    QVERIFY2(mixed.err.contains("needs ffmpeg, which was not found; install it (on Debian: "
                                "sudo apt-get install ffmpeg)"),
             qPrintable(mixed.err));
    // A copy needs no ffmpeg at all.
    QVERIFY2(alike.code == 0, qPrintable(alike.err));
    QVERIFY(qAbs(ProbeDuration(dir_.filePath("out.ogg")) - 1.5) < 0.1);
    // Removed so out.ogg does not stay in dir_ for later cases.
    QFile::remove(dir_.filePath("out.ogg"));
}

void JoinCommandTest::planTouchesNothing() {
    const QString out = dir_.filePath("planned.ogg");
    // A file already under the output name must come through both plans with its bytes unchanged.
    WriteFile(out, "earlier");
    const Ran copy = RunJoin({"--plan", "-o", "planned.ogg", "a.ogg", "b.ogg"}, dir_.path());
    QCOMPARE(copy.code, 0);
    QVERIFY2(copy.out.startsWith("copy: joined as they are"), qPrintable(copy.out));
    // Each input line is the input's absolute path, a tab, then its format and its length in
    // seconds, which is 0.500 s for b.ogg.
    QVERIFY(copy.out.contains(dir_.filePath("b.ogg") + "\t44100 Hz stereo Vorbis, 0.500 s"));
    const Ran mixed = RunJoin({"--plan", "-o", "planned.ogg", "a.ogg", "mono.ogg"}, dir_.path());
    QCOMPARE(mixed.code, 0);
    // Putting mono.ogg beside the stereo a.ogg turns the plan from a copy into a re-encode. The
    // exit status is still 0, since a plan writes nothing.
    QVERIFY2(mixed.out.startsWith("re-encode into "), qPrintable(mixed.out));
    QVERIFY(mixed.out.contains(dir_.filePath("mono.ogg") + "\t44100 Hz mono Vorbis"));
    QCOMPARE(Bytes(out), QByteArray("earlier"));
}

void JoinCommandTest::inputsFromAListOrStandardInput() {
    // Relative lines are taken from the working folder; blank lines and CR LF endings are fine.
    WriteFile(dir_.filePath("list.txt"), "a.ogg\r\n\r\n" + dir_.filePath("b.ogg").toUtf8() + "\n");
    const QString out = dir_.filePath("listed.ogg");
    // -@ names a list file, read relative to the working folder. Its lines a.ogg and the absolute
    // path of b.ogg join to 1.0 + 0.5 = 1.5 s.
    const Ran fromFile = RunJoin({"-o", "listed.ogg", "-@", "list.txt"}, dir_.path());
    QVERIFY2(fromFile.code == 0, qPrintable(fromFile.err));
    QVERIFY(qAbs(ProbeDuration(out) - 1.5) < 0.1);
    QFile::remove(out);
    // -@ - reads the list from standard input. b, a, b gives 0.5 + 1.0 + 0.5 = 2.0 s, so one name
    // may appear more than once.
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
    // An empty answer stands for end of input: readRecord below returns nothing, and the command
    // must treat that as a no.
    QTest::newRow("no answer") << "" << 3;
}

void JoinCommandTest::terminalAsksBeforeReencoding() {
    QFETCH(QString, answer);
    QFETCH(int, code);
    QString err;
    // The answer is handed out once; a second read, or an empty answer, ends input.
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
    // Marking standard input as a terminal makes the command ask instead of refusing with needs
    // --yes, the refusal that exitCodes sees without a terminal.
    io.inputIsTerminal = true;
    io.workingFolder = QFile::encodeName(dir_.path());
    QtProcessRunner runner;
    const QString out = dir_.filePath("asked.ogg");
    QFile::remove(out);
    // a.ogg is stereo and mono.ogg is mono, so a yes yields a re-encoded file of 1.0 + 0.5 = 1.5
    // s.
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
    // QUORVANE_VERSION is a string literal joined to the text at compile time, so the version line
    // must match the build exactly, newline included.
    QCOMPARE(version.out, QString("quorvane-join (Quorvane) " QUORVANE_VERSION "\n"));
}

void JoinCommandTest::outputThatIsAnInputIsRefused_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("named"); // the output as the message names it
    // Each row names the output in another way that reaches an input: the same name, a path
    // through sub/.., a hard link to a.ogg, or a symbolic link to mono.ogg. The message keeps the
    // name as given, behind the folder.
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
    // A private folder, so the hard and symbolic links made here never appear in dir_ for other
    // cases.
    QTemporaryDir dir;
    for (const QString name : {"a.ogg", "b.ogg", "mono.ogg"}) {
        QVERIFY(QFile::copy(dir_.filePath(name), dir.filePath(name)));
    }
    // sub must exist for sub/../b.ogg to reach b.ogg.
    QVERIFY(QDir().mkpath(dir.filePath("sub")));
    // hard.ogg shares a.ogg's inode under another name, so names alone cannot show that it is an
    // input.
    QCOMPARE(::link(QFile::encodeName(dir.filePath("a.ogg")).constData(),
                    QFile::encodeName(dir.filePath("hard.ogg")).constData()),
             0);
    QVERIFY(QFile::link("mono.ogg", dir.filePath("link.ogg")));
    // A snapshot of every file's bytes, compared after the run, shows that nothing was written or
    // replaced.
    const QMap<QByteArray, QByteArray> before = FileContents(dir.path());

    const Ran ran = RunJoin(arguments, dir.path());

    QVERIFY2(ran.code == 3, qPrintable(ran.err));
    QCOMPARE(ran.err, "quorvane-join: " + dir.filePath(named) +
                          ": is also an input; choose another output\n");
    QCOMPARE(FileContents(dir.path()), before);
    // The symbolic link must still point at mono.ogg, so it was not replaced by a regular file.
    QCOMPARE(QFileInfo(dir.filePath("link.ogg")).symLinkTarget(), dir.filePath("mono.ogg"));
}

void JoinCommandTest::outputThatIsAFolderIsRefused_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("named"); // the output as given
    QTest::newRow("a folder") << QStringList{"-o", "folder", "a.ogg", "b.ogg"} << "folder";
    QTest::newRow("a folder, with a slash")
        << QStringList{"-o", "folder/", "a.ogg", "b.ogg"} << "folder/";
    // new/ does not exist, but its trailing slash can only name a folder, so it is refused like
    // one.
    QTest::newRow("a name with a slash") << QStringList{"-o", "new/", "a.ogg", "b.ogg"} << "new/";
    QTest::newRow("a link to a folder")
        << QStringList{"-o", "folder-link", "a.ogg", "b.ogg"} << "folder-link";
    QTest::newRow("an absolute name, with a re-encode allowed")
        << QStringList{"--yes", "-o", dir_.filePath("folder"), "a.ogg", "mono.ogg"}
        << dir_.filePath("folder");
    // Even a plan, which writes nothing, is refused with status 2 for a folder output.
    QTest::newRow("a plan") << QStringList{"--plan", "-o", "folder", "a.ogg", "b.ogg"} << "folder";
    // Before any input is read: a missing one is not even looked for.
    QTest::newRow("with an input missing")
        << QStringList{"-o", "folder", "a.ogg", "gone.ogg"} << "folder";
}

void JoinCommandTest::outputThatIsAFolderIsRefused() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, named);
    QVERIFY(QDir().mkpath(dir_.filePath("folder")));
    // The link is made again for each row, because QFile::link does not replace an existing name
    // and an earlier row has left one.
    QFile::remove(dir_.filePath("folder-link"));
    QVERIFY(QFile::link("folder", dir_.filePath("folder-link")));
    const QMap<QByteArray, QByteArray> before = FileContents(dir_.path());

    const Ran ran = RunJoin(arguments, dir_.path());

    // A folder as output is a usage error, status 2, with the hint to --help. An output that is an
    // input gets 3 instead.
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
    // The junk is 22 bytes. The first row appends 10 of them and the second 44, which is more than
    // the 27 bytes of an Ogg page's fixed header.
    const QByteArray junk = QByteArray::fromHex("5a139901fe77204288105a139901fe772042881000ff");
    QTest::newRow("10 bytes of junk after the last page")
        << QByteArray() << junk.left(10) << 0 << "junk after the last page";
    QTest::newRow("more junk than a page header")
        << QByteArray() << junk + junk << 0 << "junk after the last page";
    // Nine bytes that begin with the OggS capture pattern but stop long before a page header ends,
    // so the file must read as cut short rather than as junk.
    QTest::newRow("the start of a page after the last one") << QByteArray()
                                                            << QByteArray("OggS\x00\x02"
                                                                          "abc",
                                                                          9)
                                                            << 0 << "cut short";
    // Cutting 100 bytes off the end of a.ogg leaves its last page incomplete.
    QTest::newRow("the last page cut") << QByteArray() << QByteArray() << 100 << "cut short";
    // b.ogg, then 44 bytes of junk, then a.ogg: the junk sits inside the file between two chained
    // streams and is named damaged.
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
    // bad.ogg is the row's before bytes, a.ogg less cut bytes, then the row's after bytes.
    QByteArray whole = Bytes(dir_.filePath("a.ogg"));
    whole.chop(cut);
    const QString bad = dir_.filePath("bad.ogg");
    WriteFile(bad, before + whole + after);
    const QString expected = "quorvane-join: " + bad + ": " + reason + "\n";
    // The third list puts bad.ogg between b.ogg and mono.ogg with --yes, so the re-encode path
    // meets it after a good input.
    for (const QStringList& arguments :
         {QStringList{"--plan", "-o", "out.ogg", "bad.ogg", "b.ogg"},
          QStringList{"-o", "out.ogg", "bad.ogg", "b.ogg"},
          QStringList{"--yes", "-o", "out.ogg", "b.ogg", "bad.ogg", "mono.ogg"}}) {
        const Ran ran = RunJoin(arguments, dir_.path());
        QVERIFY2(ran.code == 3, qPrintable(arguments.join(' ') + ": " + ran.err));
        // The whole of standard error must match, so no other message or progress line may come
        // before the reason.
        QCOMPARE(ran.err, expected);
        QVERIFY(!QFileInfo::exists(dir_.filePath("out.ogg")));
    }
}

void JoinCommandTest::aWriteThatFailsSaysWhy_data() {
    QTest::addColumn<QStringList>("inputs");
    QTest::addColumn<int>("limit"); // bytes
    // A limit of 1024 bytes is met while the headers are written.
    QTest::newRow("copy, at the headers") << QStringList{"a.ogg", "b.ogg"} << 1024;
    // Audio goes out a megabyte at a time, the rest once the last input is in: the first such
    // write meets the limit.
    QTest::newRow("copy, in the audio") << QStringList(6, "long.ogg") << 65536;
    // long.ogg and mono.ogg differ in channels, so this row re-encodes; the --yes in the command
    // lets it run.
    QTest::newRow("re-encode") << QStringList{"long.ogg", "mono.ogg"} << 1024;
}

void JoinCommandTest::aWriteThatFailsSaysWhy() {
    // A file size limit makes the system refuse the joined file's bytes past it with EFBIG, as
    // a full disk refuses them with ENOSPC, and needs no privilege. The signal the limit
    // sends is ignored, so the write fails instead. The engine writes to a pipe: only the
    // program's own writing meets the limit.
    QFETCH(QStringList, inputs);
    QFETCH(int, limit);
    // long.ogg is made only once and kept in dir_ for the other cases that use it.
    if (!QFileInfo::exists(dir_.filePath("long.ogg"))) {
        MakeTone(dir_.filePath("long.ogg"), 20.0, 550); // the engine is still busy when it fails
    }
    const QString out = dir_.filePath("limited.ogg");
    QProcess process;
    // sh ignores SIGXFSZ with trap, and exec hands that to prlimit and then to the program, since
    // ignored signals stay ignored across exec. $0 carries the limit and "$@" the program with its
    // arguments, so only that process tree gets the file size limit.
    process.setWorkingDirectory(dir_.path());
    process.setStandardInputFile(QProcess::nullDevice());
    // sh runs the rest with the limit's number as $0.
    process.start("sh", QStringList{"-c", "trap '' XFSZ; exec prlimit --fsize=$0 -- \"$@\"",
                                    QString::number(limit), QUORVANE_JOIN_TOOL, "--yes", "-o",
                                    "limited.ogg"} +
                            inputs);
    QVERIFY(process.waitForFinished(-1));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // Status 1 is what a failed write of the output gives. NormalExit shows that the program ended
    // on its own and was not killed by the limit's signal.
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 1,
             qPrintable(err));
    // The expected reason is the C library's strerror text for EFBIG, so it matches the wording
    // the program gets from the system.
    QCOMPARE(err, "quorvane-join: " + out + ": The joined file could not be written: " +
                      QString::fromLocal8Bit(std::strerror(EFBIG)) + ".\n");
    // Neither the output nor a .part file may remain after the failed write.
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
    QTest::addColumn<QByteArray>("input");     // standard input
    QTest::addColumn<QByteArray>("temporary"); // TMPDIR, below the test's folder
    // The expected text writes the bad byte as the four characters \xff, since the raw byte cannot
    // appear in UTF-8 output.
    QTest::newRow("an input") << QList<QByteArray>{"-o", "out.ogg", "in-\xff.ogg", "b.ogg"}
                              << QByteArray() << "in-\\xff.ogg: the name is not valid UTF-8"
                              << QByteArray() << QByteArray();
    QTest::newRow("the output") << QList<QByteArray>{"-o", "out-\xfe.ogg", "a.ogg", "b.ogg"}
                                << QByteArray() << "out-\\xfe.ogg: the name is not valid UTF-8"
                                << QByteArray() << QByteArray();
    QTest::newRow("the output, with --no-clobber")
        << QList<QByteArray>{"-n", "-o", "out-\xfe.ogg", "a.ogg", "b.ogg"} << QByteArray()
        << "out-\\xfe.ogg: the name is not valid UTF-8" << QByteArray() << QByteArray();
    QTest::newRow("a line of a list")
        << QList<QByteArray>{"-o", "out.ogg", "-@", "list.txt"} << QByteArray()
        << "list.txt: in-\\xff.ogg: the name is not valid UTF-8" << QByteArray() << QByteArray();
    QTest::newRow("a list's own name")
        << QList<QByteArray>{"-o", "out.ogg", "-@", "list-\xff.txt"} << QByteArray()
        << "list-\\xff.txt: the name is not valid UTF-8" << QByteArray() << QByteArray();
    QTest::newRow("a line of standard input")
        << QList<QByteArray>{"-o", "out.ogg", "-@", "-"} << QByteArray()
        << "standard input: in-\\xff.ogg: the name is not valid UTF-8"
        << QByteArray("a.ogg\nin-\xff.ogg\n") << QByteArray();
    QTest::newRow("a name of a NUL list")
        << QList<QByteArray>{"-o", "out.ogg", "-0", "-@", "list0"} << QByteArray()
        << "list0: in-\\xff.ogg: the name is not valid UTF-8" << QByteArray() << QByteArray();
    QTest::newRow("a name of a NUL list on standard input")
        << QList<QByteArray>{"-o", "out.ogg", "--null", "-@", "-"} << QByteArray()
        << "standard input: in-\\xff.ogg: the name is not valid UTF-8"
        << QByteArray("a.ogg\0in-\xff.ogg\0", 16) << QByteArray();
    // Here the working folder itself is named d plus a bad byte, so relative names inside it
    // cannot be resolved as text.
    QTest::newRow("the working folder, for relative names")
        << QList<QByteArray>{"-o", "out.ogg", "a.ogg", "b.ogg"} << QByteArray("d\xff")
        << "the working folder " << QByteArray() << QByteArray();
    // -o - joins in a temporary folder first, and here that folder's name has a bad byte, so the
    // run must be refused.
    QTest::newRow("the temporary folder, for standard output")
        << QList<QByteArray>{"-o", "-", "a.ogg", "b.ogg"} << QByteArray()
        << "d\\xff: the name is not valid UTF-8" << QByteArray() << QByteArray("d\xff");
}

void JoinCommandTest::namesThatAreNotTextAreRefused() {
    QFETCH(QList<QByteArray>, arguments);
    QFETCH(QByteArray, folder);
    QFETCH(QString, error);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, temporary);
    QTemporaryDir dir;
    dir.setAutoRemove(false); // Qt cannot remove names that are not text: rm does, below
    const QByteArray root = QFile::encodeName(dir.path());
    const QByteArray a = Bytes(dir_.filePath("a.ogg"));
    const QByteArray b = Bytes(dir_.filePath("b.ogg"));
    // The root, the folder with the bad byte and its neighbour whose name is the text form each
    // get a.ogg and b.ogg. A lookup through the wrong name would therefore find a joinable pair
    // and succeed instead of being refused.
    for (const QByteArray& sub :
         {QByteArray(), QByteArray("/d\xff"), QByteArray("/d\xef\xbf\xbd")}) {
        if (!sub.isEmpty()) {
            QCOMPARE(::mkdir((root + sub).constData(), 0755), 0);
        }
        WriteRaw(root + sub + "/a.ogg", a);
        WriteRaw(root + sub + "/b.ogg", b);
    }
    // in-\xff.ogg holds b.ogg's bytes and its neighbour a.ogg's, and the other neighbours hold
    // text or a valid list, so each wrong lookup leads somewhere instead of failing as not found.
    WriteRaw(root + "/in-\xff.ogg", b);
    WriteRaw(root + "/in-\xef\xbf\xbd.ogg", a);          // its neighbour
    WriteRaw(root + "/out-\xef\xbf\xbd.ogg", "keep me"); // the output's neighbour
    WriteRaw(root + "/list.txt", "a.ogg\nin-\xff.ogg\n");
    WriteRaw(root + "/list0", QByteArray("a.ogg\0in-\xff.ogg\0", 16));
    WriteRaw(root + "/list-\xef\xbf\xbd.txt", "a.ogg\nb.ogg\n"); // the list's neighbour
    const QMap<QByteArray, QByteArray> before = FileContents(dir.path());

    QString err;
    CommandIo io;
    io.out = [](const QString&) {};
    io.err = [&err](const QString& text) { err += text; };
    // Splits input at the end character the command asks for. "a.ogg\nin-\xff.ogg\n" with '\n'
    // gives a.ogg, then in-\xff.ogg, then nothing once the bytes run out. A last record without
    // its end character is still returned.
    io.readRecord = [&input](char end) -> std::optional<QByteArray> {
        if (input.isEmpty()) {
            return std::nullopt;
        }
        const qsizetype at = input.indexOf(end);
        const QByteArray record = input.left(at < 0 ? input.size() : at);
        input.remove(0, at < 0 ? input.size() : at + 1);
        return record;
    };
    // The working folder is given as bytes, so a folder named d plus a bad byte reaches the
    // command unchanged.
    io.workingFolder = folder.isEmpty() ? root : root + "/" + folder;
    if (!temporary.isEmpty()) {
        io.temporaryFolder = root + "/" + temporary;
    }
    QtProcessRunner runner;
    const int code = RunJoinCommand(arguments, io, runner);

    QVERIFY2(code == 3, qPrintable(err));
    QVERIFY2(err.startsWith("quorvane-join: ") && err.contains(error), qPrintable(err));
    // Every row must give the same advice to rename and never a not found, which would show that
    // the name was looked up instead of refused.
    QVERIFY2(err.contains("the name is not valid UTF-8; rename it"), qPrintable(err));
    QVERIFY2(!err.contains("not found"), qPrintable(err));
    // The snapshot is taken before rm runs and compared after it, so the folder is removed even
    // when the comparison fails.
    const QMap<QByteArray, QByteArray> after = FileContents(dir.path());
    QProcess::execute("rm", {"-rf", dir.path()});
    QCOMPARE(after, before);
}

void JoinCommandTest::ctrlCAtTheQuestionEndsAtOnce() {
    // A real terminal (script(1) gives the program one), and Ctrl+C typed at the question.
    QTemporaryDir dir;
    const QString out = dir.filePath("asked.ogg");
    // Paths go in single quotes because script passes the command to a shell.
    const QString command =
        QString("'%1' -o '%2' '%3' '%4'")
            .arg(QUORVANE_JOIN_TOOL, out, dir_.filePath("a.ogg"), dir_.filePath("mono.ogg"));
    QProcess terminal;
    terminal.setProcessChannelMode(QProcess::MergedChannels);
    // script runs the command on a new pseudo-terminal: -q keeps it quiet, -f flushes, -e passes
    // the command's exit status on, -c gives the command, and /dev/null takes the record.
    terminal.start("script", {"-qfec", command, "/dev/null"});
    QVERIFY(terminal.waitForStarted());
    QByteArray screen;
    // Reads until the question appears, or until ten seconds pass without output.
    while (!screen.contains("[y/N]") && terminal.waitForReadyRead(10000)) {
        screen += terminal.readAll();
    }
    QVERIFY2(screen.contains("[y/N]"), screen.constData());
    // The terminal turns byte 0x03 on its input into SIGINT for the program, which must end
    // without waiting for a line.
    terminal.write("\x03"); // no Enter follows
    QVERIFY2(terminal.waitForFinished(10000), "still waiting for Enter");
    screen += terminal.readAll();
    // The program must exit with 128 plus SIGINT itself; script -e passes that status through.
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
    // A 440 Hz tone in the row's codec. EncodeSine and Damage are used here as returning an empty
    // string on success and a message otherwise.
    QVERIFY(EncodeSine(good, codec, 440, 300000).isEmpty());
    const QString problem = Damage(good, bad, damage);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const QString said = "quorvane-join: " + bad + ": " + reason + "\n";
    const Ran plan = RunJoin({"--plan", "-o", "out.ogg", "bad.ogg", "good.ogg"}, dir.path());
    QCOMPARE(plan.code, 3);
    QCOMPARE(plan.err, said);
    // The join runs with --yes, so a re-encode cannot be the reason it stops; it must stop on the
    // damaged input with exactly the plan's words.
    const Ran join = RunJoin({"--yes", "-o", "out.ogg", "bad.ogg", "good.ogg"}, dir.path());
    QCOMPARE(join.code, 3);
    QCOMPARE(join.err, said);
    // Only the two inputs remain: no out.ogg and no partial file.
    QCOMPARE(FilesBelow(dir.path()), QStringList({"bad.ogg", "good.ogg"}));
}

void JoinCommandTest::standardOutputGetsTheCheckedJoin_data() {
    QTest::addColumn<QStringList>("arguments"); // -o - is added
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error"); // a part of standard error
    QTest::newRow("copy") << QStringList{"a.ogg", "b.ogg"} << 0 << "";
    QTest::newRow("re-encode, verbose")
        << QStringList{"-v", "--yes", "a.ogg", "mono.ogg"} << 0 << "sent the ";
    QTest::newRow("input that is not audio")
        << QStringList{"a.ogg", "notes.ogg"} << 3 << dir_.filePath("notes.ogg") + ": not Ogg audio";
    QTest::newRow("re-encode not allowed")
        << QStringList{"a.ogg", "mono.ogg"} << 3 << "needs --yes";
    // Standard output is appended to stdout.ogg, a copy of b.ogg, so the output is also an input;
    // the message names that file by its path.
    QTest::newRow("standard output is an input")
        << QStringList{"a.ogg", "stdout.ogg"} << 3
        << "standard output is " + dir_.filePath("stdout.ogg") + ", an input";
}

void JoinCommandTest::standardOutputGetsTheCheckedJoin() {
    // The bytes that come out are those of the same join into a file, and nothing else; the
    // private folder they were joined in is gone either way.
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, error);
    QTemporaryDir temporary;
    const QString stdoutFile = dir_.filePath("stdout.ogg");
    // The copy fails when an earlier row already made stdout.ogg; the check further down proves it
    // still holds b.ogg's bytes.
    QVERIFY(QFile::copy(dir_.filePath("b.ogg"), stdoutFile) || QFileInfo::exists(stdoutFile));
    QProcess process;
    process.setWorkingDirectory(dir_.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // TMPDIR points at a folder the test owns, so the private folder the join is made in can be
    // checked for removal.
    environment.insert("TMPDIR", temporary.path());
    process.setProcessEnvironment(environment);
    // Only the row that names stdout.ogg sends standard output there; the other rows read it from
    // the process.
    if (arguments.contains("stdout.ogg")) {
        process.setStandardOutputFile(stdoutFile, QIODevice::Append);
    }
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QUORVANE_JOIN_TOOL, QStringList{"-o", "-"} + arguments);
    QVERIFY(process.waitForFinished(-1));
    const QByteArray out = process.readAllStandardOutput();
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(process.exitCode() == code, qPrintable(err));
    QVERIFY2(err.contains(error), qPrintable(err));
    // Whether the join succeeds or is refused, the temporary folder must be empty and stdout.ogg
    // must still hold b.ogg's bytes.
    QCOMPARE(FilesBelow(temporary.path()), QStringList());
    QCOMPARE(Bytes(stdoutFile), Bytes(dir_.filePath("b.ogg")));
    // A refused join sends not a single byte to standard output.
    if (code != 0) {
        QCOMPARE(out, QByteArray());
        return;
    }
    QStringList toFile = arguments;
    // The reference is the same join written to a file, with -v taken out.
    toFile.removeAll("-v");
    const QString reference = dir_.filePath("reference.ogg");
    QFile::remove(reference);
    const Ran joined = RunJoin(QStringList{"-o", "reference.ogg"} + toFile, dir_.path());
    QVERIFY2(joined.code == 0, qPrintable(joined.err));
    // Each join picks its own stream serial number, so the same join comes out with other
    // page headers: the same size and the same decoded audio.
    const QString sent = dir_.filePath("sent.ogg");
    WriteFile(sent, out);
    // Equal sizes show that no extra bytes came out beside the join.
    QCOMPARE(out.size(), Bytes(reference).size());
    const QByteArray audio = DecodedPcm(sent);
    QVERIFY(!audio.isEmpty());
    QCOMPARE(audio, DecodedPcm(reference));
}

void JoinCommandTest::aTerminalGetsNoAudio() {
    // A real terminal on standard output: refused before any input is read (a missing one
    // would be exit status 3), with nothing shown but the message.
    QTemporaryDir dir;
    QProcess terminal;
    terminal.setProcessChannelMode(QProcess::MergedChannels);
    terminal.setWorkingDirectory(dir.path());
    // Standard output is the pseudo-terminal script provides and standard input is /dev/null.
    // Neither input exists, so reading them would give 3.
    terminal.start("script",
                   {"-qfec",
                    QString("'%1' -o - gone.ogg also-gone.ogg < /dev/null").arg(QUORVANE_JOIN_TOOL),
                    "/dev/null"});
    QVERIFY(terminal.waitForFinished(10000));
    const QString screen = QString::fromUtf8(terminal.readAll());
    // Status 5 is the refusal to write audio to a terminal.
    QCOMPARE(terminal.exitCode(), 5);
    // The terminal turns the message's newline into CR LF, hence the \r\n in what script shows.
    QCOMPARE(screen, QString("quorvane-join: standard output is a terminal; the joined audio is "
                             "not written to one (redirect it, or give -o FILE)\r\n"));
    // Nor is a list read from standard input.
    const InProcess listed =
        RunHere({"-o", "-", "-@", "-"}, QFile::encodeName(dir.path()), false, true);
    // Status 5 again in this process, with readRecord never called and no byte written.
    QCOMPARE(listed.code, 5);
    QCOMPARE(listed.recordsRead, 0);
    QCOMPARE(listed.written, QByteArray());
}

void JoinCommandTest::aReaderThatStopsOrASignalLeavesNoFolder_data() {
    QTest::addColumn<QString>("event");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error");
    QTest::newRow("SIGTERM while the reader takes nothing")
        << "SIGTERM" << 128 + SIGTERM << "quorvane-join: standard output: stopped; ";
    // Once the reader closes, the next write fails with EPIPE, and the program reports it and
    // exits with 1.
    QTest::newRow("the reader goes away")
        << "close" << 1
        << "quorvane-join: standard output: " + QString::fromLocal8Bit(std::strerror(EPIPE));
}

void JoinCommandTest::aReaderThatStopsOrASignalLeavesNoFolder() {
    // Standard output is a pipe that nobody empties, so the program waits with its joined file
    // half sent: then it is stopped, or the reader goes away.
    QFETCH(QString, event);
    QFETCH(int, code);
    QFETCH(QString, error);
    const QString long1 = dir_.filePath("long.ogg");
    if (!QFileInfo::exists(long1)) {
        MakeTone(long1, 20.0, 550);
    }
    QTemporaryDir temporary;
    QTemporaryDir pipeDir;
    const QByteArray fifo = QFile::encodeName(pipeDir.filePath("out"));
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    // Not inherited: the program must not hold the reading end itself.
    int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Opening the reading end first, without blocking, lets the program's later open for writing
    // succeed at once; opening a FIFO for writing waits until a reader exists.
    QVERIFY(reader >= 0);
    QProcess process;
    process.setWorkingDirectory(dir_.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TMPDIR", temporary.path());
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(pipeDir.filePath("out"));
    process.setStandardInputFile(QProcess::nullDevice());
    // Three 20 s inputs give a joined file larger than the pipe takes, so sending it stalls once
    // the pipe is full and nobody reads.
    process.start(QUORVANE_JOIN_TOOL, {"-o", "-", "long.ogg", "long.ogg", "long.ogg"});
    QVERIFY(process.waitForStarted());
    // Joined and checked: the file sits in the private folder under its final name.
    QTRY_VERIFY_WITH_TIMEOUT(FilesBelow(temporary.path()).filter("/joined.ogg").size() == 1, 60000);
    QTest::qWait(300); // the pipe fills up
    // The program must still be running, held by the full pipe, before the event.
    QCOMPARE(process.state(), QProcess::Running);
    if (event == "SIGTERM") {
        QCOMPARE(::kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
    } else {
        ::close(reader);
        reader = -1;
    }
    // reader is -1 after the close branch, so only the SIGTERM row closes it here.
    QVERIFY(process.waitForFinished(10000));
    if (reader >= 0) {
        ::close(reader);
    }
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // NormalExit means the program caught the event and exited with the status itself; a death by
    // the signal would be reported as a crash exit.
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == code,
             qPrintable(QString::number(process.exitCode()) + ": " + err));
    QVERIFY2(err.startsWith(error), qPrintable(err));
    // In both cases the private folder holding joined.ogg is gone.
    QCOMPARE(FilesBelow(temporary.path()), QStringList());
}

void JoinCommandTest::noClobberKeepsAnExistingOutput_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("existing"); // "file", "dangling link" or "" for none
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error");
    // The refusal names the output by its absolute path. With -n, an existing output ends the run
    // with 4 before any input is read.
    const QString kept =
        "quorvane-join: " + dir_.filePath("kept.ogg") + ": exists; left as it is (--no-clobber)\n";
    // A missing input shows that nothing was read: it would be exit status 3.
    QTest::newRow("a file") << QStringList{"-n", "-o", "kept.ogg", "a.ogg", "gone.ogg"} << "file"
                            << 4 << kept;
    // A link to nothing counts as an existing output, although it leads to no file.
    QTest::newRow("a link to nothing")
        << QStringList{"--no-clobber", "-o", "kept.ogg", "a.ogg", "b.ogg"} << "dangling link" << 4
        << kept;
    QTest::newRow("a plan") << QStringList{"--plan", "-n", "-o", "kept.ogg", "a.ogg", "b.ogg"}
                            << "file" << 4 << kept;
    // With nothing there, or without -n, the join runs and writes 1.5 s over what was there.
    QTest::newRow("nothing there")
        << QStringList{"-n", "-o", "kept.ogg", "a.ogg", "b.ogg"} << "" << 0 << "";
    QTest::newRow("a file, without -n")
        << QStringList{"-o", "kept.ogg", "a.ogg", "b.ogg"} << "file" << 0 << "";
}

void JoinCommandTest::noClobberKeepsAnExistingOutput() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, existing);
    QFETCH(int, code);
    QFETCH(QString, error);
    const QString out = dir_.filePath("kept.ogg");
    QFile::remove(out);
    if (existing == "file") {
        WriteFile(out, "earlier");
    } else if (existing == "dangling link") {
        // nowhere.ogg is never made, so kept.ogg is a dangling link.
        QVERIFY(QFile::link("nowhere.ogg", out));
    }
    const QMap<QByteArray, QByteArray> before = FileContents(dir_.path());
    const Ran ran = RunJoin(arguments, dir_.path(), "b.ogg\n");
    QVERIFY2(ran.code == code, qPrintable(QString::number(ran.code) + ": " + ran.err));
    QCOMPARE(ran.err, error);
    // On status 4 nothing in dir_ may change, and nothing may go to standard output.
    if (code == 4) {
        QCOMPARE(ran.out, QString());
        QCOMPARE(FileContents(dir_.path()), before);
    } else {
        QVERIFY(qAbs(ProbeDuration(out) - 1.5) < 0.1);
    }
    // Removed so the next row starts without it.
    QFile::remove(out);
}

void JoinCommandTest::noClobberHoldsWhileTheJoinRuns() {
    // The output appears while the question is asked (another program made it): --no-clobber
    // keeps it, even with the answer yes.
    QTemporaryDir dir;
    const QString out = dir.filePath("late.ogg");
    QString err;
    CommandIo io;
    io.out = [](const QString&) {};
    io.err = [&err](const QString& text) { err += text; };
    // Each read of an answer first makes the output, as another program would, then answers y.
    io.readRecord = [&out](char) -> std::optional<QByteArray> {
        WriteFile(out, "made meanwhile");
        return QByteArray("y");
    };
    io.inputIsTerminal = true;
    io.workingFolder = QFile::encodeName(dir.path());
    QtProcessRunner runner;
    // Inputs are given as absolute byte paths, since the working folder here is the new empty one.
    const int code =
        RunJoinCommand({"-n", "-o", "late.ogg", QFile::encodeName(dir_.filePath("a.ogg")),
                        QFile::encodeName(dir_.filePath("mono.ogg"))},
                       io, runner);
    // An output that appears after the answer must still stop the join with 4 instead of being
    // replaced.
    QVERIFY2(code == 4, qPrintable(err));
    QVERIFY2(err.endsWith("quorvane-join: " + out + ": exists; left as it is (--no-clobber)\n"),
             qPrintable(err));
    QCOMPARE(Bytes(out), QByteArray("made meanwhile"));
    // Only late.ogg is in the folder, with no partial file or temporary name left.
    QCOMPARE(FilesBelow(dir.path()), QStringList{"late.ogg"});
}

void JoinCommandTest::namesEndedByNul_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input"); // standard input
    QTest::addColumn<int>("code");
    QTest::addColumn<double>("seconds"); // of nul.ogg
    // A name with a line end in it, and one that ends in CR: both are names, not line ends.
    const QByteArray names("a.ogg\0new\nline.ogg\0cr\r.ogg\0", 27);
    // The names file holds 27 bytes: a.ogg plus NUL is 6, new\nline.ogg plus NUL is 13, cr\r.ogg
    // plus NUL is 8. The last two hold b.ogg's bytes, so the join lasts 1.0 + 0.5 + 0.5 = 2.0 s.
    QTest::newRow("a list file") << QStringList{"-0", "-@", "names"} << QByteArray() << 0 << 2.0;
    QTest::newRow("standard input, long option")
        << QStringList{"--null", "-@", "-"} << names << 0 << 2.0;
    // These 18 bytes stop after new\nline.ogg with no NUL; the last name still counts, giving 1.0
    // + 0.5 = 1.5 s.
    QTest::newRow("without a last NUL")
        << QStringList{"-0", "-@", "-"} << QByteArray("a.ogg\0new\nline.ogg", 18) << 0 << 1.5;
    // Read by lines, the same bytes split inside new\nline.ogg and keep NUL bytes in the records,
    // so no file matches and the join is refused with 3.
    QTest::newRow("the same list read by lines")
        << QStringList{"-@", "names"} << QByteArray() << 3 << 0.0;
    // -0 only changes how a list is read, so without -@ it is a usage error, status 2.
    QTest::newRow("-0 without a list")
        << QStringList{"-0", "a.ogg", "b.ogg"} << QByteArray() << 2 << 0.0;
}

void JoinCommandTest::namesEndedByNul() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(int, code);
    QFETCH(double, seconds);
    QTemporaryDir dir;
    QVERIFY(QFile::copy(dir_.filePath("a.ogg"), dir.filePath("a.ogg")));
    // The names hold a newline and a carriage return, which only NUL-ended records can carry
    // whole.
    QVERIFY(QFile::copy(dir_.filePath("b.ogg"), dir.filePath("new\nline.ogg")));
    QVERIFY(QFile::copy(dir_.filePath("b.ogg"), dir.filePath("cr\r.ogg")));
    WriteFile(dir.filePath("names"), QByteArray("a.ogg\0new\nline.ogg\0cr\r.ogg\0", 27));
    const Ran ran = RunJoin(QStringList{"-o", "nul.ogg"} + arguments, dir.path(), input);
    QVERIFY2(ran.code == code, qPrintable(QString::number(ran.code) + ": " + ran.err));
    if (code == 0) {
        QVERIFY(qAbs(ProbeDuration(dir.filePath("nul.ogg")) - seconds) < 0.1);
    } else {
        QVERIFY(!QFileInfo::exists(dir.filePath("nul.ogg")));
    }
}

void JoinCommandTest::planAsJson_data() {
    QTest::addColumn<QStringList>("arguments"); // --plan --json -o out.ogg are added
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("mode"); // empty for null
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("inputs"); // each one's format, or why it is refused
    QTest::addColumn<QString>("refusal");    // a part of it; empty for null
    // a.ogg's line when it is re-encoded: 44100 samples at 44100 Hz make 1.000 s.
    const QString a = "vorbis 44100 2 44100 1.000 reencode other inputs differ from it in format";
    // In a copy the first input gives the codec setup and the others share it; b.ogg's 22050
    // samples make 0.500 s.
    QTest::newRow("copy") << QStringList{"a.ogg", "b.ogg"} << 0 << "copy"
                          << ""
                          << QStringList{"vorbis 44100 2 44100 1.000 copy the others were made "
                                         "with its codec setup",
                                         "vorbis 44100 2 22050 0.500 copy made with the codec "
                                         "setup of the first input"}
                          << "";
    // A re-encode keeps the first input's 44100 Hz and 2 channels, at Vorbis quality 3.
    QTest::newRow("re-encode")
        << QStringList{"a.ogg", "mono.ogg"} << 0 << "reencode"
        << "vorbis 44100 2 q3"
        << QStringList{a, "vorbis 44100 1 22050 0.500 reencode 44100 Hz mono Vorbis, the first "
                          "input is 44100 Hz stereo Vorbis"}
        << "";
    // A refused input has no action or why, so its line ends after the seconds. Mode and target
    // are null, and the refusal counts the inputs that cannot be joined.
    QTest::newRow("an input refused")
        << QStringList{"a.ogg", "notes.ogg"} << 3 << ""
        << "" << QStringList{"vorbis 44100 2 44100 1.000", "refused: not Ogg audio"}
        << "1 input cannot be joined";
    // When the output is an input, or exists under -n, no input is listed at all.
    QTest::newRow("the output is an input")
        << QStringList{"a.ogg", "out.ogg"} << 3 << ""
        << "" << QStringList() << "out.ogg: is also an input; choose another output";
    QTest::newRow("--no-clobber") << QStringList{"-n", "a.ogg", "b.ogg"} << 4 << ""
                                  << "" << QStringList() << "out.ogg: exists; left as it is";
}

void JoinCommandTest::planAsJson() {
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, mode);
    QFETCH(QString, target);
    QFETCH(QStringList, inputs);
    QFETCH(QString, refusal);
    const QString out = dir_.filePath("out.ogg");
    // out.ogg holds text before each row and must hold it after, so no plan writes its output.
    WriteFile(out, "earlier");
    const Ran ran =
        RunJoin(QStringList{"--plan", "--json", "-o", "out.ogg"} + arguments, dir_.path());
    QVERIFY2(ran.code == code, qPrintable(ran.err));
    QJsonParseError error{};
    // Standard output must hold one JSON object even when the plan ends with 3 or 4.
    const QJsonDocument document = QJsonDocument::fromJson(ran.out.toUtf8(), &error);
    QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(), qPrintable(ran.out));
    const QJsonObject plan = document.object();
    // output is the absolute path of the -o name that was given relatively.
    QCOMPARE(plan.value("output").toString(), out);
    QCOMPARE(plan.value("mode").isNull(), mode.isEmpty());
    QCOMPARE(plan.value("mode").toString(), mode);
    const QJsonObject format = plan.value("target").toObject();
    // A null target gives an empty object, so its fields are read only when a target is expected.
    QCOMPARE(plan.value("target").isNull(), target.isEmpty());
    if (!target.isEmpty()) {
        QCOMPARE(QString("%1 %2 %3 q%4")
                     .arg(format.value("codec").toString())
                     .arg(format.value("sample_rate").toInt())
                     .arg(format.value("channels").toInt())
                     .arg(format.value("vorbis_quality").toInt()),
                 target);
    }
    QStringList said;
    for (const auto& value : plan.value("inputs").toArray()) {
        const QJsonObject input = value.toObject();
        QVERIFY(input.value("path").toString().startsWith(dir_.path() + "/"));
        if (input.contains("refused")) {
            said.append("refused: " + input.value("refused").toString());
            continue;
        }
        // Fields are joined with spaces and trimmed, so an input without action or why ends after
        // its seconds, as the refused row expects.
        said.append(QString("%1 %2 %3 %4 %5 %6 %7")
                        .arg(input.value("codec").toString())
                        .arg(input.value("sample_rate").toInt())
                        .arg(input.value("channels").toInt())
                        .arg(input.value("samples").toInteger())
                        .arg(input.value("seconds").toDouble(), 0, 'f', 3)
                        .arg(input.value("action").toString(), input.value("why").toString())
                        .trimmed());
    }
    QCOMPARE(said, inputs);
    QCOMPARE(plan.value("refusal").isNull(), refusal.isEmpty());
    // An empty pattern is contained in any string, so this check only has force when a refusal is
    // expected.
    QVERIFY2(plan.value("refusal").toString().contains(refusal), qPrintable(ran.out));
    // Each refused input is named with its reason, as on standard error.
    for (const auto& value : plan.value("refused").toArray()) {
        const QJsonObject bad = value.toObject();
        QVERIFY(ran.err.contains(bad.value("path").toString() + ": " +
                                 bad.value("reason").toString() + "\n"));
    }
    // The refused list has one entry for each refused input shown in inputs.
    QCOMPARE(plan.value("refused").toArray().size(), inputs.filter("refused: ").size());
    QCOMPARE(Bytes(out), QByteArray("earlier"));
}

void JoinCommandTest::quietAndVerbose_data() {
    QTest::addColumn<QList<QByteArray>>("arguments");
    QTest::addColumn<bool>("terminal"); // standard error
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("err"); // all of standard error, as a pattern
    // Each progress update starts with a carriage return so it overwrites the line; the last one
    // shows 100% with the time taken, and a newline ends standard error.
    const QString done = R"(\r100%  done in \d+\.\d s *\n$)";
    const QString folder = QRegularExpression::escape(dir_.path());
    // Any number of progress updates showing percent, elapsed m:ss and time left may come first,
    // including none.
    QTest::newRow("progress on a terminal")
        << QList<QByteArray>{"-o", "said.ogg", "a.ogg", "b.ogg"} << true << 0
        << R"(^(\r *\d+%  \d+:\d\d elapsed, \S+ left *)*)" + done;
    // -q leaves standard error empty after a successful join.
    QTest::newRow("quiet") << QList<QByteArray>{"-q", "-o", "said.ogg", "a.ogg", "b.ogg"} << true
                           << 0 << "^$";
    // An error is still shown under --quiet, and nothing else is.
    QTest::newRow("quiet, with an error")
        << QList<QByteArray>{"--quiet", "-o", "said.ogg", "a.ogg", "gone.ogg"} << true << 3
        << "^quorvane-join: " + folder + R"(/gone\.ogg: not found\n$)";
    // Verbose lines report reading each input with its format, joining each one and checking the
    // new file, then the progress ends as usual.
    QTest::newRow("verbose on a terminal")
        << QList<QByteArray>{"-v", "-o", "said.ogg", "a.ogg", "b.ogg"} << true << 0
        << "^quorvane-join: read 1/2 " + folder + "/a.ogg: 44100 Hz stereo Vorbis, 1.000 s.*" +
               "\nquorvane-join: read 2/2 " + folder + "/b.ogg: .*" +
               ".*quorvane-join: joined 1/2 " + folder + "/a.ogg\n.*" + "joined 2/2 " + folder +
               "/b.ogg\n.*checking the new file: .*\n.*" + folder +
               "/said.ogg is the checked join\n" + done;
    // The later of -v and -q wins.
    QTest::newRow("verbose, quiet last")
        << QList<QByteArray>{"-v", "-q", "-o", "said.ogg", "a.ogg", "b.ogg"} << true << 0 << "^$";
    // On a standard error that is not a terminal there is no progress and no carriage return, only
    // exactly nine verbose lines for this re-encode.
    QTest::newRow("verbose, into a file: lines only")
        << QList<QByteArray>{"--verbose", "--yes", "-o", "said.ogg", "a.ogg", "mono.ogg"} << false
        << 0 << R"(^(quorvane-join: [^\r\n]+\n){9}$)";
}

void JoinCommandTest::quietAndVerbose() {
    QFETCH(QList<QByteArray>, arguments);
    QFETCH(bool, terminal);
    QFETCH(int, code);
    QFETCH(QString, err);
    QFile::remove(dir_.filePath("said.ogg"));
    const InProcess ran = RunHere(arguments, QFile::encodeName(dir_.path()), terminal);
    QVERIFY2(ran.code == code, qPrintable(ran.err));
    // DotMatchesEverythingOption lets .* span the lines in the verbose pattern.
    const QRegularExpression pattern(err, QRegularExpression::DotMatchesEverythingOption);
    // Carriage returns are shown as <CR> so a failure message is not overwritten on screen.
    QVERIFY2(pattern.match(ran.err).hasMatch(), qPrintable(QString(ran.err).replace('\r', "<CR>")));
    // Nothing goes to standard output when the join is written to a file.
    QCOMPARE(ran.out, QString());
}

void JoinCommandTest::exitStatusesAreDocumented() {
    // --help and the man page list the same exit statuses, each with its meaning.
    const QString help = JoinCommandHelp();
    // The status part of the help starts at Exit status: and runs to the end of the help.
    const QString helpStatuses = help.mid(help.indexOf("Exit status:"));
    const QString manStatuses = ManSection("EXIT STATUS");
    QVERIFY(!manStatuses.isEmpty());
    // A help status line is a newline, two spaces, the number or 128+N, then two more spaces.
    const QRegularExpression helpLine(R"(\n  (\d+|128\+N)  )");
    QStringList listed;
    for (const QRegularExpressionMatch& m : helpLine.globalMatch(helpStatuses)) {
        listed.append(m.captured(1));
    }
    QCOMPARE(listed, QStringList({"0", "1", "2", "3", "4", "5", "128+N"}));
    // In the man page each status is a .TP paragraph tagged with .B and the status.
    const QRegularExpression manLine(R"(\n\.TP\n\.B (\S+)\n)");
    QStringList inMan;
    for (const QRegularExpressionMatch& m : manLine.globalMatch(manStatuses)) {
        inMan.append(m.captured(1));
    }
    // The man page must list the same statuses in the same order as --help.
    QCOMPARE(inMan, listed);
    // Both texts must give 130, 129 and 143 as cases of 128+N.
    for (const char* signal : {"130", "129", "143"}) {
        QVERIFY2(helpStatuses.contains(signal) && manStatuses.contains(signal), signal);
    }
}

// Runs the cases without a GUI application; the .moc include holds the meta-object code that
// Q_OBJECT needs for a class declared in a .cpp file.
QTEST_GUILESS_MAIN(JoinCommandTest)
#include "test_join_command.moc"
