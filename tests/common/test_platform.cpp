/*
 * Tests QtSystemPaths: its temporary folder follows the TEMP environment variable and falls back
 * to QDir::tempPath() when TEMP is empty or unset, and its program folder is the application
 * directory with no trailing slash.
 */
#include "platform/QtPlatform.h"

#include <QDir>
#include <QTest>

class PlatformTest : public QObject {
    Q_OBJECT
private slots:
    void temporaryFolderFollowsTemp_data();
    void temporaryFolderFollowsTemp();
    void programFolderIsWhereTheProgramIs();
};

void PlatformTest::temporaryFolderFollowsTemp_data() {
    QTest::addColumn<QByteArray>("temp");
    QTest::addColumn<QString>("expected");
    QTest::newRow("set") << QByteArray("/srv/scratch") << "/srv/scratch";
    QTest::newRow("empty") << QByteArray("") << QDir::tempPath();
    // A null QByteArray marks the row where TEMP is removed rather than set to an empty value.
    QTest::newRow("unset") << QByteArray() << QDir::tempPath();
}

void PlatformTest::temporaryFolderFollowsTemp() {
    QFETCH(QByteArray, temp);
    QFETCH(QString, expected);
    const QByteArray saved = qgetenv("TEMP");
    if (temp.isNull()) {
        qunsetenv("TEMP");
    } else {
        qputenv("TEMP", temp);
    }
    QtSystemPaths paths;
    const QString answer = paths.tempFolder(); // read anew at every call
    // TEMP is put back before QCOMPARE, because QCOMPARE returns from the test on failure.
    qputenv("TEMP", saved);
    QCOMPARE(answer, expected);
}

void PlatformTest::programFolderIsWhereTheProgramIs() {
    QtSystemPaths paths;
    QCOMPARE(paths.programFolder(), QCoreApplication::applicationDirPath());
    QVERIFY(!paths.programFolder().endsWith('/'));
    QVERIFY(QFileInfo::exists(paths.programFolder() + "/test_platform"));
}

QTEST_GUILESS_MAIN(PlatformTest)
#include "test_platform.moc"
