/*
 * Presses real keys on the window and checks what each key reaches: a button click, a focus
 * change, a move or removal of a list entry, or the start of a join. Each test builds a fresh
 * FormFixture, fills the list through List() where it needs entries, and makes the window active
 * with ShowActive before any key is sent. Where a test picks a starting widget, it sets the focus
 * and waits for it with QTRY_COMPARE before the key goes out. Data functions pair widget object
 * names with key codes. The checks read the focus back by object name through FocusName and count
 * clicks with QSignalSpy.
 */
#include "FormFixture.h"

#include <QGroupBox>
#include <QKeySequence>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

// Everything here goes through real key events on a shown, active window.

namespace {

// Three list entries whose paths need not exist, because the tests that use them only reorder or
// remove entries, or stop the join at its first check on the output folder.
const QStringList kThree = {"/a.ogg", "/b.ogg", "/c.ogg"};

// Position of the current entry as JoinList numbers it. The data rows treat these positions as
// one-based: in a three-entry list, 3 is the last entry.
int CurrentPosition(JoinList& list) {
    return list.PositionOf(list.Current());
}

// Returns an empty name when no widget has focus, so a failed comparison prints a readable value
// and never dereferences null.
QString FocusName() {
    QWidget* focus = QApplication::focusWidget();
    return focus != nullptr ? focus->objectName() : QString();
}

} // namespace

class KeyboardTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void altLetterPressesItsButton_data();
    void altLetterPressesItsButton();
    void mnemonicsAreDistinctAndOnlyUnderline();
    void enterPressesTheFocusedButton_data();
    void enterPressesTheFocusedButton();
    void tabWalksTheWindowInReadingOrder();
    void ctrlOAddsFiles();
    void deleteRemovesTheSelectedEntry();
    void altArrowsMoveTheEntryAndKeepItSelected_data();
    void altArrowsMoveTheEntryAndKeepItSelected();
    void moveButtonsKeepTheFocus_data();
    void moveButtonsKeepTheFocus();
    void ctrlReturnStartsJoining_data();
    void ctrlReturnStartsJoining();

private:
    QTemporaryDir config_;
};

void KeyboardTest::initTestCase() {
    UseTemporaryConfigHome(config_);
}

// Keys are stored as int so they fit a data column. Text1 is not a button: Alt+R comes from the
// "&Results" caption of Frame3, so that row expects the focus to land on the folder box and no
// click.
void KeyboardTest::altLetterPressesItsButton_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("key");
    QTest::newRow("Move Up") << "PushButton3" << int(Qt::Key_U);
    QTest::newRow("Move Down") << "PushButton5" << int(Qt::Key_D);
    QTest::newRow("Add OGG File(s)") << "PushButton1" << int(Qt::Key_A);
    QTest::newRow("Add All ... In Folder") << "PushButton4" << int(Qt::Key_F);
    QTest::newRow("Clear List") << "PushButton6" << int(Qt::Key_C);
    QTest::newRow("Load Sample/Example Files") << "PushButton7" << int(Qt::Key_L);
    QTest::newRow("...") << "PushButton9" << int(Qt::Key_Period);
    QTest::newRow("Start Joining") << "PushButton2" << int(Qt::Key_S);
    QTest::newRow("Save Results: to the folder box") << "Text1" << int(Qt::Key_R);
}

void KeyboardTest::altLetterPressesItsButton() {
    QFETCH(QString, name);
    QFETCH(int, key);
    FormFixture f;
    auto form = f.Start();
    QVERIFY(ShowActive(*form));
    auto* target = form->findChild<QWidget*>(name);
    QVERIFY(target != nullptr);
    auto* button = qobject_cast<QPushButton*>(target);
    // When the target is Text1 there is no button to watch, so the spy is put on PushButton1 to
    // have a valid signal, and that row then expects no click at all.
    QSignalSpy clicked(button != nullptr ? button : form->PushButton1, &QPushButton::clicked);

    QTest::keyClick(form.get(), Qt::Key(key), Qt::AltModifier);

    if (button != nullptr) {
        QTRY_COMPARE(clicked.count(), 1); // a mnemonic animates the press first
    } else {
        QCOMPARE(clicked.count(), 0);
        QCOMPARE(FocusName(), name);
    }
}

// The eight buttons plus the Frame3 title make nine captions. Each must carry exactly one
// ampersand and yield a non-empty mnemonic, and no two may share a key.
void KeyboardTest::mnemonicsAreDistinctAndOnlyUnderline() {
    FormFixture f;
    auto form = f.Start();
    QStringList captions;
    for (const QPushButton* button : form->findChildren<QPushButton*>()) {
        captions.append(button->text());
    }
    captions.append(form->Frame3->title());
    QCOMPARE(captions.size(), 9);

    QStringList keys;
    QStringList visible;
    for (const QString& caption : captions) {
        QCOMPARE(caption.count('&'), 1);
        const QKeySequence key = QKeySequence::mnemonic(caption);
        QVERIFY2(!key.isEmpty(), qPrintable(caption));
        keys.append(key.toString());
        visible.append(QString(caption).remove('&'));
    }
    // If two captions shared a letter, removing duplicates would leave fewer keys than captions,
    // and the size comparison would fail.
    keys.removeDuplicates();
    QCOMPARE(keys.size(), captions.size());
    // Sorting keeps the comparison independent of the order in which findChildren returns the
    // buttons.
    visible.sort();
    QCOMPARE(visible, QStringList({"...", "Add All OGG File(s) In Folder", "Add OGG File(s)",
                                   "Clear List", "Load Sample/Example Files", "Move Down",
                                   "Move Up", "Save Results To This Folder", "Start Joining"}));
}

void KeyboardTest::enterPressesTheFocusedButton_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("key");
    // Every button gets a Return row. Keypad Enter, which arrives as a different key code, is
    // tried once, on Clear List.
    for (const char* name : {"PushButton3", "PushButton5", "PushButton1", "PushButton4",
                             "PushButton6", "PushButton7", "PushButton9", "PushButton2"}) {
        QTest::addRow("%s, Return", name) << name << int(Qt::Key_Return);
    }
    QTest::newRow("PushButton6, keypad Enter") << "PushButton6" << int(Qt::Key_Enter);
}

void KeyboardTest::enterPressesTheFocusedButton() {
    QFETCH(QString, name);
    QFETCH(int, key);
    FormFixture f;
    auto form = f.Start();
    QVERIFY(ShowActive(*form));
    auto* button = form->findChild<QPushButton*>(name);
    QVERIFY(button != nullptr);
    button->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(FocusName(), name);
    QSignalSpy clicked(button, &QPushButton::clicked);
    // Watching PushButton2 as well catches a default button that would take Enter away from the
    // focused one. The check is skipped when PushButton2 is itself the focused button.
    QSignalSpy others(form->PushButton2, &QPushButton::clicked);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));

    QCOMPARE(clicked.count(), 1);
    if (button != form->PushButton2) {
        QCOMPARE(others.count(), 0); // no default button takes Enter away from the focus
    }
}

void KeyboardTest::tabWalksTheWindowInReadingOrder() {
    FormFixture f;
    auto form = f.Start();
    QVERIFY(ShowActive(*form));
    // The list holds the focus as soon as the window is active. The walk below starts there.
    QCOMPARE(FocusName(), QString("ListView1"));

    QStringList forward{FocusName()};
    QList<QPoint> corners{form->ListView1->mapTo(form.get(), QPoint())};
    // Ten Tab presses visit the nine other stops and wrap back to the list, so the record holds
    // one full cycle of eleven names.
    for (int i = 0; i < 10; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        forward.append(FocusName());
        corners.append(QApplication::focusWidget()->mapTo(form.get(), QPoint()));
    }
    QCOMPARE(forward, QStringList({"ListView1", "PushButton3", "PushButton5", "PushButton1",
                                   "PushButton4", "PushButton6", "PushButton7", "Text1",
                                   "PushButton9", "PushButton2", "ListView1"}));
    // Row by row from the top, left to right within a row.
    for (int i = 1; i < corners.size() - 1; ++i) {
        const QPoint a = corners[i - 1];
        const QPoint b = corners[i];
        QVERIFY2(b.y() > a.y() || (b.y() == a.y() && b.x() > a.x()),
                 qPrintable(forward[i - 1] + " before " + forward[i]));
    }

    // Shift+Tab from the list walks the same cycle backwards. Both ends of each record are the
    // list, so the reversed record must equal the forward one exactly.
    QStringList backward{FocusName()};
    for (int i = 0; i < 10; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        backward.append(FocusName());
    }
    std::reverse(backward.begin(), backward.end());
    QCOMPARE(backward, forward);
}

void KeyboardTest::ctrlOAddsFiles() {
    FormFixture f;
    auto form = f.Start();
    QVERIFY(ShowActive(*form));
    form->Text1->setFocus(Qt::OtherFocusReason); // from anywhere in the window
    QTRY_COMPARE(FocusName(), QString("Text1"));
    // One queued answer for the file dialog. Finding the queue empty afterwards shows that Ctrl+O
    // opened the dialog exactly once.
    f.test.dialogs.fileAnswers.push_back({"/music/x.ogg", "/music/y.ogg"});

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::ControlModifier);

    QCOMPARE(form->List().Texts(), QStringList({"/music/x.ogg", "/music/y.ogg"}));
    QVERIFY(f.test.dialogs.fileAnswers.empty());
}

void KeyboardTest::deleteRemovesTheSelectedEntry() {
    FormFixture f;
    auto form = f.Start();
    form->List().AppendAll(kThree);
    // Select is one-based, so 2 picks /b.ogg, the entry that Delete must remove.
    form->List().Select(2);
    QVERIFY(ShowActive(*form));
    QCOMPARE(FocusName(), QString("ListView1"));

    QTest::keyClick(form->ListView1, Qt::Key_Delete);

    QCOMPARE(form->List().Texts(), QStringList({"/a.ogg", "/c.ogg"}));
}

void KeyboardTest::altArrowsMoveTheEntryAndKeepItSelected_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("presses");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("expectedCurrent");
    // "last up twice": /c.ogg goes from 3 to 1 and the other two shift down. "first down twice" is
    // the mirror case.
    QTest::newRow("last up twice")
        << 3 << int(Qt::Key_Up) << 2 << QStringList{"/c.ogg", "/a.ogg", "/b.ogg"} << 1;
    QTest::newRow("first down twice")
        << 1 << int(Qt::Key_Down) << 2 << QStringList{"/b.ogg", "/c.ogg", "/a.ogg"} << 3;
    // Starting at 2, one Up puts /b.ogg first. The next two presses change neither the order nor
    // the current position 1, so a move past the top is a no-op and not a wrap.
    QTest::newRow("up past the top")
        << 2 << int(Qt::Key_Up) << 3 << QStringList{"/b.ogg", "/a.ogg", "/c.ogg"} << 1;
}

void KeyboardTest::altArrowsMoveTheEntryAndKeepItSelected() {
    QFETCH(int, start);
    QFETCH(int, key);
    QFETCH(int, presses);
    QFETCH(QStringList, expected);
    QFETCH(int, expectedCurrent);
    FormFixture f;
    auto form = f.Start();
    form->List().AppendAll(kThree);
    form->List().Select(start);
    QVERIFY(ShowActive(*form));
    QCOMPARE(FocusName(), QString("ListView1"));

    for (int i = 0; i < presses; ++i) {
        // Keys go straight to the list with Alt held. The list must keep the focus so that
        // repeated presses keep moving the same entry.
        QTest::keyClick(form->ListView1, Qt::Key(key), Qt::AltModifier);
    }

    QCOMPARE(form->List().Texts(), expected);
    QCOMPARE(CurrentPosition(form->List()), expectedCurrent);
    QCOMPARE(FocusName(), QString("ListView1"));
}

void KeyboardTest::moveButtonsKeepTheFocus_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("start");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("expectedCurrent");
    // Traced: Move Up from 5, pressed three times, brings /5.ogg to 2. Move Down from 1, pressed
    // three times, brings /1.ogg to 4. Space and Return must act the same.
    QTest::newRow("Move Up, Space")
        << "PushButton3" << int(Qt::Key_Space) << 5
        << QStringList{"/1.ogg", "/5.ogg", "/2.ogg", "/3.ogg", "/4.ogg"} << 2;
    QTest::newRow("Move Up, Return")
        << "PushButton3" << int(Qt::Key_Return) << 5
        << QStringList{"/1.ogg", "/5.ogg", "/2.ogg", "/3.ogg", "/4.ogg"} << 2;
    QTest::newRow("Move Down, Space")
        << "PushButton5" << int(Qt::Key_Space) << 1
        << QStringList{"/2.ogg", "/3.ogg", "/4.ogg", "/1.ogg", "/5.ogg"} << 4;
}

// Three presses of the focused button.
void KeyboardTest::moveButtonsKeepTheFocus() {
    QFETCH(QString, name);
    QFETCH(int, key);
    QFETCH(int, start);
    QFETCH(QStringList, expected);
    QFETCH(int, expectedCurrent);
    FormFixture f;
    auto form = f.Start();
    form->List().AppendAll({"/1.ogg", "/2.ogg", "/3.ogg", "/4.ogg", "/5.ogg"});
    form->List().Select(start);
    QVERIFY(ShowActive(*form));
    auto* button = form->findChild<QPushButton*>(name);
    button->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(FocusName(), name);

    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(button, Qt::Key(key));
        // Checked after every press, so any press that moves the focus off the button is caught at
        // once and not only at the end.
        QCOMPARE(FocusName(), name);
    }

    QCOMPARE(form->List().Texts(), expected);
    QCOMPARE(CurrentPosition(form->List()), expectedCurrent);
}

void KeyboardTest::ctrlReturnStartsJoining_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::newRow("from the list") << "ListView1" << int(Qt::Key_Return);
    QTest::newRow("from the folder box") << "Text1" << int(Qt::Key_Return);
    // Covers Return from the list and from the folder box, and keypad Enter while Clear List holds
    // the focus.
    QTest::newRow("keypad Enter, from Clear List") << "PushButton6" << int(Qt::Key_Enter);
}

void KeyboardTest::ctrlReturnStartsJoining() {
    QFETCH(QString, focus);
    QFETCH(int, key);
    FormFixture f;
    auto form = f.Start();
    form->List().AppendAll(kThree);
    QVERIFY(ShowActive(*form));
    form->findChild<QWidget*>(focus)->setFocus(Qt::OtherFocusReason);
    QTRY_COMPARE(FocusName(), focus);
    // With PushButton6 focused, Ctrl+Enter must start the join and must not press the focused
    // button. This spy shows which one happened.
    QSignalSpy cleared(form->PushButton6, &QPushButton::clicked);
    f.test.paths.desktop.clear();
    // A folder that does not exist makes the join stop at its first check with a single message,
    // so the test sees that the join started without running it.
    form->Text1->setText(f.root.filePath("no such folder"));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::ControlModifier);

    // The join ran as far as its first check; nothing else was pressed.
    QCOMPARE(f.test.dialogs.texts(),
             QStringList({"Folder does not exist. Please select another folder."}));
    QCOMPARE(cleared.count(), 0);
    // The list still holds its three entries, so Clear List did not run.
    QCOMPARE(form->List().Count(), 3);
}

QTEST_MAIN(KeyboardTest)
#include "test_keyboard.moc"
