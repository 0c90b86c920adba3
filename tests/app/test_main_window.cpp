/*
 * Checks the main window's fixed layout and captions, its mouse pointer shapes, and the adding of
 * files named at start-up, all in process. It also runs the built window program as a child
 * process to check how it treats command-line options. Each in-process test builds its own
 * FormFixture. The process tests remove the display variables from the environment, so only Qt's
 * -platform option can let a window come up. They judge the program by its exit code, its standard
 * output and error, and the settings file it writes.
 */
#include "FormFixture.h"
#include "Ogg.h"
#include "app/CaptionProgressBar.h"
#include "app/PictureButton.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTreeView>

#include <csignal>

class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void controlsSitWhereTheyBelong_data();
    void controlsSitWhereTheyBelong();
    void pointerFollowsTheMouse_data();
    void pointerFollowsTheMouse();
    void filesOfTheCommandLineStartInTheList();
    void optionsAnswerWithoutADisplay_data();
    void optionsAnswerWithoutADisplay();
    void qtOptionsStartTheWindow();

private:
    QTemporaryDir config_;
};

void MainWindowTest::initTestCase() {
    UseTemporaryConfigHome(config_);
}

// geometry() is relative to each widget's parent. The Text1 and PushButton9 rows, at y 20,
// therefore give places within their parent and not within the window; at that height they fall
// inside Frame3's band. ListView1 and Text1 have no caption to check.
void MainWindowTest::controlsSitWhereTheyBelong_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("ListView1") << "ListView1"
                               << "" << QRect(8, 8, 456, 169);
    QTest::newRow("PushButton3") << "PushButton3"
                                 << "Move &Up" << QRect(472, 8, 56, 80);
    QTest::newRow("PushButton5") << "PushButton5"
                                 << "Move &Down" << QRect(472, 96, 56, 80);
    QTest::newRow("PushButton1") << "PushButton1"
                                 << "&Add OGG File(s)" << QRect(8, 183, 256, 27);
    QTest::newRow("PushButton4") << "PushButton4"
                                 << "Add All OGG File(s) In &Folder" << QRect(272, 183, 256, 27);
    QTest::newRow("PushButton6") << "PushButton6"
                                 << "&Clear List" << QRect(8, 217, 256, 27);
    QTest::newRow("PushButton7") << "PushButton7"
                                 << "&Load Sample/Example Files" << QRect(272, 217, 256, 27);
    QTest::newRow("Frame3") << "Frame3"
                            << "Save &Results To This Folder" << QRect(8, 248, 520, 54);
    QTest::newRow("Text1") << "Text1"
                           << "" << QRect(16, 20, 433, 23);
    QTest::newRow("PushButton9") << "PushButton9"
                                 << "&..." << QRect(456, 20, 48, 23);
    QTest::newRow("PushButton2") << "PushButton2"
                                 << "&Start Joining" << QRect(8, 310, 520, 27);
    QTest::newRow("ProgressBar1") << "ProgressBar1"
                                  << "Progress Bar" << QRect(8, 345, 520, 27);
}

void MainWindowTest::controlsSitWhereTheyBelong() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QRect, geometry);
    FormFixture f;
    auto form = f.Start();
    // The window's size is fixed at 536 by 381, and every rectangle below is checked against that
    // layout.
    QCOMPARE(form->size(), QSize(536, 381));
    auto* control = form->findChild<QWidget*>(name);
    QVERIFY(control != nullptr);
    QCOMPARE(control->geometry(), geometry);
    // Each control type checks its own caption. Buttons also check the font, which is bold Arial
    // at 11.25 points. The progress bar must start empty with its caption as its text.
    if (auto* button = qobject_cast<QPushButton*>(control)) {
        QCOMPARE(button->text(), caption);
        QCOMPARE(button->font().family(), QString("Arial"));
        QCOMPARE(button->font().pointSizeF(), 11.25);
        QVERIFY(button->font().bold());
    } else if (auto* frame = qobject_cast<QGroupBox*>(control)) {
        QCOMPARE(frame->title(), caption);
    } else if (auto* bar = qobject_cast<CaptionProgressBar*>(control)) {
        QCOMPARE(bar->Caption(), caption);
        QCOMPARE(bar->Value(), 0.0);
        QCOMPARE(bar->text(), caption);
    }
    // The list's tooltip is checked on every row, so any row fails if that text changes.
    QCOMPARE(form->ListView1->toolTip(),
             QString("Drag and drop files here. Double-click item to remove it. Move | line to "
                     "right and out of window to reveal full names."));
}

void MainWindowTest::pointerFollowsTheMouse_data() {
    QTest::addColumn<bool>("busy");
    QTest::addColumn<QString>("over");
    QTest::addColumn<int>("expected");
    // Pointer kinds are stored as int so they fit a data column. Six of the buttons expect the
    // hand pointer. The window background, the Frame3 border and the list expect the arrow. Each
    // of them expects the busy pointer while busy.
    const int hand = int(Form1::Pointer::Hand);
    const int arrow = int(Form1::Pointer::Default);
    const int busy = int(Form1::Pointer::Busy);
    for (const char* button : {"PushButton1", "PushButton2", "PushButton3", "PushButton6",
                               "PushButton7", "PushButton9"}) {
        QTest::addRow("%s", button) << false << button << hand;
        QTest::addRow("%s while busy", button) << true << button << busy;
    }
    for (const char* place : {"window", "Frame3", "list"}) {
        QTest::addRow("%s after a button", place) << false << place << arrow;
        QTest::addRow("%s while busy", place) << true << place << busy;
    }
}

void MainWindowTest::pointerFollowsTheMouse() {
    QFETCH(bool, busy);
    QFETCH(QString, over);
    QFETCH(int, expected);
    FormFixture f;
    auto form = f.Start();
    QVERIFY(ShowExposed(*form));
    // The pointer starts as Hand, or as Busy for the busy rows. The arrow rows therefore show the
    // pointer being reset when the mouse moves off a button, and the busy rows show that moving
    // the mouse does not undo Busy.
    form->SetMousePointer(busy ? Form1::Pointer::Busy : Form1::Pointer::Hand);

    QWidget* target = form.get();
    QPoint at(530, 5); // the window's own background, right of the buttons
    if (over == "list") {
        target = form->ListView1->viewport();
        at = QPoint(20, 20);
    } else if (over != "window") {
        target = form->findChild<QWidget*>(over);
        at = QPoint(target->width() / 2, target->height() / 2);
        if (over == "Frame3") {
            at = QPoint(5, target->height() - 4); // the frame, not the box inside it
        }
    }
    QTest::mouseMove(target, at);
    // QTRY because the mouse move is delivered through the event loop and the pointer may change
    // only after that.
    QTRY_COMPARE(int(form->MousePointer()), expected);
    if (expected == int(Form1::Pointer::Busy)) {
        // Busy must also show as the window's own wait cursor, not only in the value that
        // MousePointer reports.
        QCOMPARE(form->cursor().shape(), Qt::WaitCursor);
    }
}

void MainWindowTest::filesOfTheCommandLineStartInTheList() {
    FormFixture f;
    auto form = f.Start();
    const QString a = f.root.filePath("b side.ogg");
    const QString b = f.root.filePath("a side.ogg");
    WriteFile(a);
    WriteFile(b);
    // Two of the four paths exist. "b side" is given before "a side", so a sorted list would put
    // them the other way round.
    form->AddStartFiles({a, f.root.filePath("gone.ogg"), b, f.root.filePath("also gone.ogg")});
    // In the order given, not sorted; the missing ones named once.
    QCOMPARE(form->List().Texts(), QStringList({a, b}));
    // One message names every missing path in the order given. It uses carriage returns as
    // separators, with a blank line after the heading.
    QCOMPARE(f.test.dialogs.texts(),
             QStringList{"These files were not found, so they were not added:\r\r" +
                         f.root.filePath("gone.ogg") + "\r" + f.root.filePath("also gone.ogg")});
}

void MainWindowTest::optionsAnswerWithoutADisplay_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    // Each row runs the program with no display. An empty expected text means the stream must be
    // empty; otherwise the stream only has to start with it. Exit code 2 marks an unrecognized
    // option, and help and version exit with 0.
    QTest::newRow("help") << QStringList{"--help"} << 0 << "Usage: quorvane [FILE]..."
                          << "";
    QTest::newRow("version") << QStringList{"--version"} << 0
                             << "quorvane (Quorvane) " QUORVANE_VERSION "\n"
                             << "";
    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 2 << ""
                                    << "quorvane: unrecognized option '--frobnicate'";
    // --version still answers after Qt's own options, so those are not counted as unknown.
    QTest::newRow("version after Qt's options")
        << QStringList{"-platform", "offscreen", "-style", "fusion", "-reverse", "--version"} << 0
        << "quorvane (Quorvane) " QUORVANE_VERSION "\n"
        << "";
    QTest::newRow("unknown option beside Qt's")
        << QStringList{"-style", "fusion", "--frobnicate"} << 2 << ""
        << "quorvane: unrecognized option '--frobnicate'";
    // Offscreen has no use for X11's -display: Qt leaves it, and it is refused once Qt is up.
    QTest::newRow("an option Qt leaves")
        << QStringList{"-platform", "offscreen", "-display", ":7"} << 2 << ""
        << "quorvane: unrecognized option '-display'";
}

void MainWindowTest::optionsAnswerWithoutADisplay() {
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both display variables are removed, so any row that reached a real window would fail instead
    // of passing by chance.
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("QT_QPA_PLATFORM"); // the real default: it would need a display
    // Where Qt comes up (-platform), it says nothing of its own about a missing runtime folder.
    QTemporaryDir runtime;
    environment.insert("XDG_RUNTIME_DIR", runtime.path());
    program.setProcessEnvironment(environment);
    program.start(QUORVANE_WINDOW_TOOL, arguments);
    // Waits up to 10 seconds. A program that hangs fails here instead of blocking the run.
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitCode(), code);
    const QString printed = QString::fromUtf8(program.readAllStandardOutput());
    const QString complained = QString::fromUtf8(program.readAllStandardError());
    // The captured text goes into the failure message, so a wrong prefix shows what was actually
    // printed.
    QVERIFY2(out.isEmpty() ? printed.isEmpty() : printed.startsWith(out), qPrintable(printed));
    QVERIFY2(err.isEmpty() ? complained.isEmpty() : complained.startsWith(err),
             qPrintable(complained));
}

// With no display and no QT_QPA_PLATFORM only Qt's own -platform option lets the window come up;
// the others beside it must not be taken for files or refused.
void MainWindowTest::qtOptionsStartTheWindow() {
    QTemporaryDir config;
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("QT_QPA_PLATFORM");
    environment.insert("XDG_CONFIG_HOME", config.path());
    program.setProcessEnvironment(environment);
    program.start(QUORVANE_WINDOW_TOOL, {"-platform", "offscreen", "-style", "fusion", "-reverse",
                                         "-qwindowtitle", "Quorvane"});
    QVERIFY(program.waitForStarted());
    // The settings path lies under the temporary XDG_CONFIG_HOME, so no settings left from an
    // earlier run can make the check pass early.
    const QString settingsFile = config.path() + "/Kestrova/Quorvane.conf";
    // Builds a new QSettings on every call, so each poll reads the file as it is on disk at that
    // moment.
    const auto outputFolder = [&] {
        return QSettings(settingsFile, QSettings::IniFormat).value("Quorvane/Text1").toString();
    };
    // The output folder is the last thing the start-up writes.
    QTRY_VERIFY_WITH_TIMEOUT(!outputFolder().isEmpty() || program.state() != QProcess::Running,
                             30000);
    // The state is read before terminate, because afterwards the program would no longer be
    // running in any case.
    const bool running = program.state() == QProcess::Running;
    program.terminate();
    QVERIFY(program.waitForFinished(10000));
    const QString complained = QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(running, qPrintable(complained));
    QVERIFY2(!complained.contains("unrecognized option"), qPrintable(complained));
    // The expected code follows the convention of 128 plus the signal number for an exit caused by
    // SIGTERM.
    QCOMPARE(program.exitCode(), 128 + SIGTERM);
}

QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
