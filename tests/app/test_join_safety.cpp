// What a join started from the window must never replace: one of its own inputs, or the result
// of another join into the same folder.

#include "FormFixture.h"
#include "Ogg.h"

#include <QLineEdit>
#include <QTest>

#include <unistd.h>

namespace {} // namespace

class JoinSafetyTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void outputThatIsInTheListIsRefused_data();
    void outputThatIsInTheListIsRefused();
    void twoWindowsIntoOneFolder();

private:
    QTemporaryDir config_;
};

void JoinSafetyTest::initTestCase() {
    UseTemporaryConfigHome(config_);
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

void JoinSafetyTest::outputThatIsInTheListIsRefused_data() {
    QTest::addColumn<QString>("how"); // how joined.ogg comes to be one of the entries
    QTest::newRow("listed from the output folder") << "listed";
    QTest::newRow("a hard link to an entry") << "hard link";
    QTest::newRow("a symbolic link to an entry") << "symbolic link";
}

void JoinSafetyTest::outputThatIsInTheListIsRefused() {
    QFETCH(QString, how);
    FormFixture f;
    auto form = f.Start();
    const QString work = f.root.filePath("work");
    const QString out = work + "/out";
    const QString joined = out + "/joined.ogg";
    QVERIFY(QDir().mkpath(out));
    MakeTone(work + "/a.ogg", 0.3, 440);
    MakeTone(work + "/b.ogg", 0.3, 660);
    if (how == "listed") {
        QVERIFY(QFile::copy(work + "/a.ogg", joined));
        form->List().AppendAll({joined, work + "/b.ogg"});
    } else {
        if (how == "hard link") {
            QCOMPARE(::link(QFile::encodeName(work + "/a.ogg").constData(),
                            QFile::encodeName(joined).constData()),
                     0);
        } else {
            QVERIFY(QFile::link(work + "/a.ogg", joined));
        }
        form->List().AppendAll({work + "/a.ogg", work + "/b.ogg"});
    }
    form->Text1->setText(out);
    const QMap<QByteArray, QByteArray> before = FileContents(work);

    form->PushButton2_Click();
    QVERIFY(RunsToEnd(*form));

    QCOMPARE(f.test.dialogs.texts(),
             QStringList{joined +
                         " is one of the files in the list, and the joined file would replace "
                         "it. Please choose another output folder."});
    QCOMPARE(f.test.clock.asked, QList<double>()); // refused before the pauses
    QCOMPARE(FileContents(work), before);
    QCOMPARE(form->MousePointer(), Form1::Pointer::Default);
}

void JoinSafetyTest::twoWindowsIntoOneFolder() {
    // Two copies of the program, Start Joining in both: the second is told to wait, and the
    // first one's result is the one that stays, from its first pause to its "Done.".
    FormFixture a;
    FormFixture b;
    auto first = a.Start();
    auto second = b.Start();
    const QString out = a.root.filePath("out");
    QVERIFY(QDir().mkpath(out));
    MakeTone(out + "/../x.ogg", 0.3, 440);
    MakeTone(out + "/../y.ogg", 0.5, 660);
    first->List().AppendAll({out + "/../x.ogg", out + "/../x.ogg"});
    second->List().AppendAll({out + "/../y.ogg", out + "/../y.ogg"});
    first->Text1->setText(out);
    second->Text1->setText(out);
    a.test.clock.during = [&] {
        if (a.test.clock.asked.size() == 1) {
            second->PushButton2_Click();
        }
    };
    // The second one tries again while the first one's "Done." is still showing.
    a.test.dialogs.onMessage = [&](const FakeDialogs::Shown&) { second->PushButton2_Click(); };

    first->PushButton2_Click();
    QVERIFY(RunsToEnd(*first));

    QCOMPARE(a.test.dialogs.texts(), QStringList{"Done."});
    const QString busy =
        "Another join is writing into " + out + " just now. Please try again when it has finished.";
    QCOMPARE(b.test.dialogs.texts(), QStringList({busy, busy}));
    QVERIFY(qAbs(ProbeDuration(out + "/joined.ogg") - 0.6) < 0.05);

    second->PushButton2_Click(); // the first run is over now
    QVERIFY(RunsToEnd(*second));
    QCOMPARE(b.test.dialogs.texts(), QStringList({busy, busy, "Done."}));
    QVERIFY(qAbs(ProbeDuration(out + "/joined.ogg") - 1.0) < 0.05);
}

QTEST_MAIN(JoinSafetyTest)
#include "test_join_safety.moc"
