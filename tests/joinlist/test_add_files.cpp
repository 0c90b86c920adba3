/*
 * Drives the form's ways of adding files with scripted dialog answers and checks what ends up in
 * the list. Each test builds a FormFixture, starts the form, queues answers on f.test.dialogs,
 * then clicks a button or calls its handler directly. Afterwards it compares the list texts, the
 * recorded message boxes and the stored settings. The last test checks that a name whose bytes are
 * not UTF-8 is never replaced by the file its decoded text happens to name.
 */
#include "FormFixture.h"
#include "app/AppInfo.h"
#include "joinlist/AddFiles.h"

#include "common/FaithfulNames.h"

#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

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
    void nameThatIsNotTextNeverBringsItsNeighbour_data();
    void nameThatIsNotTextNeverBringsItsNeighbour();

private:
    // Kept for the life of the test object, so the configuration home set in initTestCase stays in
    // place for every test.
    QTemporaryDir config_;
};

void AddFilesTest::initTestCase() {
    UseTemporaryConfigHome(config_);
}

// Each row gives what the file dialog returns and the list expected afterwards, which always
// starts with the one entry seeded in the test. The rows show that paths go in unchanged (a
// doubled slash stays), in dialog order rather than sorted, and that a duplicate is not filtered
// out.
void AddFilesTest::chosenFilesAreAppendedInOrder_data() {
    QTest::addColumn<QStringList>("chosen");
    QTest::addColumn<QStringList>("expected");
    const QStringList before{"/music/old.ogg"};
    // An empty answer is a cancelled dialog, so the list keeps only its seeded entry.
    QTest::newRow("cancel") << QStringList{} << before;
    QTest::newRow("one file, as it is")
        << QStringList{"/music//a.ogg"} << before + QStringList{"/music//a.ogg"};
    QTest::newRow("three in a folder, in dialog order")
        << QStringList{"/music/c.ogg", "/music/a.ogg", "/music/b.ogg"}
        << before + QStringList{"/music/c.ogg", "/music/a.ogg", "/music/b.ogg"};
    QTest::newRow("two in the root, no doubled slash")
        << QStringList{"/a.ogg", "/b.txt"} << before + QStringList{"/a.ogg", "/b.txt"};
    QTest::newRow("a file already listed stands twice")
        << QStringList{"/music/old.ogg"} << before + QStringList{"/music/old.ogg"};
}

void AddFilesTest::chosenFilesAreAppendedInOrder() {
    QFETCH(QStringList, chosen);
    QFETCH(QStringList, expected);
    FormFixture f;
    auto form = f.Start();
    form->List().Append("/music/old.ogg");
    f.test.dialogs.fileAnswers.push_back(chosen);
    // A real mouse click, so the button's connection to its handler is exercised as well as the
    // handler.
    QTest::mouseClick(form->PushButton1, Qt::LeftButton);
    QCOMPARE(form->List().Texts(), expected);
    // No row raises a message box, including the cancelled one.
    QVERIFY(f.test.dialogs.messages.isEmpty());
}

// The two counts differ by one file, and the size check gives opposite answers for their totals
// (29992 and 30004 by the formula below).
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
        // Zero-padding to seven digits gives every name the same 11-character file part that the
        // formula assumes. For example, i = 42 gives "/m/0000042.ogg".
        chosen.append(QString("/m/%1.ogg").arg(i, 7, 10, QLatin1Char('0')));
    }
    // The size check is asserted on its own first, so a failure shows whether the rule or the
    // button's use of it is at fault.
    QCOMPARE(SelectionTooLarge(chosen), tooMany);
    FormFixture f;
    auto form = f.Start();
    f.test.dialogs.fileAnswers.push_back(chosen);
    form->PushButton1_Click();
    // Over the limit the whole selection is rejected rather than cut short: the list stays empty
    // and a single message points to Add All.
    if (tooMany) {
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

// A picked folder is shown with one trailing slash added; the root already ends in one, so it is
// not doubled.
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
    // The stored last pick and the box's text differ, so the check below can tell which of them
    // seeds the picker.
    StoreSetting("LastFolderDot", "/last/picked");
    form->Text1->setText("/typed/elsewhere/");
    f.test.dialogs.folderAnswers.push_back(picked);

    QTest::mouseClick(form->PushButton9, Qt::LeftButton);

    // The picker opens where the last pick was, whatever the box shows.
    QCOMPARE(f.test.dialogs.foldersAsked,
             (QList<QStringList>{{"Please select folder:", "/last/picked"}}));
    QCOMPARE(form->Text1->text(), shown);
    // The raw pick and the slash-ended text in the box are both persisted, under separate keys.
    QCOMPARE(StoredSetting("LastFolderDot"), std::optional<QString>(picked));
    QCOMPARE(StoredSetting("Text1"), std::optional<QString>(shown));
    QVERIFY(f.test.dialogs.messages.isEmpty());
}

// No folder answer is queued here, so the picker comes back empty.
void AddFilesTest::cancelledPickerChangesNothing() {
    FormFixture f;
    auto form = f.Start();
    StoreSetting("LastFolderDot", "/last");
    form->Text1->setText("/kept/");
    form->PushButton9_Click(); // the fake answers cancel
    QCOMPARE(form->Text1->text(), QString("/kept/"));
    QCOMPARE(StoredSetting("LastFolderDot"), std::optional<QString>("/last"));
    QCOMPARE(StoredSetting("Text1"), std::optional<QString>("/kept/"));
}

void AddFilesTest::nameThatIsNotTextNeverBringsItsNeighbour_data() {
    // In a folder: "inv\xffutf8.ogg" (not UTF-8), its neighbour "inv\uFFFDutf8.ogg" (the text
    // the first one becomes) and "fine.ogg". Each adder is asked for one of the two names.
    QTest::addColumn<QString>("adder");
    // Whether the file whose name is not UTF-8 exists in the folder.
    QTest::addColumn<bool>("notTextThere");
    QTest::addColumn<bool>("neighbourThere");
    // When true the adder is given the neighbour's name; when false, the bytes of the name that is
    // not UTF-8.
    QTest::addColumn<bool>("askNeighbour");
    QTest::addColumn<QStringList>("added");
    // Whether the single "left out" message box is expected.
    QTest::addColumn<bool>("leftOut");
    const QStringList none;
    const QStringList neighbour{"inv\uFFFDutf8.ogg"};
    const QStringList tree{"fine.ogg", "inv\uFFFDutf8.ogg"};
    // The dialog gives the same text for either name.
    QTest::newRow("dialog, both") << "dialog" << true << true << false << none << true;
    QTest::newRow("dialog, not text alone") << "dialog" << true << false << false << none << true;
    QTest::newRow("dialog, neighbour alone")
        << "dialog" << false << true << true << neighbour << false;
    QTest::newRow("drop, both") << "drop" << true << true << false << none << true;
    // The non-UTF-8 file is absent here, yet its bytes still must not resolve to the neighbour.
    QTest::newRow("drop, missing, neighbour there")
        << "drop" << false << true << false << none << true;
    QTest::newRow("drop, neighbour alone") << "drop" << false << true << true << neighbour << false;
    QTest::newRow("command line, both") << "command line" << true << true << false << none << true;
    QTest::newRow("command line, missing, neighbour there")
        << "command line" << false << true << false << none << true;
    QTest::newRow("command line, neighbour alone")
        << "command line" << false << true << true << neighbour << false;
    // Walking the folder adds the two text names in sorted order and reports the third by its
    // folder.
    QTest::newRow("add all") << "add all" << true << true << false << tree << true;
    QTest::newRow("dropped folder") << "drop folder" << true << true << false << tree << true;
}

void AddFilesTest::nameThatIsNotTextNeverBringsItsNeighbour() {
    QFETCH(QString, adder);
    QFETCH(bool, notTextThere);
    QFETCH(bool, neighbourThere);
    QFETCH(bool, askNeighbour);
    QFETCH(QStringList, added);
    QFETCH(bool, leftOut);
    FormFixture f;
    auto form = f.Start();
    const QString folder = f.root.filePath("names");
    QVERIFY(QDir().mkpath(folder));
    // Built as bytes because such a name cannot pass through a QString. The check below confirms
    // it decodes to exactly the neighbour's path, which every row depends on.
    const QByteArray notText = QFile::encodeName(folder) + "/inv\xffutf8.ogg";
    const QString neighbour = folder + "/inv\uFFFDutf8.ogg";
    QCOMPARE(QFile::decodeName(notText), neighbour);
    // Each file is created with the raw open call, so the name's bytes reach the file system
    // unchanged; fine.ogg is always created.
    for (const auto& [there, path] :
         {std::pair{notTextThere, notText}, std::pair{neighbourThere, QFile::encodeName(neighbour)},
          std::pair{true, QFile::encodeName(folder + "/fine.ogg")}}) {
        if (there) {
            const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0644);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
    }
    const QByteArray asked = askNeighbour ? QFile::encodeName(neighbour) : notText;

    if (adder == "dialog") {
        // The dialog answers in text, so the asked bytes are decoded first; for the non-UTF-8 name
        // this gives the neighbour's text.
        f.test.dialogs.fileAnswers.push_back({QFile::decodeName(asked)});
        form->PushButton1_Click();
    } else if (adder == "drop" || adder == "drop folder") {
        // A file manager sends the name's bytes, percent-encoded.
        const QByteArray path = adder == "drop" ? asked : QFile::encodeName(folder);
        QMimeData data;
        // toPercentEncoding keeps the slashes and escapes the other bytes that need it, so the
        // non-UTF-8 byte reaches the handler as an escape, not as text.
        data.setUrls({QUrl::fromEncoded("file://" + path.toPercentEncoding("/"))});
        form->ListView1_OLEDragDrop(&data);
        QCoreApplication::processEvents(); // its box comes after the drop has returned
    } else if (adder == "command line") {
        // As the program's start splits its arguments.
        QStringList files;
        QStringList notTextNames;
        (IsFaithfulName(asked) ? files : notTextNames).append(QFile::decodeName(asked));
        form->AddStartFiles(files, notTextNames);
    } else {
        // The "add all" row: the extension prompt is answered with ogg and the picker with the
        // folder.
        f.test.dialogs.inputAnswers.emplace_back(QString("ogg"));
        f.test.dialogs.folderAnswers.push_back(folder);
        form->PushButton4_Click();
    }

    QStringList expected;
    for (const QString& name : added) {
        expected.append(folder + "/" + name);
    }
    QCOMPARE(form->List().Texts(), expected);
    if (leftOut) {
        // The message names the folder that holds the left-out file, not the file itself.
        QCOMPARE(f.test.dialogs.texts(),
                 QStringList{"1 file was left out because its name is not valid UTF-8 text:\r\r" +
                             folder});
        QCOMPARE(f.test.dialogs.messages[0].title, ApplicationTitle());
        QCOMPARE(f.test.dialogs.messages[0].icon, Dialogs::Icon::None);
        QCOMPARE(f.test.dialogs.messages[0].buttons, Dialogs::Buttons::Ok);
    } else {
        QVERIFY(f.test.dialogs.messages.isEmpty());
    }
}

QTEST_MAIN(AddFilesTest)
#include "test_add_files.moc"
