/*
 * Checks the form's add-files button (PushButton1) and output-folder button (PushButton9) against
 * fake dialogs. Each case starts a fresh FormFixture and queues the picker's answers in
 * f.test.dialogs before pressing a button. It then compares the list, the messages the dialogs
 * recorded, and the values in the settings file read through TestEnv.h. An empty answer or no
 * queued answer stands for a cancelled picker.
 */
#include "FormFixture.h"
#include "app/AppInfo.h"
#include "joinlist/AddFiles.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

class AddFilesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void chosenFilesAreAppendedInOrder_data();
    void chosenFilesAreAppendedInOrder();
    void tooManyFilesAddsNothing_data();
    void tooManyFilesAddsNothing();
    void outputFolderButton_data();
    void outputFolderButton();
    void cancelledPickerChangesNothing();

private:
    // Lives for the whole test program, so every case shares the one settings file kept under it.
    QTemporaryDir config_;
};

void AddFilesTest::initTestCase() {
    // Must run before any FormFixture exists, because Qt reads XDG_CONFIG_HOME only once per
    // process.
    UseTemporaryConfigHome(config_);
}

void AddFilesTest::chosenFilesAreAppendedInOrder_data() {
    QTest::addColumn<QStringList>("chosen");
    QTest::addColumn<QStringList>("expected");
    // The list already holds this entry in every case, so each expected list starts with it and
    // shows that files are appended, never replacing what was there.
    const QStringList before{"/music/old.ogg"};
    // An empty answer is a cancelled picker, and the list stays as it was.
    QTest::newRow("cancel") << QStringList{} << before;
    // The doubled slash is expected to survive, so chosen paths go into the list exactly as the
    // dialog returns them.
    QTest::newRow("one file, as it is")
        << QStringList{"/music//a.ogg"} << before + QStringList{"/music//a.ogg"};
    QTest::newRow("three in a folder, in dialog order")
        << QStringList{"/music/c.ogg", "/music/a.ogg", "/music/b.ogg"}
        << before + QStringList{"/music/c.ogg", "/music/a.ogg", "/music/b.ogg"};
    QTest::newRow("two in the root, no doubled slash")
        << QStringList{"/a.ogg", "/b.txt"} << before + QStringList{"/a.ogg", "/b.txt"};
    // No duplicate check: choosing a listed file lists it a second time.
    QTest::newRow("a file already listed stands twice")
        << QStringList{"/music/old.ogg"} << before + QStringList{"/music/old.ogg"};
}

void AddFilesTest::chosenFilesAreAppendedInOrder() {
    QFETCH(QStringList, chosen);
    QFETCH(QStringList, expected);
    FormFixture f;
    auto form = f.Start();
    form->List().Append("/music/old.ogg");
    // Queued before the click, which takes this answer from the front of the queue.
    f.test.dialogs.fileAnswers.push_back(chosen);
    QTest::mouseClick(form->PushButton1, Qt::LeftButton);
    QCOMPARE(form->List().Texts(), expected);
    QVERIFY(f.test.dialogs.messages.isEmpty());
}

void AddFilesTest::tooManyFilesAddsNothing_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("tooMany");
    // Folder "/m" (2), then per file a NUL and an 11-character name, then two closing NULs:
    // 2 + 12 n + 2 characters.
    QTest::newRow("fits exactly") << 2499 << false; // 29992
    QTest::newRow("one too many") << 2500 << true;  // 30004
}

void AddFilesTest::tooManyFilesAddsNothing() {
    QFETCH(int, count);
    QFETCH(bool, tooMany);
    QStringList chosen;
    for (int i = 0; i < count; ++i) {
        // Zero-padding to seven digits keeps every name the same length for every i, so the count
        // formula holds.
        chosen.append(QString("/m/%1.ogg").arg(i, 7, 10, QLatin1Char('0')));
    }
    // The helper is checked on its own first, then the same selection goes through the button, so
    // the two cannot disagree.
    QCOMPARE(SelectionTooLarge(chosen), tooMany);
    FormFixture f;
    auto form = f.Start();
    f.test.dialogs.fileAnswers.push_back(chosen);
    form->PushButton1_Click();
    if (tooMany) {
        // All or nothing: an oversized selection adds none of its files.
        QCOMPARE(form->List().Count(), 0);
        QCOMPARE(f.test.dialogs.texts(),
                 QStringList{"You've selected too many files to add.\r\rPlease try adding via "
                             "the \"Add All\" button."});
        QCOMPARE(f.test.dialogs.messages[0].title, ApplicationTitle());
        QCOMPARE(f.test.dialogs.messages[0].icon, Dialogs::Icon::None);
    } else {
        QCOMPARE(form->List().Count(), count);
        QVERIFY(f.test.dialogs.messages.isEmpty());
    }
}

void AddFilesTest::outputFolderButton_data() {
    QTest::addColumn<QString>("picked");
    QTest::addColumn<QString>("shown");
    QTest::newRow("a folder") << "/srv/Out"
                              << "/srv/Out/";
    QTest::newRow("the root") << "/"
                              << "/";
}

void AddFilesTest::outputFolderButton() {
    QFETCH(QString, picked);
    QFETCH(QString, shown);
    FormFixture f;
    auto form = f.Start();
    // Deliberately different from the box's text, so the test can tell which of the two the picker
    // starts from.
    StoreSetting("LastFolderDot", "/last/picked");
    form->Text1->setText("/typed/elsewhere/");
    f.test.dialogs.folderAnswers.push_back(picked);

    QTest::mouseClick(form->PushButton9, Qt::LeftButton);

    // The picker opens where the last pick was, whatever the box shows.
    QCOMPARE(f.test.dialogs.foldersAsked,
             (QList<QStringList>{{"Please select folder:", "/last/picked"}}));
    QCOMPARE(form->Text1->text(), shown);
    // The raw pick is remembered for the next picker, while Text1 is stored in the shown form with
    // its trailing slash.
    QCOMPARE(StoredSetting("LastFolderDot"), std::optional<QString>(picked));
    QCOMPARE(StoredSetting("Text1"), std::optional<QString>(shown));
    QVERIFY(f.test.dialogs.messages.isEmpty());
}

void AddFilesTest::cancelledPickerChangesNothing() {
    FormFixture f;
    auto form = f.Start();
    StoreSetting("LastFolderDot", "/last");
    form->Text1->setText("/kept/");
    form->PushButton9_Click(); // the fake answers cancel
    QCOMPARE(form->Text1->text(), QString("/kept/"));
    // Cancelling stores nothing new, so both settings keep the values they had before.
    QCOMPARE(StoredSetting("LastFolderDot"), std::optional<QString>("/last"));
    QCOMPARE(StoredSetting("Text1"), std::optional<QString>("/kept/"));
}

QTEST_MAIN(AddFilesTest)
#include "test_add_files.moc"
