/*
 * Tests folder walking and the Add All, drop and pattern-listing paths built on it. The helpers in
 * the unnamed namespace build trees from relative specs (a trailing slash means a folder), map
 * results back to relative paths, and deliver a drag-enter followed by a drop to the list's
 * viewport. init clears every stored setting before each test, so each test's checks on stored
 * settings start from nothing. Tests that need folders the current user cannot read run a walk
 * probe, or this program again, under setpriv as an unprivileged user when started as root.
 */
#include "FormFixture.h"
#include "Ogg.h"
#include "app/AppInfo.h"
#include "joinlist/FolderWalker.h"

#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Paths relative to `root`, for readable comparisons.
QStringList Relative(const QString& root, const QStringList& paths) {
    QStringList out;
    for (const QString& path : paths) {
        // Only paths under root followed by a slash are shortened. Others, such as "/before.ogg",
        // are kept as they are, and root itself is kept in full.
        out.append(path.startsWith(root + "/") ? path.mid(root.size() + 1) : path);
    }
    return out;
}

// Entries ending in '/' are made with mkpath, parents included. Other entries, such as "A/b.ogg",
// go straight to WriteFile with no folder made for them here.
void MakeTree(const QString& root, const QStringList& files) {
    for (const QString& file : files) {
        if (file.endsWith('/')) {
            // QVERIFY returns from this helper only, so a failure here does not stop the calling
            // test at once.
            QVERIFY(QDir().mkpath(root + "/" + file));
        } else {
            WriteFile(root + "/" + file);
        }
    }
}

// Sends real events, so the form's own drag handling decides acceptance; accepted, when given,
// receives the enter event's verdict.
void Drop(Form1& form, QMimeData* data, bool* accepted = nullptr) {
    QWidget* viewport = form.ListView1->viewport();
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    if (accepted != nullptr) {
        *accepted = enter.isAccepted();
    }
    // The drop is sent whatever the enter event decided, so a refused drag is also checked to add
    // nothing.
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drop);
}

} // namespace

class FoldersTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void walkIsBreadthFirst();
    void addAllTakesWhatAPersonExpects();
    void extensionAnswerIsKeptAndUsed_data();
    void extensionAnswerIsKeptAndUsed();
    void cancellingEitherPromptAddsNothing();
    void linkLoopsEndAndFoldersCountOnce();
    void unsafeFolderNamesAreSkipped();
    void unreadableFolderIsDropped();
    void unreadableTopFolderIsNamed();
    void deepChainIsWalkedBreadthFirst();
    void pickedFolderWhoseNameIsNotTextIsRefused();
    void dropsKeepTheDropOrder();
    void dropWithoutFilesIsRefused();
    void listFilesMatchesCaseInsensitively_data();
    void listFilesMatchesCaseInsensitively();

private:
    QTemporaryDir config_;
};

void FoldersTest::initTestCase() {
    UseTemporaryConfigHome(config_);
}

void FoldersTest::init() {
    ForgetAllSettings();
}

void FoldersTest::walkIsBreadthFirst() {
    QTemporaryDir dir;
    const QString r = dir.path() + "/R";
    // The specs are given out of order so that the expected result shows the walk's own sorting.
    MakeTree(r, {"B/B1/", "A/A2/", "A/A1/X/"});
    FakeDialogs dialogs;
    ErrorReport errors(dialogs, nullptr);
    GuardedOperation report(errors, AddFolderLocation("GetSubDirectories2016"));
    QStringList folders{r + "/"};
    // The list starts with the top folder and is extended in place: level by level, each level
    // sorted by name, every entry ending in a slash.
    GetSubDirectories2016(folders, true, report);
    QCOMPARE(Relative(dir.path(), folders),
             QStringList({"R/", "R/A/", "R/B/", "R/A/A1/", "R/A/A2/", "R/B/B1/", "R/A/A1/X/"}));
    QVERIFY(dialogs.messages.isEmpty());

    QStringList leaf{r + "/B/B1/"};
    // A folder with no subfolders leaves the list holding only itself.
    GetSubDirectories2016(leaf, true, report);
    QCOMPARE(leaf, QStringList{r + "/B/B1/"});
}

void FoldersTest::addAllTakesWhatAPersonExpects() {
    FormFixture f;
    auto form = f.Start();
    const QString r = f.root.filePath("album");
    // The names include ones that must be skipped (the "~" and dot-prefixed files, and cover.jpg)
    // and numbers that test ordering.
    MakeTree(r, {"Track 10.ogg", "track 2.ogg", "Track 1.OGG", "~lock.ogg", ".hidden.ogg",
                 "cover.jpg", "Disc 2/Track 1.ogg", ".extras/bonus.ogg", "Disc 10/a.ogg"});
    form->List().Append("/before.ogg");
    f.test.dialogs.inputAnswers.emplace_back(QString("ogg"));
    f.test.dialogs.folderAnswers.emplace_back(r + "/"); // trailing slash must not double
    bool busyDuringWalk = false;
    // A zero-delay timer fires only if an event loop runs during the walk, so a true value shows
    // that events are processed while the form reports itself busy.
    QTimer::singleShot(0, [&] { busyDuringWalk = form->IsBusy(); });

    QTest::mouseClick(form->PushButton4, Qt::LeftButton);

    // Extensions match regardless of case, numbers sort by value (1, 2, 10), and the top folder's
    // files come before its subfolders'. A folder starting with a dot is still walked, unlike a
    // file starting with one.
    QCOMPARE(Relative(r, form->List().Texts()),
             QStringList({"/before.ogg", "Track 1.OGG", "track 2.ogg", "Track 10.ogg",
                          ".extras/bonus.ogg", "Disc 2/Track 1.ogg", "Disc 10/a.ogg"}));
    for (const QString& entry : form->List().Texts()) {
        QVERIFY2(!entry.contains("//"), qPrintable(entry));
    }
    QVERIFY(busyDuringWalk);
    QCOMPARE(form->MousePointer(), Form1::Pointer::Default);
    QVERIFY(f.test.dialogs.messages.isEmpty());

    // The same folder again: every file once more.
    f.test.dialogs.inputAnswers.emplace_back(QString("ogg"));
    f.test.dialogs.folderAnswers.emplace_back(r);
    form->PushButton4_Click();
    // The seeded entry plus the six matching files, twice; repeats are not removed.
    QCOMPARE(form->List().Count(), 1 + 2 * 6);
}

void FoldersTest::extensionAnswerIsKeptAndUsed_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("added");
    QTest::newRow("txt") << "txt" << QStringList{"a.txt"};
    // "*" takes every file, including "c", which has no extension.
    QTest::newRow("every file") << "*" << QStringList{"a.txt", "b.ogg", "c"};
    // A leading dot in the answer is not stripped, so nothing matches.
    QTest::newRow("taken as typed") << ".ogg" << QStringList{};
}

void FoldersTest::extensionAnswerIsKeptAndUsed() {
    QFETCH(QString, answer);
    QFETCH(QStringList, added);
    FormFixture f;
    auto form = f.Start();
    const QString r = f.root.filePath("mixed");
    MakeTree(r, {"a.txt", "b.ogg", "c"});
    f.test.dialogs.inputAnswers.emplace_back(answer);
    f.test.dialogs.folderAnswers.emplace_back(r);
    form->PushButton4_Click();
    QCOMPARE(Relative(r, form->List().Texts()), added);
    QCOMPARE(StoredSetting("Extension"), std::optional<QString>(answer));
    QCOMPARE(StoredSetting("LastFolder"), std::optional<QString>(r));

    // No answers are queued, so the prompt is cancelled; it offers the stored answer as its
    // default.
    form->PushButton4_Click(); // offered again; cancelled this time
    QCOMPARE(f.test.dialogs.inputsAsked.last().at(2), answer);
    QCOMPARE(f.test.dialogs.inputsAsked.last().at(0), QString("Quorvane"));
    QCOMPARE(f.test.dialogs.inputsAsked.last().at(1),
             QString("Enter file extension to load:\r\r(* for all files, txt for all txt files, "
                     "doc for all doc files, etc.)"));
    // Only the first click reached the picker. With LastFolder cleared by init, the picker starts
    // empty.
    QCOMPARE(f.test.dialogs.foldersAsked,
             (QList<QStringList>{{"Please select folder:", QString()}}));
}

void FoldersTest::cancellingEitherPromptAddsNothing() {
    FormFixture f;
    auto form = f.Start();
    StoreSetting("LastFolder", "/earlier");
    // Extension prompt cancelled, then answered with nothing: nothing stored, no picker.
    f.test.dialogs.inputAnswers.emplace_back(std::nullopt);
    f.test.dialogs.inputAnswers.emplace_back(QString());
    form->PushButton4_Click();
    form->PushButton4_Click();
    // With no extension stored, the prompt's default is ogg.
    QCOMPARE(f.test.dialogs.inputsAsked.at(0).at(2), QString("ogg"));
    QVERIFY(!StoredSetting("Extension").has_value());
    QVERIFY(f.test.dialogs.foldersAsked.isEmpty());
    // Picker cancelled: the extension stays stored, the folder does not change.
    f.test.dialogs.inputAnswers.emplace_back(QString("mp3"));
    form->PushButton4_Click();
    // The picker opens at the stored LastFolder.
    QCOMPARE(f.test.dialogs.foldersAsked,
             (QList<QStringList>{{"Please select folder:", "/earlier"}}));
    QCOMPARE(StoredSetting("Extension"), std::optional<QString>("mp3"));
    QCOMPARE(StoredSetting("LastFolder"), std::optional<QString>("/earlier"));
    QCOMPARE(form->List().Count(), 0);
    QVERIFY(f.test.dialogs.messages.isEmpty());
    QCOMPARE(form->MousePointer(), Form1::Pointer::Default);
}

// Three routes lead to C, plus a link back to the top; the walk must end and count each real
// folder once.
void FoldersTest::linkLoopsEndAndFoldersCountOnce() {
    FormFixture f;
    auto form = f.Start();
    const QString r = f.root.filePath("loop");
    MakeTree(r, {"a.ogg", "A/b.ogg", "C/c.ogg"});
    QVERIFY(QFile::link(r, r + "/A/back-to-top"));    // a loop
    QVERIFY(QFile::link(r + "/C", r + "/A/also-C"));  // a second way to C
    QVERIFY(QFile::link(r + "/C", r + "/link-to-C")); // and a third
    f.test.dialogs.inputAnswers.emplace_back(QString("ogg"));
    f.test.dialogs.folderAnswers.emplace_back(r);
    form->PushButton4_Click();
    QStringList found = Relative(r, form->List().Texts());
    // Three files: a.ogg first as a top-level file, then b.ogg and one c.ogg. Which route c.ogg is
    // found by is not fixed, so it is matched by name only.
    QCOMPARE(found.size(), 3);
    QCOMPARE(found.first(), QString("a.ogg"));
    QVERIFY(found.contains("A/b.ogg"));
    QCOMPARE(found.filter("c.ogg").size(), 1);
}

void FoldersTest::unsafeFolderNamesAreSkipped() {
    FormFixture f;
    auto form = f.Start();
    // Names that are not UTF-8 cannot pass through QString: make them with the raw calls.
    const QByteArray r = QFile::encodeName(f.root.filePath("names"));
    MakeTree(QFile::decodeName(r), {"ok/a.ogg"});
    auto rawFile = [](const QByteArray& path) {
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
    };
    // Two folders with a deeper file in each: one name holds a tab, the other is not UTF-8.
    // Neither folder's file may be added.
    for (const QByteArray& bad : {QByteArray("tab\there"), QByteArray("latin1-\xe9t\xe9")}) {
        const QByteArray folder = r + "/" + bad;
        QCOMPARE(::mkdir(folder.constData(), 0755), 0);
        QCOMPARE(::mkdir((folder + "/deeper").constData(), 0755), 0);
        rawFile(folder + "/deeper/x.ogg");
    }
    // A file whose name cannot be written into the list faithfully is left out too.
    rawFile(r + "/ok/bad-\xff.ogg");
    QVERIFY(HasUnsafeCharacter(QByteArray("a\x7f")));
    QVERIFY(HasUnsafeCharacter(QByteArray("\xc2\x96"))); // U+0096, a control character
    // The third string, with a space and a question mark among its bytes, is not flagged.
    QVERIFY(!HasUnsafeCharacter(QByteArray("what? \xc3\xbcn\xc3\xaf")));

    f.test.dialogs.inputAnswers.emplace_back(QString("ogg"));
    f.test.dialogs.folderAnswers.push_back(QFile::decodeName(r));
    form->PushButton4_Click();
    // The message counts each left-out name once and lists the folders that hold them: r for the
    // folder and r/ok for the file.
    QCOMPARE(Relative(QFile::decodeName(r), form->List().Texts()), QStringList{"ok/a.ogg"});
    // The tab is text and passes quietly; the two that are not UTF-8 are counted where they are.
    QCOMPARE(f.test.dialogs.texts(),
             QStringList{"1 file and 1 folder were left out because their names are not valid "
                         "UTF-8 text:\r\r" +
                         QFile::decodeName(r) + "\r" + QFile::decodeName(r) + "/ok"});
    QCOMPARE(f.test.dialogs.messages[0].title, ApplicationTitle());
    QCOMPARE(f.test.dialogs.messages[0].icon, Dialogs::Icon::None);
    QCOMPARE(f.test.dialogs.messages[0].buttons, Dialogs::Buttons::Ok);
    // rm is given only the top path and removes the raw-named entries beneath it along with the
    // rest.
    QCOMPARE(QProcess::execute("rm", {"-rf", QFile::decodeName(r)}), 0);
}

void FoldersTest::unreadableFolderIsDropped() {
    // Root reads every folder, so the walk runs as an unprivileged user in a child process.
    QTemporaryDir dir;
    // Others get read and search access, so the unprivileged user can reach R.
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ExeOwner | QFile::ReadOther |
                                                  QFile::ExeOther));
    const QString r = dir.path() + "/R";
    MakeTree(r, {"a.ogg", "denied/x.ogg", "open/y.ogg", "closed/z.ogg"});
    // Mode 0 shuts everyone but root out of these two folders.
    QCOMPARE(::chmod(QFile::encodeName(r + "/denied").constData(), 0), 0);
    QCOMPARE(::chmod(QFile::encodeName(r + "/closed").constData(), 0), 0);

    // The build folder may sit where that user cannot go: run a copy from the open folder.
    const QString probePath = dir.path() + "/walk_probe";
    QVERIFY(QFile::copy(QUORVANE_WALK_PROBE, probePath));
    QVERIFY(QFile::setPermissions(probePath, QFile::ReadOwner | QFile::WriteOwner |
                                                 QFile::ExeOwner | QFile::ReadOther |
                                                 QFile::ExeOther));
    auto walkAs = [&](const QString& folder) {
        QProcess probe;
        // As root, setpriv switches to an unprivileged user and group with no supplementary
        // groups; otherwise the current user already lacks access.
        if (::geteuid() == 0) {
            probe.start("setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                    probePath, folder, "*.ogg"});
        } else {
            probe.start(probePath, {folder, "*.ogg"});
        }
        probe.waitForFinished(-1);
        QString out = QString::fromUtf8(probe.readAllStandardOutput());
        // A nonzero exit is appended to the output, so a crash or error shows up in the compared
        // list.
        if (probe.exitCode() != 0) {
            out += "EXIT " + QString::number(probe.exitCode()) + probe.readAllStandardError();
        }
        return out.split('\n', Qt::SkipEmptyParts);
    };
    // Unreadable subfolders are left out of the result without a word.
    QCOMPARE(Relative(r, walkAs(r)), QStringList({"a.ogg", "open/y.ogg"}));
    // The folder asked for is named, with the reason.
    QCOMPARE(walkAs(r + "/denied"), QStringList{"UNREADABLE: Permission denied"});
}

void FoldersTest::unreadableTopFolderIsNamed() {
    // When started as root, this test checks the child run's result instead of running its own
    // checks.
    if (::geteuid() == 0) {
        // Root reads every folder: this test runs again as an unprivileged user, from a copy
        // of this program in a folder that user can reach.
        QTemporaryDir dir;
        const auto open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                          QFile::ReadOther | QFile::ExeOther;
        QVERIFY(QFile::setPermissions(dir.path(), open));
        const QString copy = dir.path() + "/test_folders";
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
        QVERIFY(QFile::setPermissions(copy, open));
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The child gets the offscreen platform, so it needs no display.
        environment.remove("XDG_RUNTIME_DIR");
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(environment);
        // Merged channels put the child's errors into the same output that the failure message
        // shows.
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Naming the test function makes the child run only this test.
        child.start("setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", copy,
                                "unreadableTopFolderIsNamed"});
        QVERIFY(child.waitForFinished(-1));
        const QString out = QString::fromUtf8(child.readAll());
        QVERIFY2(child.exitCode() == 0, qPrintable(out));
        // A PASS line is required, so a child that exits cleanly without running the test does not
        // count as success.
        QVERIFY2(out.contains("PASS   : FoldersTest::unreadableTopFolderIsNamed()"),
                 qPrintable(out));
        return;
    }
    FormFixture f;
    auto form = f.Start();
    const QString closed = f.root.filePath("closed");
    const QString open = f.root.filePath("open");
    MakeTree(f.root.path(), {"closed/a.ogg", "closed/sub/b.ogg", "open/c.ogg"});
    QCOMPARE(::chmod(QFile::encodeName(closed).constData(), 0), 0);
    const QString named = "This folder cannot be read, so nothing was added from it:\r\r" + closed +
                          " (Permission denied)";

    f.test.dialogs.inputAnswers.emplace_back(QString("ogg"));
    f.test.dialogs.folderAnswers.push_back(closed);
    // Picking the unreadable folder adds nothing and names it, with the system's reason.
    form->PushButton4_Click();
    QCOMPARE(form->List().Count(), 0);
    QCOMPARE(f.test.dialogs.texts(), QStringList{named});
    QCOMPARE(f.test.dialogs.messages[0].title, ApplicationTitle());
    QCOMPARE(f.test.dialogs.messages[0].icon, Dialogs::Icon::None);
    QCOMPARE(f.test.dialogs.messages[0].buttons, Dialogs::Buttons::Ok);
    QCOMPARE(form->MousePointer(), Form1::Pointer::Default);

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(closed), QUrl::fromLocalFile(open)});
    // Dropping both folders adds the readable one's file and repeats the same message for the
    // other.
    form->ListView1_OLEDragDrop(&data);
    QCoreApplication::processEvents(); // its box comes after the drop has returned
    QCOMPARE(form->List().Texts(), QStringList{open + "/c.ogg"});
    QCOMPARE(f.test.dialogs.texts(), QStringList({named, named}));
    // Access is restored so the temporary tree can be removed.
    QCOMPARE(::chmod(QFile::encodeName(closed).constData(), 0700), 0);
}

void FoldersTest::deepChainIsWalkedBreadthFirst() {
    // 2,000 folders, one inside the other, a file in each; and a folder beside the chain's
    // first, whose file comes before the chain's second level.
    QTemporaryDir dir;
    const QString r = dir.path() + "/R";
    MakeTree(r, {"z/z.ogg"});
    constexpr int kDepth = 2000;
    QStringList expected{"d/t.ogg", "z/z.ogg"};
    QString level = r + "/d";
    // Each level is made with raw mkdir and holds t.ogg. Depth 1 is already in expected, placed
    // before z/z.ogg, because both lie one level below R.
    for (int depth = 1; depth <= kDepth; ++depth) {
        QCOMPARE(::mkdir(QFile::encodeName(level).constData(), 0755), 0);
        WriteFile(level + "/t.ogg");
        if (depth > 1) {
            expected.append(level.mid(r.size() + 1) + "/t.ogg");
        }
        level += "/d";
    }
    FormFixture f;
    auto form = f.Start();
    f.test.dialogs.inputAnswers.emplace_back(QString("ogg"));
    f.test.dialogs.folderAnswers.push_back(r);
    form->PushButton4_Click();
    // 2000 chain files plus z.ogg make 2001.
    QCOMPARE(form->List().Count(), kDepth + 1);
    QCOMPARE(Relative(r, form->List().Texts()), expected);
    QVERIFY(f.test.dialogs.messages.isEmpty());
}

void FoldersTest::pickedFolderWhoseNameIsNotTextIsRefused() {
    // The folder picker hands back text: "disc\xff" comes back as the name of its neighbour.
    FormFixture f;
    auto form = f.Start();
    const QString r = f.root.filePath("discs");
    // The neighbour, whose name is the text the non-UTF-8 folder decodes to, holds a file that
    // must not be added.
    MakeTree(r, {"disc\uFFFD/wrong.ogg"});
    const QByteArray bad = QFile::encodeName(r) + "/disc\xff";
    QCOMPARE(::mkdir(bad.constData(), 0755), 0);
    const int fd = ::open((bad + "/meant.ogg").constData(), O_CREAT | O_WRONLY, 0644);
    QVERIFY(fd >= 0);
    ::close(fd);

    f.test.dialogs.inputAnswers.emplace_back(QString("ogg"));
    // The picker's answer is the decoded text, which names the neighbour, yet nothing is added and
    // the parent folder is named.
    f.test.dialogs.folderAnswers.push_back(QFile::decodeName(bad));
    form->PushButton4_Click();
    QCOMPARE(form->List().Count(), 0);
    QCOMPARE(
        f.test.dialogs.texts(),
        QStringList{"1 folder was left out because its name is not valid UTF-8 text:\r\r" + r});
    QCOMPARE(QProcess::execute("rm", {"-rf", r}), 0);
}

void FoldersTest::dropsKeepTheDropOrder() {
    FormFixture f;
    auto form = f.Start();
    const QString r = f.root.filePath("drop");
    // The "~" and dot-prefixed files in the album must be skipped.
    MakeTree(r, {"first.txt", "album/b.ogg", "album/a.flac", "album/~x.ogg", "album/.h.ogg",
                 "album/sub/c.ogg", "last.ogg"});
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(r + "/first.txt"), QUrl::fromLocalFile(r + "/album"),
                  QUrl::fromLocalFile(r + "/last.ogg"), QUrl::fromLocalFile(r + "/gone.ogg")});
    bool accepted = false;
    Drop(*form, &data, &accepted);
    QVERIFY(accepted);
    // Dropped files are taken whatever their extension, and even when missing (gone.ogg). A
    // dropped folder is walked for every file, sorted, with its subfolders after its own files.
    const QStringList once{"first.txt",       "album/a.flac", "album/b.ogg",
                           "album/sub/c.ogg", "last.ogg",     "gone.ogg"};
    QCOMPARE(Relative(r, form->List().Texts()), once);
    Drop(*form, &data);
    // A second identical drop appends everything again.
    QCOMPARE(Relative(r, form->List().Texts()), once + once);
}

void FoldersTest::dropWithoutFilesIsRefused() {
    FormFixture f;
    auto form = f.Start();
    QMimeData text;
    text.setText("/some/path.ogg");
    QMimeData web;
    web.setUrls({QUrl("https://example.org/a.ogg")});
    // Plain text and a URL that is not a local file are both refused at drag-enter.
    for (QMimeData* data : {&text, &web}) {
        bool accepted = true;
        Drop(*form, data, &accepted);
        QVERIFY(!accepted);
    }
    QCOMPARE(form->List().Count(), 0);
}

void FoldersTest::listFilesMatchesCaseInsensitively_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("*.ogg") << "*.ogg" << QStringList{"a.OGG", "b.ogg", "c.Ogg"};
    QTest::newRow("*.*") << "*.*"
                         << QStringList{".hidden", "a.OGG", "b.ogg", "c.Ogg", "d.ogg.txt", "noext"};
    QTest::newRow("?") << "*.o?g" << QStringList{"a.OGG", "b.ogg", "c.Ogg"};
    QTest::newRow("none") << "*.mp3" << QStringList{};
}

void FoldersTest::listFilesMatchesCaseInsensitively() {
    QFETCH(QString, pattern);
    QFETCH(QStringList, names);
    QTemporaryDir dir;
    MakeTree(dir.path(), {"b.ogg", "a.OGG", "c.Ogg", "d.ogg.txt", "noext", ".hidden", "sub.ogg/"});
    // Results come back sorted by name regardless of case, and only files are listed.
    QCOMPARE(ListFiles(dir.path(), pattern), names);
    // A folder that does not exist gives an empty list, not an error.
    QCOMPARE(ListFiles(dir.path() + "/missing", pattern), QStringList());
}

QTEST_MAIN(FoldersTest)
#include "test_folders.moc"
