/*
 * Holds the database rows of a backup dialog as a list of dictionaries and shows them as a
 * two-column table: a tick box bound to the selected key, then the row's name. setRows and addRow
 * replace or extend the list and send the reset and insert notifications that views need. setData
 * writes a tick back into the row's dictionary. content, selectedNames and selectedRows read the
 * list back for the export or restore that follows.
 */
#include "recipes/database_rows_model.h"

#include "server/keys.h"

namespace ltf {

namespace {
// The keys are built once from the shared constants, so every row lookup uses the same strings as
// the code that fills the rows.
const QString kName = QString::fromLatin1(kBackupRowName);
const QString kSelected = QString::fromLatin1(kBackupRowSelected);

// A row is ticked only when its selected value converts to exactly 1; a missing key converts to 0,
// so such a row reads as unticked.
bool isTicked(const QVariantMap& row)
{
    return row.value(kSelected).toInt() == 1;
}
} // namespace

void DatabaseRowsModel::setRows(const QList<QVariantMap>& rows)
{
    // A full reset is used because the whole list is replaced; views drop their indexes and read
    // rowCount again.
    beginResetModel();
    m_rows = rows;
    endResetModel();
}

void DatabaseRowsModel::addRow(const QVariantMap& row)
{
    // The new row's index is the current size: with 3 rows, the insert announces row 3 before the
    // append makes the size 4.
    beginInsertRows(QModelIndex(), int(m_rows.size()), int(m_rows.size()));
    m_rows << row;
    endInsertRows();
}

QVariantList DatabaseRowsModel::content() const
{
    // Each row map becomes one QVariant, so the result keeps row order and every key, unticked
    // rows and the selected flag included.
    QVariantList list;
    for (const QVariantMap& row : m_rows)
        list << row;
    return list;
}

QStringList DatabaseRowsModel::selectedNames() const
{
    QStringList names;
    for (const QVariantMap& row : m_rows)
        if (isTicked(row))
            names << row.value(kName).toString();
    return names;
}

QList<QVariantMap> DatabaseRowsModel::selectedRows() const
{
    QList<QVariantMap> rows;
    for (const QVariantMap& row : m_rows)
        if (isTicked(row))
            rows << row;
    return rows;
}

int DatabaseRowsModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: only the invalid root index has children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int DatabaseRowsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant DatabaseRowsModel::data(const QModelIndex& index, int role) const
{
    // Rows past the end yield an empty QVariant instead of reaching at().
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const QVariantMap& row = m_rows.at(index.row());
    // Column 0 shows only a check state; column 1 shows only the name, as both display text and
    // tooltip.
    if (index.column() == 0 && role == Qt::CheckStateRole)
        return isTicked(row) ? Qt::Checked : Qt::Unchecked;
    if (index.column() == 1 && (role == Qt::DisplayRole || role == Qt::ToolTipRole))
        return row.value(kName);
    return {};
}

bool DatabaseRowsModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Only tick changes in column 0 are accepted, so names cannot be edited.
    if (!index.isValid() || index.column() != 0 || role != Qt::CheckStateRole)
        return false;
    // The tick is stored as 1 or 0, not as a check state, so isTicked and the rows passed on read
    // it the same way; a partially checked value stores 0.
    m_rows[index.row()].insert(kSelected, value.toInt() == Qt::Checked ? 1 : 0);
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags DatabaseRowsModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Every valid cell is enabled and selectable; only column 0 adds the user tick box, which is
    // what lets views call setData for it.
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == 0)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QVariant DatabaseRowsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // The tick column gets an empty title.
    return section == 0 ? QString() : QStringLiteral("Database");
}

} // namespace ltf
