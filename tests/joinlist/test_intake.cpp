// Every way into the list made into an Intake, without a window.

#include "common/Steps.h"
#include "joinlist/Intake.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Collects every failure a step reports as "line: description", so the test can end by comparing
// each collector to an empty list and show any failure in the mismatch.
class FailedSteps : public StepReport {
public:
    // Filled only by StepFailed, in the order the failures arrive.
    QStringList failed;
    void StepFailed(const QString& description, int line) override {
        failed.append(QStringLiteral("%1: %2").arg(line).arg(description));
    }
};

// Paths relative to `root`, for readable comparisons.
QStringList Relative(const QString& root, const QStringList& paths) {
    QStringList out;
    for (const QString& path : paths) {
        // The prefix includes the slash, so only paths inside `root` are shortened: with root
        // "/tmp/x", "/tmp/x/music/a.ogg" becomes "music/a.ogg", while "/tmp/xy/a.ogg" and any path
        // outside stay whole.
        out.append(path.startsWith(root + "/") ? path.mid(root.size() + 1) : path);
    }
    return out;
}

// Names given as bytes, so that some can be other than UTF-8; a name ending in "/" is a folder.
bool MakeTree(const QByteArray& root, const QByteArrayList& names) {
    // Each name is made under `root`, which must already exist; the loop never creates `root`
    // itself.
    for (const QByteArray& name : names) {
        const QByteArray path = root + "/" + name;
        // The folder holding the name: for "music/sub/c.ogg" it is root + "/music/sub"; for a
        // folder name such as "music/" the trailing slash makes it root + "/music"; for
        // "loose.ogg" it is `root`, and then the loop below does nothing.
        QByteArray folder = path.left(path.lastIndexOf('/'));
        // Creates every ancestor below `root` in turn, at each slash and at the end:
        // "music/sub/c.ogg" makes root/music, then root/music/sub.
        for (qsizetype slash = root.size() + 1; slash <= folder.size(); ++slash) {
            if (slash == folder.size() || folder.at(slash) == '/') {
                const QByteArray part = folder.left(slash);
                // EEXIST is accepted because many names share folders; any other mkdir failure
                // stops the tree and returns false.
                if (::mkdir(part.constData(), 0755) != 0 && errno != EEXIST) {
                    return false;
                }
            }
        }
        // Files are created empty; O_CREAT without O_TRUNC leaves a file that already exists as it
        // is.
        if (!name.endsWith('/')) {
            const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0644);
            if (fd < 0) {
                return false;
            }
            ::close(fd);
        }
    }
    return true;
}

// Removes a tree whose names need not be text, which QTemporaryDir cannot.
class TreeRemover {
public:
    // Holds the root to remove; the removal happens only in the destructor.
    explicit TreeRemover(QString root) : root_(std::move(root)) {}
    // Not copyable, so each root has a single owner that removes it once.
    TreeRemover(const TreeRemover&) = delete;
    TreeRemover& operator=(const TreeRemover&) = delete;
    // Runs `rm -rf` and waits for it, so the tree is gone when the destructor returns; its result
    // is not checked.
    ~TreeRemover() { QProcess::execute("rm", {"-rf", root_}); }

private:
    QString root_;
};

} // namespace

// One data-driven test covering every request kind: dialog files, a folder walk, a drop, recorded
// samples and the command line.
class IntakeTest : public QObject {
    Q_OBJECT
private slots:
    void eachRequestMakesItsIntake_data();
    void eachRequestMakesItsIntake();
};

// Each row names the request and its inputs, then the Intake expected: entries in order, left-out
// file and folder counts, the places they were left out of, unreadable folders and missing paths,
// all relative to the tree.
void IntakeTest::eachRequestMakesItsIntake_data() {
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArrayList>("names"); // relative to the tree, as bytes
    QTest::addColumn<QStringList>("listed");   // samples already in the list
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("leftOutFiles");
    QTest::addColumn<int>("leftOutFolders");
    QTest::addColumn<QStringList>("places");
    QTest::addColumn<QStringList>("unreadable");
    QTest::addColumn<QStringList>("missing");

    // Shared empty list for the columns a row expects to stay empty.
    const QStringList none;
    // The entries keep the order the dialog gave, b before a, with no sorting.
    QTest::newRow("files from the dialog, one folder")
        << "files" << QByteArrayList{"music/b.ogg", "music/a.ogg"} << none
        << QStringList{"music/b.ogg", "music/a.ogg"} << 0 << 0 << none << none << none;
    // The name that is not text is dropped and counted as one left-out file, and its folder
    // "music" is recorded as the place.
    QTest::newRow("files from the dialog, one whose name is not text")
        << "files" << QByteArrayList{"music/a.ogg", "music/inv\xff.ogg", "loose.ogg"} << none
        << QStringList{"music/a.ogg", "loose.ogg"} << 1 << 0 << QStringList{"music"} << none
        << none;
    // Hidden and "~" files stay out; the file and the folder whose names are not text are
    // counted.
    QTest::newRow("folder by extension")
        << "folder" << QByteArrayList{"music", "ogg"} << none
        << QStringList{"music/a.ogg", "music/b.ogg", "music/sub/c.ogg"} << 1 << 1
        << QStringList{"music"} << none << none;
    // With "*" every file is taken, so notes.txt joins; hidden and "~" files still stay out.
    QTest::newRow("folder, every file")
        << "folder" << QByteArrayList{"music", "*"} << none
        << QStringList{"music/a.ogg", "music/b.ogg", "music/notes.txt", "music/sub/c.ogg"} << 1 << 1
        << QStringList{"music"} << none << none;
    // The walk's own starting folder is not text: nothing is listed, one folder is left out, and
    // its parent "music" is the place.
    QTest::newRow("folder whose name is not text")
        << "folder" << QByteArrayList{"music/bad\xff", "ogg"} << none << none << 0 << 1
        << QStringList{"music"} << none << none;
    // The reason is the system's text for the failed read; rows with an unreadable folder need a
    // user without root rights, see the start of the test.
    QTest::newRow("folder that cannot be read")
        << "folder" << QByteArrayList{"closed", "ogg"} << none << none << 0 << 0 << none
        << QStringList{"closed (Permission denied)"} << none;
    // The address is neither listed nor counted. Left out are the name not text dropped directly
    // and the same file met again in the walk (2 files), and likewise the folder (2 folders);
    // "music" is named once as the place for all four.
    QTest::newRow("drop of a folder, files and an address")
        << "drop"
        << QByteArrayList{"loose.ogg", "https://example.org/x.ogg", "music", "music/inv\xff.ogg",
                          "music/bad\xff"}
        << none
        << QStringList{"loose.ogg", "music/a.ogg", "music/b.ogg", "music/notes.txt",
                       "music/sub/c.ogg"}
        << 2 << 2 << QStringList{"music"} << none << none;
    // An unreadable folder in a drop is reported while the other dropped files are still taken.
    QTest::newRow("drop with a folder that cannot be read")
        << "drop" << QByteArrayList{"closed", "loose.ogg"} << none << QStringList{"loose.ogg"} << 0
        << 0 << none << QStringList{"closed (Permission denied)"} << none;
    // "gone.ogg" is not in the tree and is not reported missing; Sample 1 is already listed and
    // Sample 2 appears once, in the recorded order.
    QTest::newRow("samples: gone, listed and twice recorded are not added again")
        << "samples"
        << QByteArrayList{"Samples/Sample 2.ogg", "Samples/gone.ogg", "Samples/Sample 1.ogg",
                          "Samples/Sample 3.ogg", "Samples/Sample 2.ogg"}
        << QStringList{"Samples/Sample 1.ogg"}
        << QStringList{"Samples/Sample 2.ogg", "Samples/Sample 3.ogg"} << 0 << 0 << none << none
        << none;
    // On the command line a folder is not walked but reported missing, like a file that does not
    // exist.
    QTest::newRow("command line with a missing file and a name that is not text")
        << "command line"
        << QByteArrayList{"loose.ogg", "gone.ogg", "music/inv\xff.ogg", "music/a.ogg", "music"}
        << none << QStringList{"loose.ogg", "music/a.ogg"} << 1 << 0 << QStringList{"music"} << none
        << QStringList{"gone.ogg", "music"};
}

void IntakeTest::eachRequestMakesItsIntake() {
    QFETCH(QString, request);
    QFETCH(QByteArrayList, names);
    QFETCH(QStringList, listed);
    QFETCH(QStringList, entries);
    QFETCH(int, leftOutFiles);
    QFETCH(int, leftOutFolders);
    QFETCH(QStringList, places);
    QFETCH(QStringList, unreadable);
    QFETCH(QStringList, missing);

    // Only rows expecting an unreadable folder depend on who runs the test.
    const bool needsClosed = !unreadable.isEmpty();
    // Root reads a folder with mode 0 anyway, so for those rows the test would not see the failure
    // it expects.
    if (needsClosed && ::geteuid() == 0) {
        // Root reads every folder: this row runs again as an unprivileged user, from a copy
        // of this program in a folder that user can reach.
        QTemporaryDir dir;
        // Lets any other user enter the folder and run the copy, which an unprivileged user needs
        // before it can start the program.
        const auto open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                          QFile::ReadOther | QFile::ExeOther;
        QVERIFY(QFile::setPermissions(dir.path(), open));
        const QString copy = dir.path() + "/test_intake";
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
        QVERIFY(QFile::setPermissions(copy, open));
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        // QtTest's "function:tag" argument makes the child run just this row.
        const QString row = QStringLiteral("eachRequestMakesItsIntake:") +
                            QString::fromUtf8(QTest::currentDataTag());
        // The child runs as nobody/nogroup with no supplementary groups, so it is not root and
        // takes the normal path below.
        child.start("setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", copy, row});
        // Waits without a time limit; the child's own test decides the outcome.
        QVERIFY(child.waitForFinished(-1));
        const QString out = QString::fromUtf8(child.readAll());
        // Channels are merged, so on failure the child's whole log becomes the message.
        QVERIFY2(child.exitCode() == 0, qPrintable(out));
        // Exit code 0 alone is not enough; the PASS line proves the row was found and run.
        QVERIFY2(out.contains("PASS   : IntakeTest::eachRequestMakesItsIntake("), qPrintable(out));
        return;
    }

    // A fresh tree for every row, holding every name any row uses.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.path();
    // Declared after `dir`, so it is destroyed first and removes the tree, names that are not text
    // included, before QTemporaryDir handles the folder.
    const TreeRemover remover(root);
    // The root as the bytes the file system uses, so names with bytes such as 0xff can be joined
    // to it unchanged.
    const QByteArray rootBytes = QFile::encodeName(root);
    QVERIFY(MakeTree(rootBytes,
                     {"loose.ogg", "music/a.ogg", "music/b.ogg", "music/notes.txt",
                      "music/.hidden.ogg", "music/~temp.ogg", "music/inv\xff.ogg",
                      "music/sub/c.ogg", "music/bad\xff/d.ogg", "closed/e.ogg",
                      "Samples/Sample 1.ogg", "Samples/Sample 2.ogg", "Samples/Sample 3.ogg"}));
    // Mode 0 makes "closed" unreadable for the rows that walk or drop it; it is restored before
    // any comparison can end the test.
    QCOMPARE(::chmod((rootBytes + "/closed").constData(), 0), 0);
    // Turns a name's bytes into the path string the program itself receives.
    const auto text = [&](const QByteArray& name) {
        return QFile::decodeName(rootBytes + "/" + name);
    };

    // Separate collectors for the walk and for the step runner; both must stay empty at the end.
    FailedSteps walkReport;
    FailedSteps opReport;
    Steps op(opReport);
    Intake intake;
    if (request == "files") {
        QStringList chosen;
        for (const QByteArray& name : names) {
            chosen.append(text(name));
        }
        intake = IntakeOfSelection(chosen);
    } else if (request == "folder") {
        // The folder comes first in the row, its pattern second.
        intake =
            IntakeOfFolder(text(names.at(0)), QString::fromUtf8(names.at(1)), walkReport, op, 112);
    } else if (request == "drop") {
        // A file manager sends the name's bytes, percent-encoded.
        QList<QUrl> urls;
        for (const QByteArray& name : names) {
            // Addresses with "://" pass as written; local names are percent-encoded byte by byte,
            // keeping "/", so 0xff becomes "%FF" rather than a UTF-8 sequence.
            urls.append(name.contains("://")
                            ? QUrl(QString::fromUtf8(name))
                            : QUrl::fromEncoded("file://" +
                                                (rootBytes + "/" + name).toPercentEncoding("/")));
        }
        intake = IntakeOfUrls(urls, walkReport, op, 100);
    } else if (request == "samples") {
        QStringList recorded;
        for (const QByteArray& name : names) {
            recorded.append(text(name));
        }
        QStringList inList;
        for (const QString& name : listed) {
            // The entries already listed, as full paths like the recorded ones.
            inList.append(root + "/" + name);
        }
        intake = IntakeOfSamples(recorded, inList);
    } else {
        // As the program's start splits its arguments.
        QStringList files;
        QStringList notText;
        for (const QByteArray& name : names) {
            const QByteArray path = rootBytes + "/" + name;
            (IsFaithfulName(path) ? files : notText).append(QFile::decodeName(path));
        }
        intake = IntakeOfStartFiles(files, notText);
    }
    // Restores the mode before the comparisons, since a failing QCOMPARE returns at once and the
    // tree must still be removable.
    QCOMPARE(::chmod((rootBytes + "/closed").constData(), 0755), 0);

    QCOMPARE(Relative(root, intake.entries), entries);
    QCOMPARE(intake.leftOut.Files(), leftOutFiles);
    QCOMPARE(intake.leftOut.Folders(), leftOutFolders);
    QCOMPARE(Relative(root, intake.leftOut.Places()), places);
    QStringList named;
    // Each unreadable folder is shown as "relative path (reason)", matching the row's text.
    for (const UnreadableFolder& folder : intake.unreadable) {
        named.append(Relative(root, {folder.folder}).constFirst() + " (" + folder.reason + ")");
    }
    QCOMPARE(named, unreadable);
    QCOMPARE(Relative(root, intake.missing), missing);
    // HasNews must be true exactly when something was left out, unreadable or missing, and false
    // for a clean intake.
    QCOMPARE(intake.HasNews(),
             leftOutFiles + leftOutFolders > 0 || !unreadable.isEmpty() || !missing.isEmpty());
    QCOMPARE(walkReport.failed, QStringList());
    QCOMPARE(opReport.failed, QStringList());
}

// Runs with a QCoreApplication only, so no window or display is needed.
QTEST_GUILESS_MAIN(IntakeTest)
#include "test_intake.moc"
