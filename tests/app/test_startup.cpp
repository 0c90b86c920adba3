/*
 * Starts the main form through FormFixture and checks what start-up does. The fixture supplies
 * fake program, desktop and temp paths, random draws, a URL opener and dialogs. The checks cover
 * the title, list header, output folder in Text1, the scrambled "Snapshot" record of sample files,
 * the chance visit of the home page, the hand pointer, the skin, and the cleanup of leftovers.
 * Several tests call Start twice on one fixture, so the second call acts as a later run that reads
 * what the first one stored. A failing step shows an error dialog carrying a line number, and the
 * steps after it still run.
 */
#include "FormFixture.h"
#include "app/AppInfo.h"
#include "app/SampleFiles.h"

#include <QBuffer>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QTreeView>

namespace {

// A 32 by 32 cursor file with its hot spot at (5, 3).
QByteArray CursorFile() {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "ICO");
    // In the ICO header, the 16-bit little-endian type at offset 2 is 1 for an icon and 2 for a
    // cursor. The first directory entry starts at offset 6. Its fields at offsets 10 and 12 hold
    // colour planes and bit count in an icon, but the hot spot's x and y in a cursor.
    bytes[2] = 2; // cursor
    bytes[10] = 5;
    bytes[11] = 0;
    bytes[12] = 3;
    bytes[13] = 0;
    return bytes;
}

} // namespace

class StartupTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void firstStartFillsTheWindowAndRecordsSamples();
    void laterStartShowsStoredOutputFolderAndKeepsTheRecord_data();
    void laterStartShowsStoredOutputFolderAndKeepsTheRecord();
    void noSampleFilesRecordsTheEmptyTextQuietly_data();
    void noSampleFilesRecordsTheEmptyTextQuietly();
    void failingStepsAreReportedInOrderAndStartUpGoesOn();
    void webSiteVisitOnlyOnSeven_data();
    void webSiteVisitOnlyOnSeven();
    void handPointerFromTheProgramFolder();
    void skinAppliedOnlyFromAnOrdinaryFile();
    void installedProgramFindsItsFilesUnderShare();
    void movedProgramRecordsItsSamplesAgain();
    void outputFolderFallsBackWhenThereIsNoDesktop();
    void startRemovesOnlyWhatAKilledJoinLeft();

private:
    QTemporaryDir config_;
};

void StartupTest::initTestCase() {
    UseTemporaryConfigHome(config_);
}

void StartupTest::init() {
    // Settings are cleared both ways so that each test starts as a first run with no stored
    // values.
    ForgetAllSettings();
    QFile::remove(SettingsFilePath());
}

void StartupTest::firstStartFillsTheWindowAndRecordsSamples() {
    FormFixture f;
    const QString samples = f.test.paths.program + "/Samples/";
    // The names test natural ordering: "Track 2" must come before "Track 10", which a plain string
    // sort would reverse.
    WriteFile(samples + "Track 10.ogg");
    WriteFile(samples + "Track 2.ogg");

    auto form = f.Start();

    QVERIFY(f.test.dialogs.messages.isEmpty());
    QCOMPARE(form->windowTitle(), QString("Quorvane"));
    QCOMPARE(ApplicationTitle(), QString("Quorvane"));
    QCOMPARE(form->ListView1->model()->headerData(0, Qt::Horizontal).toString(),
             QString(" OGG File(s)"));
    QCOMPARE(form->ListView1->model()->columnCount(), 1);
    QCOMPARE(form->ListView1->header()->sectionSize(0), 433);
    // The samples are only recorded, not put in the list.
    QCOMPARE(form->List().Count(), 0);
    QVERIFY(!form->windowIcon().pixmap(32, 32).isNull());

    const QString desktopDefault = f.test.paths.desktop + "/";
    // With nothing stored, Text1 gets the desktop folder with a trailing "/", and that value is
    // stored at once.
    QCOMPARE(form->Text1->text(), desktopDefault);
    QCOMPARE(StoredSetting("Text1"), std::optional<QString>(desktopDefault));

    const std::optional<QString> snapshot = StoredSetting("Snapshot");
    QVERIFY(snapshot.has_value());
    // The record is the sample paths joined by "|" and then scrambled with kSampleKey.
    QCOMPARE(UnscrambleText(*snapshot, kSampleKey),
             samples + "Track 2.ogg|" + samples + "Track 10.ogg");
    // Proves the stored text is not the plain list, i.e. scrambling changes it.
    QVERIFY(*snapshot != UnscrambleText(*snapshot, kSampleKey));
}

void StartupTest::laterStartShowsStoredOutputFolderAndKeepsTheRecord_data() {
    QTest::addColumn<QString>("stored");
    QTest::newRow("empty") << "";
    QTest::newRow("trailing spaces") << "/srv/music out/  ";
    QTest::newRow("no trailing slash") << "/srv/out";
}

void StartupTest::laterStartShowsStoredOutputFolderAndKeepsTheRecord() {
    QFETCH(QString, stored);
    FormFixture f;
    WriteFile(f.test.paths.program + "/Samples/a.ogg");
    f.Start();
    const std::optional<QString> recorded = StoredSetting("Snapshot");
    // The stored output folder is changed between runs to a value start-up would never produce
    // itself.
    StoreSetting("Text1", stored);
    WriteFile(f.test.paths.program + "/Samples/b.ogg"); // not recorded any more

    auto form = f.Start();

    // The stored value is shown exactly, without trimming and without an added trailing slash.
    QCOMPARE(form->Text1->text(), stored);
    QCOMPARE(StoredSetting("Text1"), std::optional<QString>(stored));
    // An existing record is kept as it is, even though a new sample file appeared.
    QCOMPARE(StoredSetting("Snapshot"), recorded);
    QVERIFY(f.test.dialogs.messages.isEmpty());
}

void StartupTest::noSampleFilesRecordsTheEmptyTextQuietly_data() {
    QTest::addColumn<bool>("folderExists");
    QTest::newRow("missing Samples") << false;
    QTest::newRow("empty Samples") << true;
}

void StartupTest::noSampleFilesRecordsTheEmptyTextQuietly() {
    QFETCH(bool, folderExists);
    FormFixture f;
    if (folderExists) {
        QVERIFY(QDir().mkpath(f.test.paths.program + "/Samples"));
    }
    // Both starts store an empty string rather than leaving the key missing.
    for (int start = 0; start < 2; ++start) {
        f.Start();
        QCOMPARE(StoredSetting("Snapshot"), std::optional<QString>(QString()));
    }
    QVERIFY(f.test.dialogs.messages.isEmpty());
}

void StartupTest::failingStepsAreReportedInOrderAndStartUpGoesOn() {
    FormFixture f;
    WriteFile(f.test.paths.program + "/HAND-M.CUR", "not a pointer");
    // A draw of 7 makes start-up open the home page, which then fails because the opener is set to
    // fail.
    f.test.random.next = 7;
    f.test.urls.succeed = false;
    f.test.paths.desktop.clear();
    StoreSetting("Text1", "/kept/");
    // A folder where the settings file should be: every write fails.
    QVERIFY(QFile::remove(SettingsFilePath()));
    QVERIFY(QDir().mkpath(SettingsFilePath()));

    auto form = f.Start();

    QStringList lines;
    for (const auto& shown : f.test.dialogs.messages) {
        QCOMPARE(shown.title, QString("Application Error"));
        QVERIFY(shown.text.contains("\r\nin Brindova2021/08/31.Form1.Form_Load at line "));
        // The line number is the text between "at line " and the next carriage return.
        lines.append(shown.text.section("at line ", 1).section('\r', 0, 0));
    }
    // pointer file, web site, recording twice, output folder
    QCOMPARE(lines, QStringList({"108", "108", "110", "126", "132"}));
    // The whole text of the last message is built by ErrorReport::Compose, so the report format is
    // checked, not just its parts.
    QCOMPARE(f.test.dialogs.messages.last().text,
             ErrorReport::Compose("The desktop folder cannot be found.", FormLocation("Form_Load"),
                                  132));
    // The steps after each failure still ran.
    QCOMPARE(form->windowTitle(), QString("Quorvane"));
    QCOMPARE(form->ListView1->model()->columnCount(), 1);
    // The unreadable pointer file leaves no hand pointer.
    QVERIFY(!form->HandPointer().has_value());
    QCOMPARE(form->Text1->text(), QString()); // the stored value is not shown either
    // init only removes a file, so the folder made here must be removed by this test.
    QVERIFY(QDir().rmdir(SettingsFilePath()));
}

void StartupTest::webSiteVisitOnlyOnSeven_data() {
    QTest::addColumn<int>("draw");
    QTest::addColumn<bool>("opened");
    QTest::newRow("7 opens") << 7 << true;
    QTest::newRow("1 does not") << 1 << false;
    QTest::newRow("100 does not") << 100 << false;
}

void StartupTest::webSiteVisitOnlyOnSeven() {
    QFETCH(int, draw);
    QFETCH(bool, opened);
    FormFixture f;
    f.test.random.next = draw;
    f.Start();
    // Start draws exactly once, from the range 1 to 100.
    QCOMPARE(f.test.random.ranges, (QList<std::pair<int, int>>{{1, 100}}));
    QCOMPARE(f.test.urls.opened, opened ? QList<QUrl>{QUrl(kHomePage)} : QList<QUrl>{});
    QVERIFY(f.test.dialogs.messages.isEmpty());
}

void StartupTest::handPointerFromTheProgramFolder() {
    FormFixture f;
    auto without = f.Start();
    QVERIFY(!without->HandPointer().has_value());
    // Without a pointer file, asking for the hand pointer leaves the arrow.
    without->SetMousePointer(Form1::Pointer::Hand);
    QCOMPARE(without->cursor().shape(), Qt::ArrowCursor);

    WriteFile(f.test.paths.program + "/HAND-M.CUR", CursorFile());
    auto with = f.Start();
    QVERIFY(f.test.dialogs.messages.isEmpty());
    QVERIFY(with->HandPointer().has_value());
    // The hot spot and size come from the file written by CursorFile.
    QCOMPARE(with->HandPointer()->hotSpot(), QPoint(5, 3));
    QCOMPARE(with->HandPointer()->pixmap().size(), QSize(32, 32));
    with->SetMousePointer(Form1::Pointer::Hand);
    QCOMPARE(with->cursor().shape(), Qt::BitmapCursor);
}

void StartupTest::skinAppliedOnlyFromAnOrdinaryFile() {
    const QString sheet = "QPushButton { color: rgb(1, 2, 3); }";
    FormFixture f;
    // Something at the skin path that is a folder, not a file, must not load a skin.
    QVERIFY(QDir().mkpath(f.test.paths.program + "/x/o.cjs")); // a folder is no skin
    auto plain = f.Start();
    QVERIFY(!plain->Skin().Loaded());
    QVERIFY(plain->styleSheet().isEmpty());

    QVERIFY(QDir().rmdir(f.test.paths.program + "/x/o.cjs"));
    WriteFile(f.test.paths.program + "/x/o.cjs", sheet.toUtf8());
    auto skinned = f.Start();
    QVERIFY(f.test.dialogs.messages.isEmpty());
    // The skin file's text becomes the form's style sheet.
    QCOMPARE(skinned->styleSheet(), sheet);
    QCOMPARE(skinned->Skin().Option(1) & 1, 1);
    QCOMPARE(skinned->Skin().Option(5), 1);
    QCOMPARE(skinned->Skin().Option(10), 1);
    QCOMPARE(skinned->palette().color(QPalette::Window),
             skinned->palette().color(QPalette::Button));
}

// <prefix>/bin/quorvane with its files in <prefix>/share/quorvane, as `make install` lays it out.
void StartupTest::installedProgramFindsItsFilesUnderShare() {
    // The program folder holds only the executable, so finding the pointer, skin and samples
    // proves they are looked up under share.
    FormFixture f;
    const QString prefix = f.root.filePath("usr");
    const QString share = prefix + "/share/quorvane";
    WriteFile(prefix + "/bin/quorvane");
    WriteFile(share + "/HAND-M.CUR", CursorFile());
    WriteFile(share + "/Samples/Sample 1.ogg");
    WriteFile(share + "/x/o.cjs", "QPushButton { color: rgb(1, 2, 3); }");
    f.test.paths.program = prefix + "/bin";

    auto form = f.Start();

    QVERIFY(f.test.dialogs.messages.isEmpty());
    QVERIFY(form->HandPointer().has_value());
    QVERIFY(form->Skin().Loaded());
    QCOMPARE(UnscrambleText(StoredSetting("Snapshot").value_or(QString()), kSampleKey),
             share + "/Samples/Sample 1.ogg");
}

void StartupTest::movedProgramRecordsItsSamplesAgain() {
    FormFixture f;
    const QString before = f.root.filePath("before");
    WriteFile(before + "/Samples/a.ogg");
    f.test.paths.program = before;
    f.Start();
    // The first run records the sample under the old program folder.
    QCOMPARE(UnscrambleText(StoredSetting("Snapshot").value_or(QString()), kSampleKey),
             before + "/Samples/a.ogg");
    const QString after = f.root.filePath("after");
    QVERIFY(QDir().rename(before, after));
    f.test.paths.program = after;

    f.Start();

    // After the move, the record is rewritten with the new path, unlike a later start from the
    // same folder, which keeps the old record.
    QCOMPARE(UnscrambleText(StoredSetting("Snapshot").value_or(QString()), kSampleKey),
             after + "/Samples/a.ogg");
    QVERIFY(f.test.dialogs.messages.isEmpty());
}

void StartupTest::outputFolderFallsBackWhenThereIsNoDesktop() {
    FormFixture f;
    QVERIFY(QDir().rmdir(f.test.paths.desktop));
    f.test.paths.music = f.root.filePath("Music");
    f.test.paths.home = f.root.path();
    QVERIFY(QDir().mkpath(f.test.paths.music));

    auto form = f.Start();

    QVERIFY(f.test.dialogs.messages.isEmpty());
    // With no desktop folder, Text1 falls back to the music folder plus "/", and that value is
    // stored.
    QCOMPARE(form->Text1->text(), f.test.paths.music + "/");
    QCOMPARE(StoredSetting("Text1"), std::optional<QString>(f.test.paths.music + "/"));
}

void StartupTest::startRemovesOnlyWhatAKilledJoinLeft() {
    FormFixture f;
    // Folders of the user's in the temporary folder, whatever their names look like.
    WriteFile(f.test.paths.temp + "/quorvane-backup/sub/data.txt", "mine");
    WriteFile(f.test.paths.temp + "/quorvane-Ab12Cd/copy.ogg", "mine too");
    // In the output folder: what a killed join left, and the user's files beside it.
    const QString out = f.test.paths.desktop;
    WriteFile(out + "/.joined-0badf00d.ogg.part", "half a join");
    WriteFile(out + "/joined.ogg", "earlier");
    WriteFile(out + "/.joined-notes.ogg.part", "not a name joins make");

    auto form = f.Start();

    // Nothing in the temp folder is removed, whatever its names look like.
    QCOMPARE(FilesBelow(f.test.paths.temp),
             QStringList({"quorvane-Ab12Cd", "quorvane-Ab12Cd/copy.ogg", "quorvane-backup",
                          "quorvane-backup/sub", "quorvane-backup/sub/data.txt"}));
    QCOMPARE(Bytes(f.test.paths.temp + "/quorvane-backup/sub/data.txt"), QByteArray("mine"));
    // Of the three files, only the part file whose name matches what a join makes is removed.
    QCOMPARE(FilesBelow(out), QStringList({".joined-notes.ogg.part", "joined.ogg"}));
}

QTEST_MAIN(StartupTest)
#include "test_startup.moc"
