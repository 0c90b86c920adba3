/*
 * Tests the error report in two parts. The first part is the exact message text built from a
 * description, a code location and a line number. The second is a guarded operation that runs
 * numbered steps. A step that finishes returns true. A step that throws Failure or a standard
 * exception returns false, shows one warning box with the composed text and its own line number,
 * and lets later steps run. The fake dialogs record each box and can run a callback as it is
 * shown, so the tests can check both the contents and the order of boxes and steps.
 */
#include "Fakes.h"
#include "app/ErrorReport.h"

#include <QTest>

class ErrorReportTest : public QObject {
    Q_OBJECT
private slots:
    void composesTheExactText_data();
    void composesTheExactText();
    void failedStepIsReportedAndTheNextStepRuns();
    void failureInsideARoutineSkipsTheRestOfIt();
};

void ErrorReportTest::composesTheExactText_data() {
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("location");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("expected");
    // Expected layout: the description, CRLF, "in" with the qualified location and line number,
    // then two bare carriage returns and a fixed closing request.
    QTest::newRow("start-up") << "File not found" << FormLocation("Form_Load") << 104
                              << "File not found\r\nin Brindova2021/08/31.Form1.Form_Load at line "
                                 "104\r\rPlease email screenshot of this message to "
                                 "support@kestrova.com";
    QTest::newRow("empty description, line 0")
        << "" << FormLocation("PushButton6_Click") << 0
        << "\r\nin Brindova2021/08/31.Form1.PushButton6_Click at line 0\r\rPlease email "
           "screenshot of this message to support@kestrova.com";
    QTest::newRow("walker") << "Permission denied" << AddFolderLocation("GetSubDirectories2016")
                            << 1
                            << "Permission denied\r\nin "
                               "Tamsquil2021/08/31.AddFolder.GetSubDirectories2016 at line "
                               "1\r\rPlease email screenshot of this message to "
                               "support@kestrova.com";
}

void ErrorReportTest::composesTheExactText() {
    QFETCH(QString, description);
    QFETCH(QString, location);
    QFETCH(int, line);
    QFETCH(QString, expected);
    QCOMPARE(ErrorReport::Compose(description, location, line), expected);
}

void ErrorReportTest::failedStepIsReportedAndTheNextStepRuns() {
    FakeDialogs dialogs;
    ErrorReport report(dialogs, nullptr);
    GuardedOperation op(report, FormLocation("PushButton2_Click"));
    QStringList ran;
    // The second box only shows after the first was answered.
    dialogs.onMessage = [&](const FakeDialogs::Shown&) { ran.append("box"); };

    QVERIFY(op.Step(100, [&] { ran.append("100"); }));
    QVERIFY(!op.Step(102, [&] { throw Failure("first"); }));
    QVERIFY(op.Step(104, [&] { ran.append("104"); }));
    // A std::runtime_error is caught just like Failure, and its what() text becomes the
    // description.
    QVERIFY(!op.Step(106, [&] { throw std::runtime_error("second"); }));
    QVERIFY(op.Step(108, [&] { ran.append("108"); }));

    // The trace proves the order: 100 runs, 102 fails and shows a box, 104 runs, 106 fails and
    // shows a box, 108 runs.
    QCOMPARE(ran, QStringList({"100", "box", "104", "box", "108"}));
    QCOMPARE(dialogs.messages.size(), 2);
    QCOMPARE(dialogs.messages[0].text,
             ErrorReport::Compose("first", FormLocation("PushButton2_Click"), 102));
    QCOMPARE(dialogs.messages[1].text,
             ErrorReport::Compose("second", FormLocation("PushButton2_Click"), 106));
    // Every report, whatever threw it, uses the same title, a warning icon and a single OK button.
    for (const auto& shown : dialogs.messages) {
        QCOMPARE(shown.title, QString("Application Error"));
        QCOMPARE(shown.icon, Dialogs::Icon::Warning);
        QCOMPARE(shown.buttons, Dialogs::Buttons::Ok);
    }
}

void ErrorReportTest::failureInsideARoutineSkipsTheRestOfIt() {
    FakeDialogs dialogs;
    ErrorReport report(dialogs, nullptr);
    GuardedOperation op(report, FormLocation("Form_Load"));
    QStringList done;
    auto routine = [&] {
        done.append("before");
        throw Failure("inside");
        done.append("after"); // never reached
    };
    op.Step(110, routine);
    op.Step(124, [&] { done.append("next step"); });
    // Nothing after the throw ran, yet the following step still did.
    QCOMPARE(done, QStringList({"before", "next step"}));
    QCOMPARE(dialogs.texts(),
             QStringList{ErrorReport::Compose("inside", FormLocation("Form_Load"), 110)});
}

QTEST_GUILESS_MAIN(ErrorReportTest)
#include "test_error_report.moc"
