/*
 * Opens the program's open-files dialog on a temporary folder of mixed names and reads what its
 * list view holds. It checks that the OGG filter shows .ogg, .oga and .opus in any letter case and
 * nothing else. It also checks that the dialog picks several existing files, is drawn by Qt rather
 * than natively, and offers only that one filter.
 */
#include "TestEnv.h"
#include "joinlist/AddFiles.h"
#include "platform/QtPlatform.h"

#include <QAbstractItemView>
#include <QFileDialog>
#include <QTest>

class FileDialogTest : public QObject {
    Q_OBJECT
private slots:
    void filterShowsOggAudioInAnyCase();
};

// The dialog shown on a folder of mixed names: what its file list holds is what a person can
// pick.
void FileDialogTest::filterShowsOggAudioInAnyCase() {
    QTemporaryDir folder;
    const QStringList shown = {"A.OGG", "b.ogg", "c.oga", "d.OGA", "e.opus", "Song.Opus"};
    // Decoys include other audio extensions, a name with a further suffix after ".ogg", and a name
    // with no extension at all.
    for (const QString& name : shown + QStringList{"f.mp3", "g.ogg.txt", "h.flac", "oggfile"}) {
        WriteFile(folder.filePath(name));
    }
    QCOMPARE(kOggFileFilter, QString("OGG Files (*.ogg *.oga *.opus)"));

    const std::unique_ptr<QFileDialog> dialog =
        MakeOpenFilesDialog(nullptr, "Add File(s)", kOggFileFilter);
    dialog->setDirectory(folder.path());
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));

    QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);
    QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
    QCOMPARE(dialog->nameFilters(), QStringList({kOggFileFilter}));
    // "listView" is the object name of the file list inside Qt's own dialog widget, present
    // because the native dialog is off.
    auto* list = dialog->findChild<QAbstractItemView*>("listView");
    QVERIFY(list != nullptr);
    QStringList listed;
    const auto collect = [&] {
        listed.clear();
        const QModelIndex root = list->rootIndex();
        for (int row = 0; row < list->model()->rowCount(root); ++row) {
            listed.append(list->model()->index(row, 0, root).data().toString());
        }
        listed.sort(Qt::CaseInsensitive);
        return listed;
    };
    // The model fills in asynchronously, so QTRY_COMPARE polls. Sorting without case puts the
    // result in the order of shown, which already sorts that way.
    QTRY_COMPARE(collect(), shown);
}

QTEST_MAIN(FileDialogTest)
#include "test_file_dialog.moc"
