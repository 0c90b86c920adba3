/*
 * Keeps one text per row in a flat Qt model and puts a 1-based facade over it for a QTreeView. The
 * model has rows only at the root; its columns follow the headers, but only column 0 carries text.
 * JoinList turns positions into rows through IndexAt, which throws Failure outside 1..Count. It
 * reads the current entry from the view's selection model. Entries are persistent indexes, so the
 * model's begin/end notifications keep them following their rows.
 */
#include "joinlist/JoinList.h"

#include "common/Failure.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTreeView>

int JoinListModel::rowCount(const QModelIndex& parent) const {
    // No index has children, which keeps the model a flat list.
    return parent.isValid() ? 0 : static_cast<int>(texts_.size());
}

int JoinListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

QVariant JoinListModel::data(const QModelIndex& index, int role) const {
    // Other columns exist only for their headers and widths, so they show nothing.
    if (!index.isValid() || index.row() >= texts_.size() || index.column() != 0) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return texts_.at(index.row());
    }
    return {};
}

QVariant JoinListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < headers_.size()) {
        return headers_.at(section);
    }
    return {};
}

Qt::ItemFlags JoinListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        // The invalid index stands for the list itself: drops land on it, never on a row.
        return Qt::ItemIsDropEnabled;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void JoinListModel::AddColumn(const QString& header) {
    const int column = static_cast<int>(headers_.size());
    beginInsertColumns(QModelIndex(), column, column);
    headers_.append(header);
    endInsertColumns();
}

void JoinListModel::Insert(int row, const QStringList& texts) {
    if (texts.isEmpty()) {
        return;
    }
    // Announcing the inserted range moves persistent indexes below it. Inserting two texts at row
    // 1 of three makes the old row 1 row 3.
    beginInsertRows(QModelIndex(), row, row + static_cast<int>(texts.size()) - 1);
    if (row == texts_.size()) {
        texts_.append(texts);
    } else {
        for (qsizetype i = 0; i < texts.size(); ++i) {
            texts_.insert(row + i, texts.at(i));
        }
    }
    endInsertRows();
}

void JoinListModel::Remove(int row) {
    // A persistent index on the removed row becomes invalid, and those below it move up by one.
    beginRemoveRows(QModelIndex(), row, row);
    texts_.removeAt(row);
    endRemoveRows();
}

void JoinListModel::Clear() {
    // An empty list skips the reset, which would otherwise drop the view's selection and every
    // persistent index for nothing.
    if (texts_.isEmpty()) {
        return;
    }
    beginResetModel();
    texts_.clear();
    endResetModel();
}

void JoinListModel::SetText(int row, const QString& text) {
    texts_[row] = text;
    const QModelIndex changed = index(row, 0);
    // Only column 0 is announced because it alone has text.
    emit dataChanged(changed, changed, {Qt::DisplayRole});
}

// The model is parented to the view, so the view deletes it.
JoinList::JoinList(QTreeView* view) : view_(view), model_(new JoinListModel(view)) {
    view_->setModel(model_);
}

void JoinList::Append(const QString& path) {
    model_->Insert(Count(), {path});
}

void JoinList::AppendAll(const QStringList& paths) {
    model_->Insert(Count(), paths);
}

int JoinList::Count() const {
    return model_->rowCount();
}

QString JoinList::TextAt(int position) const {
    return model_->Texts().at(IndexAt(position).row());
}

bool JoinList::Contains(const QString& path) const {
    // The comparison is exact, letter case included.
    return model_->Texts().contains(path, Qt::CaseSensitive);
}

JoinList::Entry JoinList::Current() const {
    const QItemSelectionModel* selection = view_->selectionModel();
    const QModelIndex current = selection->currentIndex();
    // A current index that is not selected counts as no entry.
    if (!current.isValid() || !selection->isSelected(current)) {
        return {};
    }
    // Column 0 is used so that a click in any column names the same entry as its row.
    return Entry(current.siblingAtColumn(0));
}

int JoinList::PositionOf(const Entry& entry) const {
    // An invalid entry, or one from another model, gives 0. Otherwise row 2 gives position 3.
    if (!entry.isValid() || entry.model() != model_) {
        return 0;
    }
    return entry.row() + 1;
}

void JoinList::InsertAt(int position, const QString& path) {
    // Unlike IndexAt, this accepts Count()+1, which appends.
    if (position < 1 || position > Count() + 1) {
        throw Failure(QStringLiteral("Index out of bounds"));
    }
    model_->Insert(position - 1, {path});
}

void JoinList::RemoveAt(int position) {
    model_->Remove(IndexAt(position).row());
}

void JoinList::Clear() {
    model_->Clear();
}

void JoinList::SetText(int position, const QString& text) {
    model_->SetText(IndexAt(position).row(), text);
}

void JoinList::Select(int position) {
    // ClearAndSelect with Rows selects the whole row and makes it current, so Current returns it
    // afterwards.
    view_->selectionModel()->setCurrentIndex(
        IndexAt(position), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void JoinList::ScrollIntoView(int position) {
    view_->scrollTo(IndexAt(position));
}

JoinList::Entry JoinList::EntryAt(const QPoint& point) const {
    const QModelIndex index = view_->indexAt(point);
    return index.isValid() ? Entry(index.siblingAtColumn(0)) : Entry();
}

void JoinList::Focus() {
    view_->setFocus(Qt::OtherFocusReason);
}

void JoinList::AddColumn(const QString& header) {
    model_->AddColumn(header);
}

void JoinList::SetColumnWidth(int column, int pixels) {
    if (column < 1 || column > model_->columnCount()) {
        throw Failure(QStringLiteral("Index out of bounds"));
    }
    // resizeSection counts from 0, so column 1 is section 0.
    view_->header()->resizeSection(column - 1, pixels);
}

QModelIndex JoinList::IndexAt(int position) const {
    if (position < 1 || position > Count()) {
        throw Failure(QStringLiteral("Index out of bounds"));
    }
    // Position 1 maps to row 0.
    return model_->index(position - 1, 0);
}
