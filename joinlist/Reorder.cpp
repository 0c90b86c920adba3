#include "joinlist/Reorder.h"

#include "common/Failure.h"
#include "platform/Pointers.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QMouseEvent>

void MoveUp(JoinList& list) {
    if (list.Count() == 0) {
        return;
    }
    const int position = list.PositionOf(list.Current());
    if (position == 0) {
        return; // entries but none selected
    }
    if (position < 2) {
        return;
    }
    list.InsertAt(position - 1, list.TextAt(position));
    list.RemoveAt(position + 1); // the old entry, pushed down by the new one
    list.Select(position - 1);
    list.ScrollIntoView(position - 1);
}

void MoveDown(JoinList& list) {
    if (list.Count() == 0) {
        return;
    }
    const int position = list.PositionOf(list.Current());
    if (position == 0) {
        return; // entries but none selected
    }
    if (position >= list.Count()) {
        return;
    }
    list.InsertAt(position + 2, list.TextAt(position)); // one past the end appends
    list.RemoveAt(position);
    list.Select(position + 1);
    list.ScrollIntoView(position + 1);
}

ListDrag::ListDrag(JoinList& list, QAbstractItemView* view, std::function<QString()> programFolder,
                   std::function<QPoint()> cursorScreenPos, std::function<void()> onPointerMove,
                   QObject* parent)
    : QObject(parent), list_(list), view_(view), programFolder_(std::move(programFolder)),
      cursorScreenPos_(std::move(cursorScreenPos)), onPointerMove_(std::move(onPointerMove)) {
    // Entries are only rearranged inside the list, never offered to other windows.
    view->setDragEnabled(false);
    viewport_ = view->viewport();
    view->viewport()->installEventFilter(this);
    connect(view, &QAbstractItemView::pressed, this, [this](const QModelIndex&) { EntryClick(); });
}

void ListDrag::MousePress() {
    if (Held()) {
        return;
    }
    buttonDown_ = true;
}

void ListDrag::EntryClick() {
    if (Held()) {
        return; // a drag that can trade nothing shows no drag pointer
    }
    if (view_ != nullptr) {
        // Read at every click, so a pointer file put beside the program takes effect at once.
        try {
            view_->viewport()->setCursor(
                LoadPointerFile(programFolder_() + QStringLiteral("/drag.ico")));
        } catch (const Failure&) {
            // No usable drag pointer: keep the one shown.
        }
    }
    dragged_ = list_.Current();
}

void ListDrag::MouseRelease() {
    buttonDown_ = false;
    if (view_ != nullptr) {
        view_->viewport()->setCursor(Qt::ArrowCursor);
    }
}

void ListDrag::MouseMove(QPoint at) {
    if (onPointerMove_) {
        onPointerMove_();
    }
    if (!buttonDown_ || Held()) {
        return;
    }
    const JoinList::Entry hover = list_.EntryAt(at);
    const int from = list_.PositionOf(dragged_);
    const int to = list_.PositionOf(hover);
    if (from == 0 || to == 0) {
        return;
    }
    const QString draggedText = list_.TextAt(from);
    const QString hoverText = list_.TextAt(to);
    if (draggedText == hoverText) {
        return; // the same path twice (or the entry itself): nothing to trade
    }
    list_.SetText(from, hoverText);
    list_.SetText(to, draggedText);
    list_.Select(to);
    dragged_ = hover;
    ScrollAlong(to);
}

void ListDrag::ScrollAlong(int hoverPosition) {
    const int y = cursorScreenPos_().y();
    if (y < kScrollUpBelowY && hoverPosition > 1) {
        list_.ScrollIntoView(hoverPosition - 1);
    } else if (y > kScrollDownAboveY && hoverPosition < list_.Count()) {
        list_.ScrollIntoView(hoverPosition + 1);
    }
}

bool ListDrag::eventFilter(QObject* watched, QEvent* event) {
    // Only the viewport is watched; it is compared by address, so that events sent while the
    // view is being torn down never touch the view.
    if (watched != viewport_) {
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: // the second press of a double click
        MousePress();
        break;
    case QEvent::MouseButtonRelease:
        MouseRelease();
        break;
    case QEvent::MouseMove:
        MouseMove(static_cast<QMouseEvent*>(event)->position().toPoint());
        break;
    default:
        break;
    }
    return false;
}
