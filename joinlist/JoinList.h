#pragma once

#include <QAbstractListModel>
#include <QPersistentModelIndex>
#include <QStringList>

class QPoint;
class QTreeView;

// The entries of the join list: one full path each, in join order.
class JoinListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void AddColumn(const QString& header);
    void Insert(int row, const QStringList& texts);
    void Remove(int row);
    void Clear();
    void SetText(int row, const QString& text);
    const QStringList& Texts() const { return texts_; }

private:
    QStringList texts_;
    QStringList headers_;
};

// The operations on the join list. Positions count from 1. An entry is a reference that
// follows its row while others are inserted or removed, and becomes none when its own row
// leaves the list.
class JoinList {
public:
    using Entry = QPersistentModelIndex;

    // Sets itself up as the model of `view`.
    explicit JoinList(QTreeView* view);

    void Append(const QString& path);
    void AppendAll(const QStringList& paths); // one batch, one relayout
    int Count() const;
    QString TextAt(int position) const;
    bool Contains(const QString& path) const;
    Entry Current() const;
    int PositionOf(const Entry& entry) const; // 0 for none
    void InsertAt(int position, const QString& path);
    void RemoveAt(int position);
    void Clear();
    void SetText(int position, const QString& text);
    void Select(int position);
    void ScrollIntoView(int position);
    Entry EntryAt(const QPoint& point) const; // in the list's viewport coordinates
    void Focus();

    void AddColumn(const QString& header);
    void SetColumnWidth(int column, int pixels); // column from 1

    QStringList Texts() const { return model_->Texts(); }
    JoinListModel* Model() const { return model_; }

private:
    QModelIndex IndexAt(int position) const; // throws Failure when out of range

    QTreeView* view_;
    JoinListModel* model_;
};
