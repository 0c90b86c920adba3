/*
 * Checks two folder-choosing functions against real temporary folders. Each row of the first test
 * lays out files under a temporary prefix and expects DataFolder, given that prefix's bin folder,
 * to return either bin or share/quorvane. Each row of the second creates some of three candidate
 * folders and expects DefaultOutputFolder to return the first one present, in the order desktop,
 * music, home.
 */
#include "Fakes.h"
#include "TestEnv.h"
#include "app/Places.h"

#include <QDir>
#include <QTest>

class PlacesTest : public QObject {
    Q_OBJECT
private slots:
    void dataFolderBesideOrUnderShare_data();
    void dataFolderBesideOrUnderShare();
    void defaultOutputFolderFallsBack_data();
    void defaultOutputFolderFallsBack();
};

void PlacesTest::dataFolderBesideOrUnderShare_data() {
    QTest::addColumn<QStringList>("files"); // below the prefix
    QTest::addColumn<QString>("expected");  // relative to the prefix
    // The rows expect bin whenever Samples, HAND-M.CUR, drag.ico or x/o.cjs sits in it, even when
    // share/quorvane exists too. Otherwise they expect share/quorvane if it exists, even empty,
    // and bin again when neither place has anything.
    QTest::newRow("build folder: samples beside") << QStringList{"bin/Samples/a.ogg"} << "bin";
    QTest::newRow("build folder: pointer beside")
        << QStringList{"bin/HAND-M.CUR", "share/quorvane/Samples/a.ogg"} << "bin";
    QTest::newRow("build folder: drag pointer beside") << QStringList{"bin/drag.ico"} << "bin";
    QTest::newRow("build folder: skin beside") << QStringList{"bin/x/o.cjs"} << "bin";
    QTest::newRow("installed") << QStringList{"bin/quorvane", "share/quorvane/Samples/a.ogg"}
                               << "share/quorvane";
    QTest::newRow("installed, empty share folder")
        << QStringList{"bin/quorvane", "share/quorvane/"} << "share/quorvane";
    QTest::newRow("nothing anywhere") << QStringList{"bin/quorvane"} << "bin";
    QTest::newRow("other files beside, share folder")
        << QStringList{"bin/quorvane", "bin/quorvane-join", "share/quorvane/drag.ico"}
        << "share/quorvane";
}

void PlacesTest::dataFolderBesideOrUnderShare() {
    QFETCH(QStringList, files);
    QFETCH(QString, expected);
    QTemporaryDir prefix;
    for (const QString& file : files) {
        // A trailing slash marks a folder to create with nothing in it, which the empty share
        // folder row needs.
        if (file.endsWith('/')) {
            QVERIFY(QDir().mkpath(prefix.filePath(file)));
        } else {
            WriteFile(prefix.filePath(file));
        }
    }
    QCOMPARE(DataFolder(prefix.filePath("bin")), prefix.filePath(expected));
}

void PlacesTest::defaultOutputFolderFallsBack_data() {
    QTest::addColumn<QStringList>("existing"); // of desktop, music, home
    QTest::addColumn<QString>("expected");
    QTest::newRow("all there") << QStringList{"Desktop", "Music", "home"} << "Desktop/";
    QTest::newRow("no desktop") << QStringList{"Music", "home"} << "Music/";
    QTest::newRow("only home") << QStringList{"home"} << "home/";
    QTest::newRow("none") << QStringList{} << "";
}

void PlacesTest::defaultOutputFolderFallsBack() {
    QFETCH(QStringList, existing);
    QFETCH(QString, expected);
    QTemporaryDir root;
    FakeSystemPaths paths;
    paths.desktop = root.filePath("Desktop");
    paths.music = root.filePath("Music");
    paths.home = root.filePath("home");
    for (const QString& name : existing) {
        QVERIFY(QDir(root.path()).mkdir(name));
    }
    // With no Desktop folder, a plain file takes that name, so each such row also proves that a
    // file at the desktop path is passed over.
    if (!existing.contains("Desktop")) {
        WriteFile(root.filePath("Desktop"), "a file is no folder");
    }
    // Expected names end in a slash that is chopped before joining and then added back, so
    // "Music/" becomes root/Music/; an empty expectation stands for a null QString.
    QCOMPARE(DefaultOutputFolder(paths),
             expected.isEmpty() ? QString() : root.filePath(expected.chopped(1)) + '/');
}

QTEST_GUILESS_MAIN(PlacesTest)
#include "test_places.moc"
