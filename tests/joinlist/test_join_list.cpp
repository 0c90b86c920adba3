/*
 * Tests the form's join list through a Form1 started by FormFixture, with its configuration in a
 * temporary home for the whole run. Positions count from 1, and an out-of-range position throws
 * Failure and changes nothing. An Entry is a handle that follows its row while other rows move and
 * reports position 0 once its row is gone. The tests drive removal through the Delete key with any
 * modifier, a double-click and the clear button, and check that all three do nothing while the
 * pointer shows busy and that no message is ever shown.
 */
#include "FormFixture.h"

#include <QPushButton>
#include <QTest>
#include <QTreeView>

namespace {

// Appends the paths in order after any rows already present.
void Fill(Form1& form, const QStringList& paths) {
    form.List().AppendAll(paths);
}

// The list's rows as seen through the model.
QStringList Rows(Form1& form) {
    // Positions run from 1 to Count inclusive, so this reads every row.
    QStringList rows;
    for (int i = 1; i <= form.List().Count(); ++i) {
        rows.append(form.List().TextAt(i));
    }
    return rows;
}

} // namespace

class JoinListTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void operationsCountFromOne();
    void entriesFollowTheirRowsAndVanishWithThem();
    void containsComparesWholeTextsCaseSensitively_data();
    void containsComparesWholeTextsCaseSensitively();
    void deleteKeyRemovesTheCurrentEntry_data();
    void deleteKeyRemovesTheCurrentEntry();
    void doubleClickRemovesTheEntryClicked();
    void removingOneOfTwoEqualEntriesKeepsTheOther();
    void nothingHappensWhileBusyOrEmpty();
    void clearListEmptiesTheListAndKeepsTheHeader();

private:
    // Kept for the whole run so the temporary configuration home stays in place for every test.
    QTemporaryDir config_;
};

// Set once before any form starts, so no test reads or writes the user's real settings.
void JoinListTest::initTestCase() {
    UseTemporaryConfigHome(config_);
}

// With three rows, position 4 is one past the end and still valid for InsertAt, 5 is not; 0 and 4
// are out of range for TextAt and RemoveAt.
void JoinListTest::operationsCountFromOne() {
    FormFixture f;
    auto form = f.Start();
    JoinList& list = form->List();
    list.Append("/a.ogg");
    list.Append("/c.ogg");
    list.InsertAt(2, "/b.ogg");
    list.InsertAt(4, "/d.ogg"); // one past the end appends
    QCOMPARE(Rows(*form), QStringList({"/a.ogg", "/b.ogg", "/c.ogg", "/d.ogg"}));
    list.SetText(1, "/z.ogg");
    list.RemoveAt(3);
    QCOMPARE(Rows(*form), QStringList({"/z.ogg", "/b.ogg", "/d.ogg"}));
    list.Select(2);
    // Select makes the entry current, and PositionOf turns it back into its position.
    QCOMPARE(list.PositionOf(list.Current()), 2);
    QCOMPARE(list.TextAt(list.PositionOf(list.Current())), QString("/b.ogg"));
    QVERIFY_THROWS_EXCEPTION(Failure, list.TextAt(0));
    QVERIFY_THROWS_EXCEPTION(Failure, list.RemoveAt(4));
    QVERIFY_THROWS_EXCEPTION(Failure, list.InsertAt(5, "/x.ogg"));
    // The three failed calls threw before changing anything, so the count is still 3.
    QCOMPARE(list.Count(), 3);
}

// A handle taken on "/b.ogg" at position 2 moves to 3 when a row is inserted above it.
void JoinListTest::entriesFollowTheirRowsAndVanishWithThem() {
    FormFixture f;
    auto form = f.Start();
    JoinList& list = form->List();
    Fill(*form, {"/a.ogg", "/b.ogg", "/c.ogg"});
    list.Select(2);
    const JoinList::Entry b = list.Current();
    list.InsertAt(1, "/new.ogg");
    QCOMPARE(list.PositionOf(b), 3);
    list.RemoveAt(3);
    QCOMPARE(list.PositionOf(b), 0); // gone with its row
    // A default-made Entry also reports 0, the same as a removed one.
    QCOMPARE(list.PositionOf(JoinList::Entry()), 0);
}

// Only an exact, case-sensitive match of a whole entry counts.
void JoinListTest::containsComparesWholeTextsCaseSensitively_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("contained");
    QTest::newRow("same") << "/music/A.ogg" << true;
    QTest::newRow("other case") << "/music/a.ogg" << false;
    QTest::newRow("part of an entry") << "/music/A" << false;
    QTest::newRow("trailing space") << "/music/A.ogg " << false;
}

void JoinListTest::containsComparesWholeTextsCaseSensitively() {
    QFETCH(QString, path);
    QFETCH(bool, contained);
    FormFixture f;
    auto form = f.Start();
    Fill(*form, {"/x.ogg", "/music/A.ogg"});
    QCOMPARE(form->List().Contains(path), contained);
}

// Delete removes the current entry whatever the modifiers; other keys leave all three rows.
void JoinListTest::deleteKeyRemovesTheCurrentEntry_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QStringList>("expected");
    const QStringList removed{"/a.ogg", "/c.ogg"};
    const QStringList kept{"/a.ogg", "/b.ogg", "/c.ogg"};
    QTest::newRow("Delete") << int(Qt::Key_Delete) << int(Qt::NoModifier) << removed;
    QTest::newRow("Shift+Delete") << int(Qt::Key_Delete) << int(Qt::ShiftModifier) << removed;
    QTest::newRow("Ctrl+Delete") << int(Qt::Key_Delete) << int(Qt::ControlModifier) << removed;
    QTest::newRow("Alt+Delete") << int(Qt::Key_Delete) << int(Qt::AltModifier) << removed;
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << int(Qt::NoModifier) << kept;
    QTest::newRow("Insert") << int(Qt::Key_Insert) << int(Qt::NoModifier) << kept;
    QTest::newRow("letter") << int(Qt::Key_D) << int(Qt::NoModifier) << kept;
}

// Position 2 is current, so a removal leaves "/a.ogg" and "/c.ogg".
void JoinListTest::deleteKeyRemovesTheCurrentEntry() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QStringList, expected);
    FormFixture f;
    auto form = f.Start();
    Fill(*form, {"/a.ogg", "/b.ogg", "/c.ogg"});
    form->List().Select(2);
    QTest::keyClick(form->ListView1, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(Rows(*form), expected);
    QVERIFY(f.test.dialogs.messages.isEmpty());
}

// The form must be shown for visualRect to give a point on the screen; model row 1 is position 2.
void JoinListTest::doubleClickRemovesTheEntryClicked() {
    FormFixture f;
    auto form = f.Start();
    QVERIFY(ShowExposed(*form));
    Fill(*form, {"/a.ogg", "/b.ogg", "/c.ogg"});
    const QRect second = form->ListView1->visualRect(form->ListView1->model()->index(1, 0));
    // The single click makes the entry current before the double-click removes it.
    QTest::mouseClick(form->ListView1->viewport(), Qt::LeftButton, {}, second.center());
    QTest::mouseDClick(form->ListView1->viewport(), Qt::LeftButton, {}, second.center());
    QCOMPARE(Rows(*form), QStringList({"/a.ogg", "/c.ogg"}));
}

// Removal goes by the selected position, not by text: selecting the third row keeps the first
// "/same.ogg".
void JoinListTest::removingOneOfTwoEqualEntriesKeepsTheOther() {
    FormFixture f;
    auto form = f.Start();
    Fill(*form, {"/same.ogg", "/b.ogg", "/same.ogg"});
    form->List().Select(3);
    form->ListView1_KeyDown(Qt::Key_Delete, Qt::NoModifier);
    QCOMPARE(Rows(*form), QStringList({"/same.ogg", "/b.ogg"}));
}

// Removal by key and by double-click, and the clear button, are each tried with an empty list and
// then with a busy pointer.
void JoinListTest::nothingHappensWhileBusyOrEmpty() {
    FormFixture f;
    auto form = f.Start();
    // Empty list: nothing to remove, nothing shown.
    form->ListView1_KeyDown(Qt::Key_Delete, Qt::NoModifier);
    form->ListView1_DblClick();
    form->PushButton6->click();
    QCOMPARE(form->List().Count(), 0);

    Fill(*form, {"/a.ogg", "/b.ogg"});
    form->List().Select(1);
    // The busy pointer blocks all three, and the current entry stays at 1.
    form->SetMousePointer(Form1::Pointer::Busy);
    form->ListView1_KeyDown(Qt::Key_Delete, Qt::NoModifier);
    form->ListView1_DblClick();
    form->PushButton6->click();
    QCOMPARE(Rows(*form), QStringList({"/a.ogg", "/b.ogg"}));
    QCOMPARE(form->List().PositionOf(form->List().Current()), 1);
    QVERIFY(f.test.dialogs.messages.isEmpty());

    // Back to the default pointer, the same clear button empties the list.
    form->SetMousePointer(Form1::Pointer::Default);
    form->PushButton6->click();
    QCOMPARE(form->List().Count(), 0);
}

// Clearing removes rows only; the header keeps its text.
void JoinListTest::clearListEmptiesTheListAndKeepsTheHeader() {
    FormFixture f;
    auto form = f.Start();
    Fill(*form, {"/a.ogg", "/b.ogg"});
    QTest::mouseClick(form->PushButton6, Qt::LeftButton);
    QCOMPARE(form->List().Count(), 0);
    QCOMPARE(form->ListView1->model()->headerData(0, Qt::Horizontal).toString(),
             QString(" OGG File(s)"));
    QVERIFY(f.test.dialogs.messages.isEmpty());
}

// A full QApplication, since these tests create widgets.
QTEST_MAIN(JoinListTest)
#include "test_join_list.moc"
