/*
 * Table test of ReadStartArguments, which turns raw argument bytes into a StartArguments result.
 * The result says what was asked for (a window, help, version or an unknown option), the unknown
 * option itself, the file names made absolute, and the names that are not valid UTF-8. The qt
 * column says whether Qt's own options may still be in the list (NotYetTaken) or were already
 * removed (Taken). This decides whether something like "-style fusion" is skipped or reported.
 */
#include "app/StartArguments.h"

#include <QDir>
#include <QTest>

using Ask = StartArguments::Ask;

class StartArgumentsTest : public QObject {
    Q_OBJECT
private slots:
    void readsTheCommandLine_data();
    void readsTheCommandLine();
};

void StartArgumentsTest::readsTheCommandLine_data() {
    QTest::addColumn<QByteArrayList>("arguments");
    QTest::addColumn<QtOptions>("qt");
    QTest::addColumn<Ask>("ask");
    QTest::addColumn<QByteArray>("unknown");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<int>("notText");
    const QtOptions before = QtOptions::NotYetTaken;
    const QtOptions after = QtOptions::Taken;

    // "-" is taken as a file name, not as an option, and the files keep the order given.
    QTest::newRow("files in the order given")
        << QByteArrayList{"b.ogg", "a side.ogg", "-"} << after << Ask::Window << QByteArray()
        << QStringList{"b.ogg", "a side.ogg", "-"} << 0;
    // Help wins over the window, but the file read before it is still listed.
    QTest::newRow("help among files") << QByteArrayList{"a.ogg", "--help"} << before << Ask::Help
                                      << QByteArray() << QStringList{"a.ogg"} << 0;
    QTest::newRow("short help") << QByteArrayList{"-h"} << after << Ask::Help << QByteArray()
                                << QStringList{} << 0;
    QTest::newRow("version after Qt's options")
        << QByteArrayList{"-platform", "offscreen", "--version"} << before << Ask::Version
        << QByteArray() << QStringList{} << 0;
    // With NotYetTaken, Qt's options are skipped together with their values: the separate-word
    // form, the "--" form and the "=" form. Here "-not-an-option" is passed over as the value of
    // "-qwindowtitle".
    QTest::newRow("Qt's options and their values passed over")
        << QByteArrayList{"-style",         "fusion",     "-reverse",  "-qwindowtitle",
                          "-not-an-option", "--platform", "offscreen", "-stylesheet=look.qss",
                          "a.ogg"}
        << before << Ask::Window << QByteArray() << QStringList{"a.ogg"} << 0;
    // An unknown option is reported, and the file after it is not collected.
    QTest::newRow("unknown beside Qt's options")
        << QByteArrayList{"-style", "fusion", "--frobnicate", "a.ogg"} << before << Ask::Unknown
        << QByteArray("--frobnicate") << QStringList{} << 0;
    // With Taken, Qt has already removed its own options, so a "-display" still in the list is
    // unknown. The file before it is kept, and ":7" after it is not read as a file.
    QTest::newRow("what Qt left is unknown")
        << QByteArrayList{"a.ogg", "-display", ":7"} << after << Ask::Unknown
        << QByteArray("-display") << QStringList{"a.ogg"} << 0;
    // After "--", even help and Qt option names are plain file names.
    QTest::newRow("after -- every argument is a file")
        << QByteArrayList{"--", "--help", "-style", "fusion"} << before << Ask::Window
        << QByteArray() << QStringList{"--help", "-style", "fusion"} << 0;
    // The name with a byte that is not UTF-8 is left out of files and counted in notText, and
    // reading goes on to c.ogg.
    QTest::newRow("a name that is not UTF-8")
        << QByteArrayList{"a.ogg", "b\xff.ogg", "c.ogg"} << after << Ask::Window << QByteArray()
        << QStringList{"a.ogg", "c.ogg"} << 1;
}

void StartArgumentsTest::readsTheCommandLine() {
    QFETCH(QByteArrayList, arguments);
    QFETCH(QtOptions, qt);
    QFETCH(Ask, ask);
    QFETCH(QByteArray, unknown);
    QFETCH(QStringList, files);
    QFETCH(int, notText);
    const StartArguments read = ReadStartArguments(arguments, qt);
    QCOMPARE(read.ask, ask);
    QCOMPARE(read.unknown, unknown);
    // The table holds relative names. They are made absolute here against the current folder, as
    // ReadStartArguments is expected to do.
    for (QString& file : files) {
        file = QDir::current().absoluteFilePath(file);
    }
    QCOMPARE(read.files, files);
    QCOMPARE(read.notText.size(), notText);
}

QTEST_GUILESS_MAIN(StartArgumentsTest)
#include "test_start_arguments.moc"
