/*
 * Checks what assistive technology is told about the main window's controls, read through Qt's
 * accessibility interfaces. The first table looks up each control by object name in a freshly
 * started form. It compares the control's role and name, whether it has any description, and
 * whether it can be reached from the window's interface. The second table sets the progress bar's
 * caption and value. It checks that the caption becomes the accessible value text while the name
 * stays fixed, and that the numeric value interface reports the value out of a maximum of 100.
 */
#include "FormFixture.h"
#include "app/CaptionProgressBar.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QTest>

// What a screen reader is told, read through Qt's accessibility interfaces (the same objects
// the AT-SPI bridge publishes).

namespace {

// A control name absent from the form leaves nothing to query; the names test checks the result
// for null before using it.
QAccessibleInterface* Accessible(QObject* object) {
    return QAccessible::queryAccessibleInterface(object);
}

} // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void controlsHaveNamesAndDescriptions_data();
    void controlsHaveNamesAndDescriptions();
    void progressCaptionIsTheValueText_data();
    void progressCaptionIsTheValueText();

private:
    // Kept as a member so the directory given to UseTemporaryConfigHome lives for the whole test
    // case; QTemporaryDir removes it when the test object is destroyed.
    QTemporaryDir config_;
};

void AccessibilityTest::initTestCase() {
    UseTemporaryConfigHome(config_);
}

void AccessibilityTest::controlsHaveNamesAndDescriptions_data() {
    QTest::addColumn<QString>("control");
    // Roles are stored and compared as int, since QAccessible::Role is cast to int on both sides.
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");
    // Only whether a description exists is checked, not its wording.
    QTest::addColumn<bool>("described");
    QTest::newRow("list") << "ListView1" << int(QAccessible::Tree) << "Files to join, in order"
                          << true;
    QTest::newRow("progress bar") << "ProgressBar1" << int(QAccessible::ProgressBar) << "Progress"
                                  << false;
    QTest::newRow("output folder box")
        << "Text1" << int(QAccessible::EditableText) << "Output folder" << true;
    QTest::newRow("folder button")
        << "PushButton9" << int(QAccessible::Button) << "Choose output folder" << false;
    // Buttons with words are read by their caption, without the mnemonic's "&".
    QTest::newRow("Move Up") << "PushButton3" << int(QAccessible::Button) << "Move Up" << true;
    QTest::newRow("Start Joining")
        << "PushButton2" << int(QAccessible::Button) << "Start Joining" << true;
    QTest::newRow("Clear List") << "PushButton6" << int(QAccessible::Button) << "Clear List"
                                << false;
}

void AccessibilityTest::controlsHaveNamesAndDescriptions() {
    QFETCH(QString, control);
    QFETCH(int, role);
    QFETCH(QString, name);
    QFETCH(bool, described);
    FormFixture f;
    auto form = f.Start();
    QAccessibleInterface* a = Accessible(form->findChild<QWidget*>(control));
    QVERIFY(a != nullptr);
    QCOMPARE(int(a->role()), role);
    QCOMPARE(a->text(QAccessible::Name), name);
    QCOMPARE(!a->text(QAccessible::Description).isEmpty(), described);
    // Reachable from the window, as a screen reader walks the tree.
    QAccessibleInterface* window = Accessible(form.get());
    // A control may be a direct child of the window's interface or sit one level below it, so
    // finding either the control or its accessible parent passes.
    QVERIFY(window->indexOfChild(a) >= 0 || window->indexOfChild(a->parent()) >= 0);
}

void AccessibilityTest::progressCaptionIsTheValueText_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<double>("value");
    // The caption must come back unchanged as the value text, a "%" included, whatever number the
    // bar holds.
    QTest::newRow("at rest") << "Progress Bar" << 0.0;
    QTest::newRow("joining") << "Joining 3 of 12: b.ogg" << 25.0;
    QTest::newRow("percent sign kept") << "100% Done." << 100.0;
}

void AccessibilityTest::progressCaptionIsTheValueText() {
    QFETCH(QString, caption);
    QFETCH(double, value);
    FormFixture f;
    auto form = f.Start();
    form->ProgressBar1->SetCaption(caption);
    form->ProgressBar1->SetValue(value);
    QAccessibleInterface* a = Accessible(form->ProgressBar1);
    QCOMPARE(a->text(QAccessible::Value), caption);
    QCOMPARE(a->text(QAccessible::Name), QString("Progress"));
    QAccessibleValueInterface* numbers = a->valueInterface();
    QVERIFY(numbers != nullptr);
    // int(value) truncates, so 25.0 compares as 25; the table uses only whole numbers.
    QCOMPARE(numbers->currentValue().toInt(), int(value));
    QCOMPARE(numbers->maximumValue().toInt(), 100);
}

QTEST_MAIN(AccessibilityTest)
#include "test_accessibility.moc"
