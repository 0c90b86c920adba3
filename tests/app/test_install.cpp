/*
 * Checks an installed tree from the outside. It either installs this build into a temporary root
 * with cmake or takes a ready root from QUORVANE_INSTALL_ROOT. initTestCase fixes usr_ once, so
 * every later test reads the same tree. The tests check the expected files and icon sizes, that
 * only bin and share sit under usr, and that no test or benchmark binaries are installed. They
 * also run the installed programs as child processes with the offscreen platform and a throwaway
 * config home. The window test reads the settings file the program writes to learn which sample
 * files it found.
 */
#include "Ogg.h"
#include "TestEnv.h"
#include "app/SampleFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QSettings>
#include <QTest>

// `cmake --install` of this build into a temporary root, as `make install DESTDIR=... PREFIX=/usr`
// does it, and the installed programs run from there. With QUORVANE_INSTALL_ROOT set, the same
// checks run on a root made otherwise (scripts/check-package unpacks the .deb there).

namespace {

// Offscreen lets the window start without a display; a separate XDG_CONFIG_HOME gives each child
// its own settings file at a known path.
QProcessEnvironment ChildEnvironment(const QString& configHome) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", configHome);
    return env;
}

} // namespace

class InstallTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void installsTheStandardLayout_data();
    void installsTheStandardLayout();
    void installsNoTestsOrBenchmarks();
    void installedVersion();
    void installedWindowFindsItsSamples();
    void installedJoinerJoins();

private:
    // Created even when an outside root is given, and then left unused.
    QTemporaryDir root_;
    QString usr_;
};

void InstallTest::initTestCase() {
    QVERIFY(root_.isValid());
    const QString given = qEnvironmentVariable("QUORVANE_INSTALL_ROOT");
    if (!given.isEmpty()) {
        // A given root is used as it stands and nothing is installed into it.
        usr_ = given + "/usr";
        return;
    }
    usr_ = root_.filePath("usr");
    QProcess install;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // DESTDIR is prefixed to every installed path, so "--prefix /usr" puts the files under
    // root_/usr.
    env.insert("DESTDIR", root_.path());
    install.setProcessEnvironment(env);
    // Merged channels put both cmake's output and its errors into the failure message.
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QUORVANE_CMAKE, {"--install", QUORVANE_BUILD_DIR, "--prefix", "/usr"});
    // Allows up to 120000 ms, two minutes, for the install to finish.
    QVERIFY(install.waitForFinished(120000));
    QVERIFY2(install.exitCode() == 0, install.readAll().constData());
}

void InstallTest::installsTheStandardLayout_data() {
    QTest::addColumn<QString>("path");
    for (const char* path :
         {"bin/quorvane", "share/quorvane/HAND-M.CUR", "share/quorvane/drag.ico",
          "share/quorvane/Samples/Sample 1 - one.ogg", "share/quorvane/Samples/Sample 4 - four.ogg",
          "share/applications/com.kestrova.Quorvane.desktop",
          "share/metainfo/com.kestrova.Quorvane.metainfo.xml", "share/man/man1/quorvane.1.gz",
          "share/bash-completion/completions/quorvane",
          "share/bash-completion/completions/quorvane-join", "share/doc/quorvane/copyright",
          "share/doc/quorvane/changelog.gz"}) {
        QTest::newRow(path) << QString(path);
    }
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        const QString icon =
            QString("share/icons/hicolor/%1x%1/apps/com.kestrova.Quorvane.png").arg(size);
        QTest::newRow(qPrintable(icon)) << icon;
    }
}

void InstallTest::installsTheStandardLayout() {
    QFETCH(QString, path);
    const QFileInfo info(usr_ + "/" + path);
    // The file must be a non-empty regular file; the message names the full path that failed.
    QVERIFY2(info.isFile() && info.size() > 0, qPrintable(info.filePath()));
    if (path.startsWith("bin/")) {
        QVERIFY(info.isExecutable());
    }
    if (path.endsWith(".png")) {
        // For "share/icons/hicolor/48x48/apps/...", section 3 is "48x48" and its part before "x"
        // is 48, so the image must be 48 by 48 pixels.
        const int size = path.section('/', 3, 3).section('x', 0, 0).toInt();
        QCOMPARE(QImage(info.filePath()).size(), QSize(size, size));
    }
}

void InstallTest::installsNoTestsOrBenchmarks() {
    // QFileInfo(usr_).path() is the install root itself, so files beside usr are listed too; the
    // "usr/..." prefixes checked below are relative to that root.
    const QStringList files = FilesBelow(QFileInfo(usr_).path());
    QVERIFY(!files.isEmpty());
    for (const QString& file : files) {
        const QString name = QFileInfo(file).fileName();
        QVERIFY2(!name.startsWith("test_") && !name.endsWith("_bench") && name != "walk_probe",
                 qPrintable(file));
        // Only contents of usr/bin and usr/share, plus the usr entry itself, may appear.
        QVERIFY2(file.startsWith("usr/bin") || file.startsWith("usr/share") || file == "usr",
                 qPrintable(file));
    }
}

void InstallTest::installedVersion() {
    QProcess program;
    QTemporaryDir config;
    program.setProcessEnvironment(ChildEnvironment(config.path()));
    program.start(usr_ + "/bin/quorvane", {"--version"});
    QVERIFY(program.waitForStarted());
    // Finishing within 8 s means --version answered without opening the window; otherwise the
    // child is killed and reaped before the test fails.
    if (!program.waitForFinished(8000)) {
        program.kill();
        program.waitForFinished();
        QFAIL("quorvane --version did not answer: it opened its window");
    }
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // Only checks that "0.1" occurs somewhere in standard output.
    QVERIFY2(program.readAllStandardOutput().contains("0.1"), "no version number printed");
}

// Started from the temporary root, the window records the samples it finds: those under
// usr/share/quorvane, since nothing lies beside the program.
void InstallTest::installedWindowFindsItsSamples() {
    QTemporaryDir configDir;
    const QString config = configDir.path();
    QProcess program;
    program.setProcessEnvironment(ChildEnvironment(config));
    program.start(usr_ + "/bin/quorvane", {});
    QVERIFY(program.waitForStarted());
    // QSettings in INI form keeps the application's file in a folder named after it under the
    // config home, with the section as the key group.
    const QString settingsFile = config + "/Kestrova/Quorvane.conf";
    const auto stored = [&](const char* key) {
        QSettings settings(settingsFile, QSettings::IniFormat);
        return settings.value(QString("Quorvane/") + key).toString();
    };
    // The stored sample list is scrambled with kSampleKey; unscrambled, it is the full paths
    // joined by "|".
    const auto recorded = [&] { return UnscrambleText(stored("Snapshot"), kSampleKey); };
    // The output folder is the last thing the start-up writes.
    QTRY_VERIFY_WITH_TIMEOUT(!stored("Text1").isEmpty() || program.state() != QProcess::Running,
                             30000);
    const bool stillRunning = program.state() == QProcess::Running;
    program.kill();
    program.waitForFinished();
    QVERIFY2(stillRunning, program.readAllStandardError().constData());

    const QString samples = usr_ + "/share/quorvane/Samples/";
    // Samples 2 and 3 are not in the layout table, but they must be found and recorded too, in
    // name order.
    QCOMPARE(recorded(),
             QStringList({samples + "Sample 1 - one.ogg", samples + "Sample 2 - two.ogg",
                          samples + "Sample 3 - three.ogg", samples + "Sample 4 - four.ogg"})
                 .join('|'));
    // The stored output folder must name an existing directory.
    QVERIFY(QFileInfo(stored("Text1")).isDir());
}

void InstallTest::installedJoinerJoins() {
    const QString joiner = usr_ + "/bin/quorvane-join";
    QVERIFY2(QFileInfo::exists(joiner), "quorvane-join was not installed");
    QTemporaryDir work;
    const QString a = work.filePath("a.ogg");
    const QString b = work.filePath("b.ogg");
    MakeTone(a, 1.0, 440);
    // The two inputs differ, so the sum check below can tell a joined file from either input
    // alone.
    MakeTone(b, 1.5, 660);
    const QString out = work.filePath("out.ogg");
    QString errors;
    QCOMPARE(RunTool(joiner, {"-o", out, a, b}, &errors), 0);
    // The joined duration must match the sum of the input durations within 0.05 s; the errors
    // gathered from the tool are shown on failure.
    QVERIFY2(qAbs(ProbeDuration(out) - (ProbeDuration(a) + ProbeDuration(b))) < 0.05,
             qPrintable(errors));
}

QTEST_MAIN(InstallTest)
#include "test_install.moc"
