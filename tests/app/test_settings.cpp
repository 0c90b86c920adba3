/*
 * Checks how settings are stored and read back, using a temporary configuration home. Each test
 * starts with no settings file. The tests write and read values through SettingsStore, and look at
 * the file behind it with StoredSetting and StoreSetting. Some tests go through the form from
 * FormFixture instead: every edit of Text1 is stored there, and a failed save shows an error
 * dialog. A store that cannot be written is made by putting a folder where the settings file
 * belongs.
 */
#include "FormFixture.h"
#include "settings/SettingsStore.h"

#include <QLineEdit>
#include <QTest>

class SettingsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void valuesComeBackExactly_data();
    void valuesComeBackExactly();
    void missingReadsAsTheDefault();
    void writesOfAnotherProgramAreSeenAtOnce();
    void storeThatCannotBeWrittenFails();
    void everyEditOfTheOutputFolderIsStored();
    void failingOutputFolderSaveIsReportedOnce();

private:
    // Kept as a member so that the temporary configuration folder lasts for every test function in
    // the case.
    QTemporaryDir config_;
    QtSettingsFacility facility_;
};

void SettingsTest::initTestCase() {
    UseTemporaryConfigHome(config_);
}

void SettingsTest::init() {
    // Both calls are needed because earlier tests can leave either a file or a folder at this
    // path. rmdir only removes an empty folder, so together the two calls clear whichever one is
    // there.
    QFile::remove(SettingsFilePath());
    QDir().rmdir(SettingsFilePath());
}

void SettingsTest::valuesComeBackExactly_data() {
    // The rows hold values that a text settings format could alter: empty, padded with spaces,
    // non-ASCII, full of separator and quote characters, or holding control bytes. Each must come
    // back unchanged.
    QTest::addColumn<QString>("value");
    QTest::newRow("empty") << "";
    QTest::newRow("spaces around") << "  /srv/out/  ";
    QTest::newRow("unicode") << "/home/zoë/Музыка/日本/";
    QTest::newRow("separators") << "a|b=c;d,e\"f'g\\h";
    QTest::newRow("control bytes") << QString::fromLatin1("\x01\x7f\xff\x1f");
}

void SettingsTest::valuesComeBackExactly() {
    QFETCH(QString, value);
    SettingsStore store(facility_);
    store.WriteSetting(SettingKey::ScanFolder, value);
    // The default "default" matches no row, so a read that fell back to it fails the compare, the
    // empty row included.
    QCOMPARE(store.ReadSetting(SettingKey::ScanFolder, "default"), value);
    // and in the file, under Kestrova / Quorvane, for the next run
    QCOMPARE(StoredSetting("LastFolder"), std::optional<QString>(value));
}

void SettingsTest::missingReadsAsTheDefault() {
    SettingsStore store(facility_);
    QCOMPARE(store.ReadSetting(SettingKey::ScanExtension, "ogg"), QString("ogg"));
    // An empty default is returned as it is.
    QCOMPARE(store.ReadSetting(SettingKey::OutputFolderPicked, QString()), QString());
    store.WriteSetting(SettingKey::ScanExtension, "");
    // An empty string that was written reads back as empty, not as the default, so a stored empty
    // value and a missing one stay distinct.
    QCOMPARE(store.ReadSetting(SettingKey::ScanExtension, "ogg"), QString());
}

void SettingsTest::writesOfAnotherProgramAreSeenAtOnce() {
    SettingsStore store(facility_);
    store.WriteSetting(SettingKey::ScanExtension, "mine");
    QCOMPARE(store.ReadSetting(SettingKey::ScanExtension, "ogg"), QString("mine"));
    // Another copy of the program writes the file (a different size, so the change shows
    // whatever the file system's time resolution).
    StoreSetting("Extension", "theirs, longer");
    // The value is read right after the file was changed outside the store, with no reload call in
    // between, so a value the store kept from its own write would fail here.
    QCOMPARE(store.ReadSetting(SettingKey::ScanExtension, "ogg"), QString("theirs, longer"));
}

void SettingsTest::storeThatCannotBeWrittenFails() {
    QVERIFY(QDir().mkpath(SettingsFilePath())); // a folder where the file belongs
    SettingsStore store(facility_);
    // The write to the folder path throws Failure rather than failing quietly.
    QVERIFY_THROWS_EXCEPTION(Failure, store.WriteSetting(SettingKey::ScanFolder, "/x"));
    // The failed write left nothing behind, so the default comes back.
    QCOMPARE(store.ReadSetting(SettingKey::ScanFolder, "none"), QString("none"));
}

void SettingsTest::everyEditOfTheOutputFolderIsStored() {
    FormFixture f;
    auto form = f.Start();
    form->Text1->clear();
    QCOMPARE(StoredSetting("Text1"), std::optional<QString>(QString()));
    QTest::keyClicks(form->Text1, "/o");
    // The check after keyClicks sees the whole typed text, "/o".
    QCOMPARE(StoredSetting("Text1"), std::optional<QString>("/o"));
    QTest::keyClick(form->Text1, Qt::Key_Backspace);
    QCOMPARE(StoredSetting("Text1"), std::optional<QString>("/"));
    QVERIFY(f.test.dialogs.messages.isEmpty());

    // A second Start on the same fixture acts as a later run and shows the stored Text1.
    auto later = f.Start();
    QCOMPARE(later->Text1->text(), QString("/"));
}

void SettingsTest::failingOutputFolderSaveIsReportedOnce() {
    FormFixture f;
    auto form = f.Start();
    // The file is replaced by a folder only after Start, so the start itself succeeds and only the
    // later edits fail to save.
    QVERIFY(QFile::remove(SettingsFilePath()));
    QVERIFY(QDir().mkpath(SettingsFilePath()));
    // Typing three keys gives three failing saves, but only one message is shown.
    QTest::keyClicks(form->Text1, "abc");
    QCOMPARE(f.test.dialogs.messages.size(), 1);
    QCOMPARE(f.test.dialogs.messages[0].title, QString("Application Error"));
    QVERIFY(f.test.dialogs.messages[0].text.contains("cannot be written"));

    // Once the store works again, a later failure is reported again.
    QVERIFY(QDir().rmdir(SettingsFilePath()));
    QTest::keyClicks(form->Text1, "d");
    // Once the folder is gone, the next edit stores the whole text, "abcd", not just the new key.
    QCOMPARE(StoredSetting("Text1"), std::optional<QString>(form->Text1->text()));
    QVERIFY(QFile::remove(SettingsFilePath()));
    QVERIFY(QDir().mkpath(SettingsFilePath()));
    QTest::keyClicks(form->Text1, "e");
    // The new failure after a successful save shows a second message, so one success lets the
    // report appear again.
    QCOMPARE(f.test.dialogs.messages.size(), 2);
}

QTEST_MAIN(SettingsTest)
#include "test_settings.moc"
