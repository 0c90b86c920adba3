#pragma once

#include "joinlist/JoinList.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <functional>
#include <utility>

class QAbstractItemView;

// Move Up and Move Down: the current entry changes places with its neighbour. Its text goes
// into a new entry, so a reference to the old entry becomes none. Nothing happens when the
// list is empty or has no current entry, or at the top (or bottom). The focus stays where it
// is, so that a button or key can be pressed again and again.
// The caller checks for busy and guards against failures.
void MoveUp(JoinList& list);
void MoveDown(JoinList& list);

// Dragging with the mouse inside the list: the entry pressed on trades its text with each
// entry the pointer passes over, so the text travels along with the pointer. Watches the
// view's viewport and never consumes its events; the view still does its own selecting.
class ListDrag : public QObject {
    Q_OBJECT
public:
    // programFolder: where drag.ico lives. cursorScreenPos: the pointer on the screen, for
    // scrolling along near the top and bottom. onPointerMove: runs at every move over the list.
    ListDrag(JoinList& list, QAbstractItemView* view, std::function<QString()> programFolder,
             std::function<QPoint()> cursorScreenPos, std::function<void()> onPointerMove,
             QObject* parent = nullptr);

    // While `held` says so, a press starts no drag and a move trades nothing, so the list
    // stays as it is; the view goes on selecting and scrolling.
    void HoldWhile(std::function<bool()> held) { held_ = std::move(held); }

    bool ButtonDown() const { return buttonDown_; }
    JoinList::Entry Dragged() const { return dragged_; }

    // The steps, as the viewport's events and the view's pressed signal run them.
    void MousePress();
    void EntryClick(); // after the view has made the entry pressed on current
    void MouseRelease();
    void MouseMove(QPoint at); // in viewport coordinates

    // Above this screen row the drag scrolls up, below the other one down.
    static constexpr int kScrollUpBelowY = 305;
    static constexpr int kScrollDownAboveY = 364;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ScrollAlong(int hoverPosition);
    bool Held() const { return held_ && held_(); }

    JoinList& list_;
    QPointer<QAbstractItemView> view_;
    const QObject* viewport_ = nullptr; // compared, never used
    std::function<QString()> programFolder_;
    std::function<QPoint()> cursorScreenPos_;
    std::function<void()> onPointerMove_;
    std::function<bool()> held_;
    bool buttonDown_ = false;
    JoinList::Entry dragged_;
};
