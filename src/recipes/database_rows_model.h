#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>
#include <QVariantMap>

namespace ltf {

// The database rows of the export and restore sheets: each row is a
// dictionary with "name", "selected" (1 ticked, 0 not) and, in the restore
// sheet, "uuid".  Column 0 is the tick box, column 1 the name.
class DatabaseRowsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    const QList<QVariantMap>& rows() const { return m_rows; }
    void setRows(const QList<QVariantMap>& rows);
    void addRow(const QVariantMap& row);
    QVariantList content() const;
    // The names of the ticked rows, in row order.
    QStringList selectedNames() const;
    QList<QVariantMap> selectedRows() const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<QVariantMap> m_rows;
};

} // namespace ltf
