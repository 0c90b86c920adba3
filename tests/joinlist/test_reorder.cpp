/*
 * Tests reordering the join list by the move buttons and by dragging. MoveUp and MoveDown trade
 * the current entry's text with its neighbour's and make the neighbour current, refusing at either
 * end. A drag trades the dragged text with each entry the pointer passes over, scrolls when the
 * pointer's screen height is near the list's edges, and takes its pointer image from drag.ico in
 * the program folder at each press. The Drag helper replaces the form's own ListDrag with one
 * whose program folder, screen position and hover rule the test controls, while the last tests
 * drive the form's own wiring with real mouse events.
 */
#include "FormFixture.h"
#include "app/PictureButton.h"
#include "joinlist/Reorder.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <QTreeView>

namespace {

// Four and five distinct texts, so any trade shows in the order.
const QStringList kFour{"/a.ogg", "/b.ogg", "/c.ogg", "/d.ogg"};
const QStringList kFive{"/a.ogg", "/b.ogg", "/c.ogg", "/d.ogg", "/e.ogg"};

// Where the pointer is on the screen: inside the band where dragging does not scroll.
constexpr int kQuietScreenY = 330;

// QUORVANE_SOURCE_DIR when set, otherwise the parent of this file's folder as given by __FILE__ at
// build time.
QString SourceFile(const QString& relative) {
    QString root = qEnvironmentVariable("QUORVANE_SOURCE_DIR");
    if (root.isEmpty()) {
        root = QFileInfo(QStringLiteral(__FILE__)).absolutePath() + QStringLiteral("/..");
    }
    return root + QLatin1Char('/') + relative;
}

// Positions count from 1 and model rows from 0, so position 1 is row 0.
QModelIndex IndexOf(Form1& form, int position) {
    return form.ListView1->model()->index(position - 1, 0);
}

// The point a click or move aims at to hit that entry.
QPoint CenterOf(Form1& form, int position) {
    return form.ListView1->visualRect(IndexOf(form, position)).center();
}

// 0 when there is no current entry.
int CurrentPosition(JoinList& list) {
    return list.PositionOf(list.Current());
}

// True when the entry is shown whole inside the list.
bool FullyShown(Form1& form, int position) {
    // An invalid rectangle, for example for a position past the end, counts as not shown.
    const QRect rect = form.ListView1->visualRect(IndexOf(form, position));
    return rect.isValid() && form.ListView1->viewport()->rect().contains(rect);
}

// Moves focus to Text1 so a test can check that moving entries does not take the focus back to the
// list.
void ShowAndFocusElsewhere(Form1& form) {
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.Text1->setFocus(Qt::OtherFocusReason);
    // Focus changes arrive through events, so the comparison is retried until it holds or times
    // out.
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form.Text1));
}

// Any op other than "up" moves down.
void Run(JoinList& list, const QString& op) {
    if (op == "up") {
        MoveUp(list);
    } else {
        MoveDown(list);
    }
}

// A drag over the form's list, with the program folder, the pointer's screen position and
// the hover rule faked.
struct Drag {
    // Read through a lambda at each call, so a change after construction takes effect at the next
    // press.
    QString programFolder;
    // Starts inside the band where dragging does not scroll; only the scrolling test moves it.
    QPoint screenPos{0, kQuietScreenY};
    // Counts the calls of the hover rule, one per MouseMove.
    int pointerMoves = 0;
    // The lambdas capture `this`, so the Drag must stay where it was built while this ListDrag
    // lives.
    std::unique_ptr<ListDrag> drag;

    // Stands in for the window's own drag, with a pointer position the test sets.
    Drag(Form1& form, const QString& folder) : programFolder(folder) {
        // Detaches the form's own drag from the view's events and signals, so only this ListDrag
        // reacts in the tests that use it.
        form.ListView1->viewport()->removeEventFilter(&form.Drag());
        QObject::disconnect(form.ListView1, nullptr, &form.Drag(), nullptr);
        drag = std::make_unique<ListDrag>(
            form.List(), form.ListView1, [this] { return programFolder; },
            [this] { return screenPos; }, [this] { ++pointerMoves; });
    }
    // Lets tests call ListDrag's methods directly on the helper.
    ListDrag* operator->() { return drag.get(); }

    // What pressing on an entry does: the view makes it current, then reports the press.
    void PressOn(JoinList& list, int position) {
        // The order matters: the press must come first, so that the click report finds the button
        // down and takes the new current entry as the dragged one.
        drag->MousePress();
        list.Select(position);
        drag->EntryClick();
    }
};

// "/1.ogg" to "/<count>.ogg": a list long enough to scroll.
QStringList NumberedPaths(int count) {
    // Two hundred of these are enough for the list to scroll.
    QStringList texts;
    for (int i = 1; i <= count; ++i) {
        texts.append(QStringLiteral("/%1.ogg").arg(i));
    }
    return texts;
}

} // namespace

class ReorderTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void moveUpAndDown_data();
    void moveUpAndDown();
    void movingKeepsTheFocus_data();
    void movingKeepsTheFocus();
    void nothingHappensWithoutACurrentEntry_data();
    void nothingHappensWithoutACurrentEntry();
    void nextToLastMovedDownIsShown();

    void dragTradesTexts_data();
    void dragTradesTexts();
    void moveWithoutTheButtonChangesNothing_data();
    void moveWithoutTheButtonChangesNothing();
    void releaseRestoresTheArrowAndKeepsTheDraggedEntry();
    void removedDraggedEntryCountsAsNoneUntilTheNextClick();
    void dragScrollsAlongNearTheEdges_data();
    void dragScrollsAlongNearTheEdges();
    void dragPointerComesFromDragIco_data();
    void dragPointerComesFromDragIco();
    void dragPointerIsReadAtEveryClick();
    void realMouseDragTradesTexts();
    void windowButtonsAndDragAreWired();

private:
    // Held for the whole run so every form uses the temporary configuration home.
    QTemporaryDir config_;
};

// Before any form starts, so no test touches real settings.
void ReorderTest::initTestCase() {
    UseTemporaryConfigHome(config_);
}

// Each row gives the texts, the current position, the moves to run, the texts and current position
// expected, and whether any move went ahead.
void ReorderTest::moveUpAndDown_data() {
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("current");
    QTest::addColumn<QStringList>("ops");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("expectedCurrent");
    QTest::addColumn<bool>("moved"); // false: every move was refused

    QTest::newRow("second up") << kFour << 2 << QStringList{"up"}
                               << QStringList{"/b.ogg", "/a.ogg", "/c.ogg", "/d.ogg"} << 1 << true;
    // Up then down brings the text back where it was, yet both moves went ahead.
    QTest::newRow("up then down") << kFour << 2 << QStringList{"up", "down"} << kFour << 2 << true;
    QTest::newRow("second down") << kFour << 2 << QStringList{"down"}
                                 << QStringList{"/a.ogg", "/c.ogg", "/b.ogg", "/d.ogg"} << 3
                                 << true;
    QTest::newRow("next-to-last down")
        << kFour << 3 << QStringList{"down"} << QStringList{"/a.ogg", "/b.ogg", "/d.ogg", "/c.ogg"}
        << 4 << true;
    // At either end the move is refused and the current entry stays where it was.
    QTest::newRow("first up") << kFour << 1 << QStringList{"up"} << kFour << 1 << false;
    QTest::newRow("last down") << kFour << 4 << QStringList{"down"} << kFour << 4 << false;
    QTest::newRow("single entry") << QStringList{"/a.ogg"} << 1 << QStringList{"up", "down"}
                                  << QStringList{"/a.ogg"} << 1 << false;
    const QStringList twins{"/a.ogg", "/b.ogg", "/b.ogg", "/c.ogg"};
    // Moving the second "/b.ogg" up leaves the texts unchanged but still counts as a move: the
    // current entry becomes position 2.
    QTest::newRow("twin up") << twins << 3 << QStringList{"up"} << twins << 2 << true;
}

void ReorderTest::moveUpAndDown() {
    QFETCH(QStringList, texts);
    QFETCH(int, current);
    QFETCH(QStringList, ops);
    QFETCH(QStringList, expected);
    QFETCH(int, expectedCurrent);
    QFETCH(bool, moved);
    FormFixture f;
    auto form = f.Start();
    JoinList& list = form->List();
    list.AppendAll(texts);
    list.Select(current);
    // The old handle and text let the test tell a real move from a refused one.
    const JoinList::Entry old = list.Current();
    const QString text = list.TextAt(current);

    for (const QString& op : ops) {
        Run(list, op);
    }

    // The moved text must end at the new current position.
    QCOMPARE(list.Texts(), expected);
    QCOMPARE(CurrentPosition(list), expectedCurrent);
    QCOMPARE(list.TextAt(expectedCurrent), text);
    // A move puts the text into a new entry; a refused move leaves the old one alone.
    QCOMPARE(list.PositionOf(old), moved ? 0 : current);
    QVERIFY(f.test.dialogs.messages.isEmpty());
}

// Refused and accepted moves alike must leave the focus on Text1.
void ReorderTest::movingKeepsTheFocus_data() {
    QTest::addColumn<int>("current");
    QTest::addColumn<QString>("op");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("first up") << 1 << "up" << kFour;
    QTest::newRow("last down") << 4 << "down" << kFour;
    QTest::newRow("third up") << 3 << "up" << QStringList{"/a.ogg", "/c.ogg", "/b.ogg", "/d.ogg"};
    QTest::newRow("first down") << 1 << "down"
                                << QStringList{"/b.ogg", "/a.ogg", "/c.ogg", "/d.ogg"};
}

void ReorderTest::movingKeepsTheFocus() {
    QFETCH(int, current);
    QFETCH(QString, op);
    QFETCH(QStringList, expected);
    FormFixture f;
    auto form = f.Start();
    JoinList& list = form->List();
    list.AppendAll(kFour);
    list.Select(current);
    ShowAndFocusElsewhere(*form);
    // A QVERIFY failing inside the helper returns only from the helper, so the test stops here
    // itself.
    if (QTest::currentTestFailed()) {
        return;
    }

    Run(list, op);

    QCOMPARE(list.Texts(), expected);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form->Text1));
}

// Both an empty list and a list with no current entry must leave texts, current entry and focus
// alone.
void ReorderTest::nothingHappensWithoutACurrentEntry_data() {
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("op");
    QTest::newRow("empty, up") << QStringList() << "up";
    QTest::newRow("empty, down") << QStringList() << "down";
    QTest::newRow("none selected, up") << kFour << "up";
    QTest::newRow("none selected, down") << kFour << "down";
}

void ReorderTest::nothingHappensWithoutACurrentEntry() {
    QFETCH(QStringList, texts);
    QFETCH(QString, op);
    FormFixture f;
    auto form = f.Start();
    JoinList& list = form->List();
    list.AppendAll(texts);
    // Clears the selection so the list has no current entry.
    form->ListView1->selectionModel()->clear();
    ShowAndFocusElsewhere(*form);
    if (QTest::currentTestFailed()) {
        return;
    }

    Run(list, op);

    QCOMPARE(list.Texts(), texts);
    QCOMPARE(CurrentPosition(list), 0);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form->Text1));
    QVERIFY(f.test.dialogs.messages.isEmpty());
}

// With 200 rows, the 199th is selected and the view scrolled to the top, so position 200 starts
// out of sight.
void ReorderTest::nextToLastMovedDownIsShown() {
    FormFixture f;
    auto form = f.Start();
    QVERIFY(ShowExposed(*form));
    JoinList& list = form->List();
    list.AppendAll(NumberedPaths(200));
    list.Select(199);
    form->ListView1->scrollToTop();
    QVERIFY(!FullyShown(*form, 200));

    MoveDown(list);

    QCOMPARE(list.Count(), 200);
    QCOMPARE(list.TextAt(200), QString("/199.ogg"));
    QCOMPARE(list.TextAt(199), QString("/200.ogg"));
    QCOMPARE(CurrentPosition(list), 200);
    // Moving down onto the last position brings it fully into view.
    QVERIFY(FullyShown(*form, 200));
}

// A drag trades texts, it does not shift rows: dragging b from 2 over 5 gives a, e, c, d, b, and
// going back over 3 then trades 5 with 3, giving a, e, b, d, c.
void ReorderTest::dragTradesTexts_data() {
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("from");
    QTest::addColumn<QList<int>>("path"); // positions passed over; 0 is below the last entry
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("expectedCurrent");

    QTest::newRow("straight to the last")
        << kFive << 2 << QList<int>{5}
        << QStringList{"/a.ogg", "/e.ogg", "/c.ogg", "/d.ogg", "/b.ogg"} << 5;
    QTest::newRow("down and back up")
        << kFive << 2 << QList<int>{5, 3}
        << QStringList{"/a.ogg", "/e.ogg", "/b.ogg", "/d.ogg", "/c.ogg"} << 3;
    // Passing over 2, 3 and 4 in turn carries "/a.ogg" down one step at a time.
    QTest::newRow("one by one") << kFive << 1 << QList<int>{2, 3, 4}
                                << QStringList{"/b.ogg", "/c.ogg", "/d.ogg", "/a.ogg", "/e.ogg"}
                                << 4;
    // Passing over the dragged entry itself or below every entry changes nothing.
    QTest::newRow("over itself") << kFive << 3 << QList<int>{3} << kFive << 3;
    QTest::newRow("below the entries") << kFive << 2 << QList<int>{0} << kFive << 2;
    const QStringList twins{"/a.ogg", "/b.ogg", "/c.ogg", "/b.ogg"};
    // Passing over an equal text makes no trade and the dragged entry stays at 2; moving on to 3
    // then trades as usual.
    QTest::newRow("same text") << twins << 2 << QList<int>{4} << twins << 2;
    QTest::newRow("same text, then another")
        << twins << 2 << QList<int>{4, 3} << QStringList{"/a.ogg", "/c.ogg", "/b.ogg", "/b.ogg"}
        << 3;
    // Texts equal but for case are different, so "/B.ogg" and "/b.ogg" trade.
    QTest::newRow("text differing in case")
        << QStringList{"/a.ogg", "/B.ogg", "/c.ogg", "/b.ogg"} << 2 << QList<int>{4}
        << QStringList{"/a.ogg", "/b.ogg", "/c.ogg", "/B.ogg"} << 4;
}

void ReorderTest::dragTradesTexts() {
    QFETCH(QStringList, texts);
    QFETCH(int, from);
    QFETCH(QList<int>, path);
    QFETCH(QStringList, expected);
    QFETCH(int, expectedCurrent);
    FormFixture f;
    auto form = f.Start();
    QVERIFY(ShowExposed(*form));
    JoinList& list = form->List();
    list.AppendAll(texts);
    Drag drag(*form, f.test.paths.program);
    // Five rows do not fill the viewport, so a point near its bottom lies below every entry.
    const QPoint belowAll(10, form->ListView1->viewport()->height() - 2);
    QVERIFY(!list.EntryAt(belowAll).isValid());

    drag.PressOn(list, from);
    for (int position : path) {
        drag->MouseMove(position == 0 ? belowAll : CenterOf(*form, position));
    }

    QCOMPARE(list.Texts(), expected);
    QCOMPARE(CurrentPosition(list), expectedCurrent);
    // The dragged entry always ends where the current entry is.
    QCOMPARE(list.PositionOf(drag->Dragged()), expectedCurrent);
    // The hover rule runs once per move, whether a trade happens or not.
    QCOMPARE(drag.pointerMoves, path.size());
}

// A drag needs the button down: never pressed, or pressed and then released.
void ReorderTest::moveWithoutTheButtonChangesNothing_data() {
    QTest::addColumn<bool>("pressedAndReleased");
    QTest::newRow("never pressed") << false;
    QTest::newRow("released") << true;
}

void ReorderTest::moveWithoutTheButtonChangesNothing() {
    QFETCH(bool, pressedAndReleased);
    FormFixture f;
    auto form = f.Start();
    QVERIFY(ShowExposed(*form));
    JoinList& list = form->List();
    list.AppendAll(kFive);
    Drag drag(*form, f.test.paths.program);
    list.Select(2);
    if (pressedAndReleased) {
        drag->MousePress();
    }
    // Without a preceding press this click does not start a drag.
    drag->EntryClick();
    if (pressedAndReleased) {
        drag->MouseRelease();
    }
    QVERIFY(!drag->ButtonDown());

    drag->MouseMove(CenterOf(*form, 5));
    drag->MouseMove(CenterOf(*form, 4));

    QCOMPARE(list.Texts(), kFive);
    QCOMPARE(CurrentPosition(list), 2);
    // The hover rule runs at each move even though no drag is going on.
    QCOMPARE(drag.pointerMoves, 2); // the hover rule runs at every move all the same
}

// A valid drag.ico is placed in the program folder before the press.
void ReorderTest::releaseRestoresTheArrowAndKeepsTheDraggedEntry() {
    FormFixture f;
    auto form = f.Start();
    JoinList& list = form->List();
    list.AppendAll(kFive);
    QVERIFY(QFile::copy(SourceFile("app/beside/drag.ico"), f.test.paths.program + "/drag.ico"));
    Drag drag(*form, f.test.paths.program);
    QWidget* viewport = form->ListView1->viewport();

    drag.PressOn(list, 2);
    QVERIFY(drag->ButtonDown());
    // While the button is down the viewport shows the image from drag.ico.
    QCOMPARE(viewport->cursor().shape(), Qt::BitmapCursor);

    drag->MouseRelease();

    QVERIFY(!drag->ButtonDown());
    QCOMPARE(viewport->cursor().shape(), Qt::ArrowCursor);
    // Release ends the drag but keeps the dragged entry, which still points at position 2.
    QCOMPARE(list.PositionOf(drag->Dragged()), 2);
}

// The button stays down the whole time; only the dragged entry is taken away.
void ReorderTest::removedDraggedEntryCountsAsNoneUntilTheNextClick() {
    FormFixture f;
    auto form = f.Start();
    QVERIFY(ShowExposed(*form));
    JoinList& list = form->List();
    list.AppendAll(kFive);
    Drag drag(*form, f.test.paths.program);
    drag.PressOn(list, 2);
    list.RemoveAt(2);
    // The dragged entry went with its row, so it reports position 0.
    QCOMPARE(list.PositionOf(drag->Dragged()), 0);

    // With no dragged entry a move trades nothing.
    drag->MouseMove(CenterOf(*form, 4));
    const QStringList remaining{"/a.ogg", "/c.ogg", "/d.ogg", "/e.ogg"};
    QCOMPARE(list.Texts(), remaining);

    // The next click report takes the new current entry, position 1, as the dragged one, and the
    // move over 3 trades it: d, c, a, e.
    list.Select(1);
    drag->EntryClick();
    drag->MouseMove(CenterOf(*form, 3));
    QCOMPARE(list.Texts(), QStringList({"/d.ogg", "/c.ogg", "/a.ogg", "/e.ogg"}));
}

// Below 305 the list scrolls up by one entry and above 364 it scrolls down, between those it
// stays; without a trade there is no scrolling, and nothing scrolls past the first or the last
// entry.
void ReorderTest::dragScrollsAlongNearTheEdges_data() {
    QTest::addColumn<int>("screenY");
    QTest::addColumn<int>("hover");
    QTest::addColumn<bool>("sameText"); // no trade, so no scrolling either
    QTest::addColumn<int>("shown");

    QTest::newRow("304 scrolls up") << 304 << 3 << false << 2;
    QTest::newRow("305 stays") << 305 << 3 << false << 3;
    QTest::newRow("364 stays") << 364 << 3 << false << 3;
    QTest::newRow("365 scrolls down") << 365 << 3 << false << 4;
    QTest::newRow("304 without a trade") << 304 << 3 << true << 3;
    QTest::newRow("365 without a trade") << 365 << 3 << true << 3;
    QTest::newRow("304 on the first") << 304 << 1 << false << 1;
    QTest::newRow("365 on the last") << 365 << 200 << false << 200;
}

void ReorderTest::dragScrollsAlongNearTheEdges() {
    QFETCH(int, screenY);
    QFETCH(int, hover);
    QFETCH(bool, sameText);
    QFETCH(int, shown);
    FormFixture f;
    auto form = f.Start();
    QVERIFY(ShowExposed(*form));
    JoinList& list = form->List();
    list.AppendAll(NumberedPaths(200));
    const int from = 150;
    // Giving entry 150 the hovered entry's text makes passing over it no trade.
    if (sameText) {
        list.SetText(from, list.TextAt(hover));
    }

    // Make the list exactly one entry tall, so any scrolling changes the entry shown.
    QTreeView* view = form->ListView1;
    const int rowHeight = view->visualRect(IndexOf(*form, 1)).height();
    // The view's height minus its viewport's is the overhead of frame and header; adding one row
    // leaves room for exactly one entry.
    view->setFixedHeight(view->height() - view->viewport()->height() + rowHeight);
    // Lets the new height reach the layout before it is checked.
    QCoreApplication::processEvents();
    QCOMPARE(view->viewport()->height(), rowHeight);

    Drag drag(*form, f.test.paths.program);
    // The hover rule reads this screen height when deciding whether to scroll.
    drag.screenPos = QPoint(200, screenY);
    drag.PressOn(list, from);
    // Brings the hovered entry into view before the move, so any change to the entry shown comes
    // from the drag.
    view->scrollTo(IndexOf(*form, hover), QAbstractItemView::PositionAtTop);
    QVERIFY(FullyShown(*form, hover));
    const QString draggedText = list.TextAt(from);

    drag->MouseMove(CenterOf(*form, hover));

    // In both cases the hovered position ends with the dragged text: by a trade, or because the
    // texts were equal already.
    QCOMPARE(list.TextAt(hover), draggedText);
    // Without a trade the current entry stays on the dragged one at 150.
    QCOMPARE(CurrentPosition(list), sameText ? from : hover);
    QVERIFY2(
        FullyShown(*form, shown),
        qPrintable(QStringLiteral("top entry now %1").arg(view->indexAt(QPoint(1, 1)).row() + 1)));
}

// Only a readable image changes the pointer; a missing file, a file that is no image or a folder
// leaves the pointer set before the press.
void ReorderTest::dragPointerComesFromDragIco_data() {
    QTest::addColumn<QString>("file"); // what lies at <program folder>/drag.ico
    QTest::addColumn<int>("expected");
    QTest::newRow("valid") << "valid" << int(Qt::BitmapCursor);
    QTest::newRow("missing") << "missing" << int(Qt::PointingHandCursor);
    QTest::newRow("unreadable") << "garbage" << int(Qt::PointingHandCursor);
    QTest::newRow("a folder") << "folder" << int(Qt::PointingHandCursor);
}

void ReorderTest::dragPointerComesFromDragIco() {
    QFETCH(QString, file);
    QFETCH(int, expected);
    FormFixture f;
    auto form = f.Start();
    JoinList& list = form->List();
    list.AppendAll(kFive);
    const QString icon = f.test.paths.program + "/drag.ico";
    if (file == "valid") {
        QVERIFY(QFile::copy(SourceFile("app/beside/drag.ico"), icon));
    } else if (file == "garbage") {
        WriteFile(icon, "not a pointer image");
    } else if (file == "folder") {
        QVERIFY(QDir().mkpath(icon));
    }
    Drag drag(*form, f.test.paths.program);
    // A pointer the drag does not set itself, so the test can tell when the press left the pointer
    // untouched.
    form->ListView1->viewport()->setCursor(Qt::PointingHandCursor);

    drag.PressOn(list, 3);

    QCOMPARE(int(form->ListView1->viewport()->cursor().shape()), expected);
    // The drag starts whatever drag.ico holds, and no message is shown.
    QCOMPARE(list.PositionOf(drag->Dragged()), 3);
    QVERIFY(f.test.dialogs.messages.isEmpty());
}

// drag.ico is read again at each press, not once when the drag is built.
void ReorderTest::dragPointerIsReadAtEveryClick() {
    FormFixture f;
    auto form = f.Start();
    JoinList& list = form->List();
    list.AppendAll(kFive);
    QWidget* viewport = form->ListView1->viewport();
    const QString icon = f.test.paths.program + "/drag.ico";
    Drag drag(*form, f.test.paths.program);

    drag.PressOn(list, 1);
    drag->MouseRelease();
    // Without drag.ico the pointer shows the arrow after the release.
    QCOMPARE(viewport->cursor().shape(), Qt::ArrowCursor);

    QVERIFY(QFile::copy(SourceFile("app/beside/drag.ico"), icon));
    drag.PressOn(list, 2);
    // The file copied in after the first click is used at the next press.
    QCOMPARE(viewport->cursor().shape(), Qt::BitmapCursor);
    drag->MouseRelease();

    QVERIFY(QFile::remove(icon));
    drag.PressOn(list, 3);
    // Once the file is removed, the press leaves the arrow the last release set.
    QCOMPARE(viewport->cursor().shape(), Qt::ArrowCursor);
}

void ReorderTest::realMouseDragTradesTexts() {
    FormFixture f;
    auto form = f.Start();
    QVERIFY(ShowExposed(*form));
    JoinList& list = form->List();
    list.AppendAll(kFive);
    QVERIFY(QFile::copy(SourceFile("app/beside/drag.ico"), f.test.paths.program + "/drag.ico"));
    // The view's own drag is switched on before the ListDrag is built, to show that building it
    // switches it off again.
    form->ListView1->setDragEnabled(true);
    Drag drag(*form, f.test.paths.program);
    QWidget* viewport = form->ListView1->viewport();
    QVERIFY(!form->ListView1->dragEnabled()); // entries are never offered to other windows

    // A real press goes through the ListDrag's event filter on the viewport as well as through the
    // view.
    QTest::mousePress(viewport, Qt::LeftButton, {}, CenterOf(*form, 2));
    QVERIFY(drag->ButtonDown());
    QCOMPARE(CurrentPosition(list), 2); // the view still selects on its own
    QCOMPARE(list.PositionOf(drag->Dragged()), 2);
    QCOMPARE(viewport->cursor().shape(), Qt::BitmapCursor);

    const QPoint target = CenterOf(*form, 5);
    // QTest::mouseMove carries no button, so the event sent next reports the left button held, as
    // a real drag would.
    QTest::mouseMove(viewport, target);
    QMouseEvent held(QEvent::MouseMove, target, viewport->mapToGlobal(target), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &held);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, target);

    QCOMPARE(list.Texts(), QStringList({"/a.ogg", "/e.ogg", "/c.ogg", "/d.ogg", "/b.ogg"}));
    QCOMPARE(CurrentPosition(list), 5);
    QVERIFY(!drag->ButtonDown());
    QCOMPARE(viewport->cursor().shape(), Qt::ArrowCursor);
    // At least one hover call, since the moves above may reach the rule more than once.
    QVERIFY(drag.pointerMoves >= 1);
    QVERIFY(f.test.dialogs.messages.isEmpty());
}

// PushButton3 moves the current entry up and PushButton5 moves it down, but neither while the
// pointer shows busy.
void ReorderTest::windowButtonsAndDragAreWired() {
    FormFixture f;
    auto form = f.Start();
    QVERIFY(ShowExposed(*form));
    JoinList& list = form->List();
    list.AppendAll(kFive);
    list.Select(2);

    form->SetMousePointer(Form1::Pointer::Busy);
    QTest::mouseClick(form->PushButton3, Qt::LeftButton);
    QTest::mouseClick(form->PushButton5, Qt::LeftButton);
    QCOMPARE(list.Texts(), kFive);
    form->SetMousePointer(Form1::Pointer::Default);
    QTest::mouseClick(form->PushButton3, Qt::LeftButton);
    QCOMPARE(list.TextAt(1), QString("/b.ogg"));
    // Two moves down carry "/b.ogg" from 1 to 3.
    QTest::mouseClick(form->PushButton5, Qt::LeftButton);
    QTest::mouseClick(form->PushButton5, Qt::LeftButton);
    QCOMPARE(list.Texts(), QStringList({"/a.ogg", "/c.ogg", "/b.ogg", "/d.ogg", "/e.ogg"}));

    // The window's own drag: press on the fourth entry, move onto the first, release.
    QWidget* viewport = form->ListView1->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, CenterOf(*form, 4));
    const QPoint target = CenterOf(*form, 1);
    QMouseEvent held(QEvent::MouseMove, target, viewport->mapToGlobal(target), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &held);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, target);
    // The form's own drag trades "/d.ogg" at 4 with "/a.ogg" at 1.
    QCOMPARE(list.Texts(), QStringList({"/d.ogg", "/c.ogg", "/b.ogg", "/a.ogg", "/e.ogg"}));
    QVERIFY(f.test.dialogs.messages.isEmpty());
}

// A full QApplication, since these tests show windows and send mouse events.
QTEST_MAIN(ReorderTest)
#include "test_reorder.moc"
