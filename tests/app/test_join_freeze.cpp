// While a join runs, the list and the output folder stay as they were when "Start Joining" was
// pressed, whichever way a person (or the program) reaches for them.

#include "FormFixture.h"
#include "Ogg.h"
#include "app/AppInfo.h"
#include "app/PictureButton.h"

#include <QApplication>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The list, the buttons and the output folder, by their design names.
const QStringList kControls{"ListView1",   "PushButton3", "PushButton5", "PushButton1",
                            "PushButton4", "PushButton6", "PushButton7", "Text1",
                            "PushButton9", "PushButton2"};
// What stays available during a join: the list to be read, and "Start Joining".
const QStringList kAvailableWhileJoining{"ListView1", "PushButton2"};

// The names of the controls above that are enabled now, in that order.
QStringList Available(Form1& form) {
    QStringList names;
    for (const QString& name : kControls) {
        auto* control = form.findChild<QWidget*>(name);
        if (control != nullptr && control->isEnabled()) {
            names.append(name);
        }
    }
    return names;
}

// The chapter names ffprobe reads from a joined file, in order.
QStringList ChapterNames(const QString& path) {
    QProcess probe;
    probe.start("ffprobe",
                {"-v", "error", "-show_entries", "chapter_tags=title", "-of", "csv=p=0", path});
    probe.waitForFinished(-1);
    QStringList names;
    for (const QString& line : QString::fromUtf8(probe.readAllStandardOutput()).split('\n')) {
        if (!line.trimmed().isEmpty()) {
            names.append(line.trimmed());
        }
    }
    return names;
}

QPoint CenterOf(Form1& form, int position) {
    return form.ListView1->visualRect(form.ListView1->model()->index(position - 1, 0)).center();
}

// Drags `data` over the list and drops it there; whether each step was accepted.
std::pair<bool, bool> DragAndDrop(Form1& form, const QMimeData& data) {
    QWidget* viewport = form.ListView1->viewport();
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drop);
    return {enter.isAccepted(), drop.isAccepted()};
}

// Two tones of unequal length listed in the window, the folder it joins into, and a third tone
// in a second folder for the edits to reach for.
struct Scene {
    QStringList listed;
    QString out;
    QString elsewhere;
    QString extra;
};

Scene ListTwoTones(FormFixture& f, Form1& form) {
    Scene scene{{f.root.filePath("in/one.ogg"), f.root.filePath("in/two.ogg")},
                f.root.filePath("out"),
                f.root.filePath("elsewhere"),
                f.root.filePath("elsewhere/three.ogg")};
    QDir().mkpath(f.root.filePath("in"));
    QDir().mkpath(scene.out);
    QDir().mkpath(scene.elsewhere);
    MakeTone(scene.listed[0], 0.4, 440);
    MakeTone(scene.listed[1], 0.6, 660);
    MakeTone(scene.extra, 0.5, 550);
    form.List().AppendAll(scene.listed);
    form.Text1->setText(scene.out);
    return scene;
}

// Each way an edit can be reached: the mouse, the keys, and the handler called directly.
void Edit(const QString& edit, Form1& form, const Scene& scene) {
    QWidget* viewport = form.ListView1->viewport();
    auto altKey = [&form](Qt::Key key) { QTest::keyClick(&form, key, Qt::AltModifier); };
    if (edit == "add files") {
        QTest::mouseClick(form.PushButton1, Qt::LeftButton);
        QTest::keyClick(&form, Qt::Key_O, Qt::ControlModifier);
        altKey(Qt::Key_A);
        form.PushButton1_Click();
    } else if (edit == "add a folder") {
        QTest::mouseClick(form.PushButton4, Qt::LeftButton);
        altKey(Qt::Key_F);
        form.PushButton4_Click();
    } else if (edit == "load samples") {
        QTest::mouseClick(form.PushButton7, Qt::LeftButton);
        altKey(Qt::Key_L);
        form.PushButton7_Click();
    } else if (edit == "drop") {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(scene.extra), QUrl::fromLocalFile(scene.elsewhere)});
        const auto [entered, dropped] = DragAndDrop(form, data);
        QVERIFY(!entered);
        QVERIFY(!dropped);
        QVERIFY(!form.ListView1_OLEDragOver(&data));
        form.ListView1_OLEDragDrop(&data);
    } else if (edit == "remove") {
        form.List().Select(1);
        QTest::keyClick(form.ListView1, Qt::Key_Delete);
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, CenterOf(form, 1));
        form.ListView1_DblClick();
        form.ListView1_KeyDown(Qt::Key_Delete, {});
    } else if (edit == "clear") {
        QTest::mouseClick(form.PushButton6, Qt::LeftButton);
        altKey(Qt::Key_C);
        form.PushButton6_Click();
    } else if (edit == "move up") {
        form.List().Select(2);
        QTest::mouseClick(form.PushButton3, Qt::LeftButton);
        QTest::keyClick(&form, Qt::Key_Up, Qt::AltModifier);
        altKey(Qt::Key_U);
        form.PushButton3_Click();
    } else if (edit == "move down") {
        form.List().Select(1);
        QTest::mouseClick(form.PushButton5, Qt::LeftButton);
        QTest::keyClick(&form, Qt::Key_Down, Qt::AltModifier);
        altKey(Qt::Key_D);
        form.PushButton5_Click();
    } else if (edit == "drag an entry") {
        QTest::mousePress(viewport, Qt::LeftButton, {}, CenterOf(form, 1));
        const QPoint target = CenterOf(form, 2);
        QMouseEvent held(QEvent::MouseMove, target, viewport->mapToGlobal(target), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &held);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, target);
    } else if (edit == "output folder") {
        QTest::keyClicks(form.Text1, "x");
        QTest::mouseClick(form.PushButton9, Qt::LeftButton);
        altKey(Qt::Key_Period);
        altKey(Qt::Key_R);
        form.PushButton9_Click();
    } else {
        QFAIL(qPrintable("no such edit: " + edit));
    }
    // A mnemonic presses its button at once and clicks it a moment later: none may be down.
    for (auto* button : form.findChildren<QPushButton*>()) {
        QVERIFY2(!button->isDown(), qPrintable(button->objectName()));
    }
}

} // namespace

class JoinFreezeTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void editsDuringAJoinChangeNothing_data();
    void editsDuringAJoinChangeNothing();
    void controlsAreUnavailableUntilTheLastBox_data();
    void controlsAreUnavailableUntilTheLastBox();
    void dropBoxComesAfterTheDropHasReturned_data();
    void dropBoxComesAfterTheDropHasReturned();

private:
    QTemporaryDir config_;
};

void JoinFreezeTest::initTestCase() {
    UseTemporaryConfigHome(config_);
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

void JoinFreezeTest::editsDuringAJoinChangeNothing_data() {
    QTest::addColumn<QString>("edit");
    for (const char* edit : {"add files", "add a folder", "load samples", "drop", "remove", "clear",
                             "move up", "move down", "drag an entry", "output folder"}) {
        QTest::newRow(edit) << QString(edit);
    }
}

void JoinFreezeTest::editsDuringAJoinChangeNothing() {
    QFETCH(QString, edit);
    FormFixture f;
    WriteFile(f.test.paths.program + "/Samples/sample.ogg"); // for "Load Sample/Example Files"
    auto form = f.Start();
    const Scene scene = ListTwoTones(f, *form);
    QVERIFY(ShowActive(*form));
    // Answers ready for any dialog an edit might open: none may be asked.
    f.test.dialogs.fileAnswers.push_back({scene.extra});
    f.test.dialogs.inputAnswers.emplace_back(QString("ogg"));
    f.test.dialogs.folderAnswers.push_back(scene.elsewhere);
    int pauses = 0;
    f.test.clock.during = [&] {
        if (pauses++ == 0) {
            Edit(edit, *form, scene);
        }
    };

    QTest::mouseClick(form->PushButton2, Qt::LeftButton);
    QVERIFY(RunsToEnd(*form));

    QCOMPARE(pauses, 2);
    QCOMPARE(form->List().Texts(), scene.listed);
    QCOMPARE(f.test.dialogs.texts(), QStringList{"Done."});
    QCOMPARE(f.test.dialogs.fileAnswers.size(), std::size_t(1));
    QCOMPARE(f.test.dialogs.inputAnswers.size(), std::size_t(1));
    QCOMPARE(f.test.dialogs.folderAnswers.size(), std::size_t(1));
    QVERIFY(f.test.urls.opened.isEmpty());
    QCOMPARE(form->Text1->text(), scene.out);
    // The joined file holds exactly what was listed when the join began, in that order.
    const QString joined = scene.out + "/joined.ogg";
    QCOMPARE(ChapterNames(joined), QStringList({"one", "two"}));
    QVERIFY(qAbs(ProbeDuration(joined) - 1.0) < 0.05);
    QCOMPARE(FilesBelow(scene.elsewhere), QStringList{"three.ogg"});
}

void JoinFreezeTest::controlsAreUnavailableUntilTheLastBox_data() {
    QTest::addColumn<QString>("run");
    QTest::addColumn<QString>("lastBox");
    QTest::newRow("joined") << "joined"
                            << "Done.";
    QTest::newRow("refused before it began") << "one entry"
                                             << "Must be at least 2 files to join.";
    QTest::newRow("failed on the way") << "input vanishes"
                                       << "two.ogg is missing.";
}

void JoinFreezeTest::controlsAreUnavailableUntilTheLastBox() {
    QFETCH(QString, run);
    QFETCH(QString, lastBox);
    FormFixture f;
    auto form = f.Start();
    const Scene scene = ListTwoTones(f, *form);
    if (run == "one entry") {
        form->List().RemoveAt(2);
    }
    QCOMPARE(Available(*form), kControls);
    QList<QStringList> duringPauses;
    f.test.clock.during = [&] {
        duringPauses.append(Available(*form));
        if (run == "input vanishes") {
            QFile::remove(scene.listed[1]);
        }
    };
    QStringList duringBox;
    f.test.dialogs.onMessage = [&](const FakeDialogs::Shown&) { duringBox = Available(*form); };
    QVERIFY(ShowActive(*form));
    form->Text1->setFocus(); // typing the folder, then Ctrl+Return

    form->PushButton2_Click();
    QVERIFY(RunsToEnd(*form));

    QCOMPARE(f.test.dialogs.messages.size(), 1);
    QVERIFY2(f.test.dialogs.messages[0].text.contains(lastBox),
             qPrintable(f.test.dialogs.messages[0].text));
    QCOMPARE(duringBox, kAvailableWhileJoining);
    const qsizetype pauses = run == "one entry" ? 0 : 2;
    QCOMPARE(duringPauses, QList<QStringList>(pauses, kAvailableWhileJoining));
    QCOMPARE(Available(*form), kControls);
    QVERIFY(!form->Joining());
    QCOMPARE(QApplication::focusWidget(), form->Text1); // the focus is back where it was
}

void JoinFreezeTest::dropBoxComesAfterTheDropHasReturned_data() {
    QTest::addColumn<bool>("windowStays");
    QTest::newRow("the window stays") << true;
    QTest::newRow("the window goes first") << false;
}

void JoinFreezeTest::dropBoxComesAfterTheDropHasReturned() {
    QFETCH(bool, windowStays);
    FormFixture f;
    auto form = f.Start();
    const QString folder = f.root.filePath("names");
    WriteFile(folder + "/fine.ogg");
    // A name that is not UTF-8 cannot pass through QString: made with the raw call.
    const QByteArray notText = QFile::encodeName(folder) + "/bad\xff.ogg";
    const int fd = ::open(notText.constData(), O_CREAT | O_WRONLY, 0644);
    QVERIFY(fd >= 0);
    ::close(fd);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(folder + "/fine.ogg"),
                  QUrl::fromEncoded("file://" + notText.toPercentEncoding("/"))});

    const auto [entered, dropped] = DragAndDrop(*form, data);

    QVERIFY(entered);
    QVERIFY(dropped);
    QCOMPARE(form->List().Texts(), QStringList{folder + "/fine.ogg"});
    QVERIFY(f.test.dialogs.messages.isEmpty());
    if (windowStays) {
        QCoreApplication::processEvents();
        QCOMPARE(f.test.dialogs.texts(),
                 QStringList{"1 file was left out because its name is not valid UTF-8 text:\r\r" +
                             folder});
        QCOMPARE(f.test.dialogs.messages[0].title, ApplicationTitle());
    } else {
        form.reset();
        QCoreApplication::processEvents();
        QVERIFY(f.test.dialogs.messages.isEmpty());
    }
    QCOMPARE(::unlink(notText.constData()), 0); // QTemporaryDir cannot remove it by its text
}

QTEST_MAIN(JoinFreezeTest)
#include "test_join_freeze.moc"
