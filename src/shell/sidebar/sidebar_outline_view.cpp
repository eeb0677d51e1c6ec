/*
 * A QTreeView that paints its rows through an OutlineCellDelegate and numbers the visible rows as
 * one flat list, found by walking the expanded part of the model each time. Before a model reset
 * it remembers the selected node's ID and row and the IDs of every expanded node. After the reset
 * it re-expands those nodes, and reloadData restores the selection: by ID first, then by the old
 * row. Expansion changes made by the user or through expandItem and collapseItem are written into
 * each group's record, except while expansions are being restored. It also pops up a context menu
 * that depends on the kind of row, and starts the in-place rename of a group.
 */
#include "shell/sidebar/sidebar_outline_view.h"

#include "shell/sidebar/sidebar_cells.h"
#include "shell/sidebar/sidebar_data_source.h"
#include "store/website.h"

#include <QContextMenuEvent>
#include <QMenu>

#include <QSet>

namespace ltf {

SidebarOutlinewView::SidebarOutlinewView(QWidget* parent)
    : QTreeView(parent)
    , m_cellDelegate(new OutlineCellDelegate(this))
{
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Editing starts only through renameSelectedRow, because edit(index) opens an editor whatever
    // the triggers are.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setExpandsOnDoubleClick(false);
    // Section rows are the top level: no branch, no click area.
    setRootIsDecorated(false);
    // Uniform heights let the view size every row from one row.
    setUniformRowHeights(true);
    setItemDelegate(m_cellDelegate);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    // Both signals go through recordExpansion, which ignores them while expansions are being
    // restored.
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) { recordExpansion(index, true); });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) { recordExpansion(index, false); });
}

void SidebarOutlinewView::setDataSource(LTFSidebarDataSource* dataSource)
{
    m_dataSource = dataSource;
    setModel(dataSource);
    // Cells and remembered state belong to one build of the tree.
    connect(dataSource, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        // State is read here, while the old nodes still exist, so that it can be matched by ID
        // against the new tree.
        rememberState();
        m_cellDelegate->forgetAllCells();
    });
    connect(dataSource, &QAbstractItemModel::modelReset, this, [this] {
        m_cellDelegate->forgetAllCells();
        // Expansions come back right after the reset; the selection waits for reloadData, which
        // runs on the expanded tree.
        restoreExpansions();
    });
}

// ---- rows

void SidebarOutlinewView::collectRows(const QModelIndex& parent, std::vector<QModelIndex>& rows) const
{
    const int count = model()->rowCount(parent);
    // Depth-first, parents before children, skipping the insides of collapsed nodes, so the list
    // order is the on-screen order. Each call walks the whole visible tree.
    for (int row = 0; row < count; ++row) {
        const QModelIndex index = model()->index(row, 0, parent);
        rows.push_back(index);
        if (isExpanded(index))
            collectRows(index, rows);
    }
}

std::vector<QModelIndex> SidebarOutlinewView::rows() const
{
    std::vector<QModelIndex> rows;
    if (model())
        collectRows(QModelIndex(), rows);
    return rows;
}

int SidebarOutlinewView::numberOfRows() const
{
    return static_cast<int>(rows().size());
}

OutlineItem* SidebarOutlinewView::itemAtRow(int row) const
{
    const auto all = rows();
    if (row < 0 || row >= static_cast<int>(all.size()) || !m_dataSource)
        return nullptr;
    // Flat row numbers count section rows too.
    return m_dataSource->itemForIndex(all[static_cast<size_t>(row)]);
}

int SidebarOutlinewView::rowForItem(const OutlineItem* item) const
{
    if (!item || !m_dataSource)
        return -1;
    // A node inside a collapsed node has no row.
    for (const OutlineItem* above = item->parent; above; above = above->parent) {
        if (!isExpanded(m_dataSource->indexForItem(above)))
            return -1;
    }
    const QModelIndex wanted = m_dataSource->indexForItem(item);
    const auto all = rows();
    for (size_t row = 0; row < all.size(); ++row) {
        if (all[row] == wanted)
            return static_cast<int>(row);
    }
    return -1;
}

int SidebarOutlinewView::rowAt(const QPoint& viewportPosition) const
{
    const QModelIndex index = indexAt(viewportPosition);
    return index.isValid() ? rowForItem(m_dataSource->itemForIndex(index)) : -1;
}

int SidebarOutlinewView::selectedRow() const
{
    if (!selectionModel() || !m_dataSource)
        return -1;
    const QModelIndexList selected = selectionModel()->selectedRows();
    // Single selection mode means at most one selected row; only the first one is used.
    return selected.isEmpty() ? -1 : rowForItem(m_dataSource->itemForIndex(selected.first()));
}

OutlineItem* SidebarOutlinewView::selectedItem() const
{
    if (!selectionModel() || !m_dataSource)
        return nullptr;
    const QModelIndexList selected = selectionModel()->selectedRows();
    return selected.isEmpty() ? nullptr : m_dataSource->itemForIndex(selected.first());
}

void SidebarOutlinewView::selectRow(int row, bool scroll)
{
    const auto all = rows();
    // Any row out of range, -1 included, clears the selection instead. The row is selected without
    // checking whether it is selectable.
    if (row < 0 || row >= static_cast<int>(all.size())) {
        deselectAll();
        return;
    }
    const QModelIndex index = all[static_cast<size_t>(row)];
    // The current index and the selection move together, so keyboard navigation continues from
    // this row.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (scroll)
        scrollTo(index);
}

void SidebarOutlinewView::deselectAll()
{
    if (selectionModel())
        selectionModel()->clearSelection();
}

// ---- reloading

void SidebarOutlinewView::rememberState()
{
    // The flag stops the next reloadData from remembering again, which after a reset would
    // overwrite this state with state taken from the new tree.
    m_remembered = true;
    const OutlineItem* selected = selectedItem();
    m_selectedID = selected ? selected->theID : QString();
    // The ID finds the same node at a new row; the row is the fallback when that node is gone.
    m_selectedRow = selectedRow();
    m_expandedIDs.clear();
    // Every expanded node, also those inside collapsed ones.
    forEachIndex(QModelIndex(), [this](const QModelIndex& index) {
        // QTreeView keeps the expanded state of hidden nodes, so nested expansions come back as
        // well.
        if (isExpanded(index))
            m_expandedIDs.push_back(m_dataSource->itemForIndex(index)->theID);
    });
}

void SidebarOutlinewView::restoreExpansions()
{
    if (m_expandedIDs.empty())
        return;
    const QSet<QString> wanted(m_expandedIDs.begin(), m_expandedIDs.end());
    // The flag keeps expand() from writing to records while the old state is being put back.
    m_restoringExpansions = true;
    forEachIndex(QModelIndex(), [&](const QModelIndex& index) {
        const OutlineItem* item = m_dataSource->itemForIndex(index);
        if (item->isExpandable && wanted.contains(item->theID))
            expand(index);
    });
    m_restoringExpansions = false;
}

void SidebarOutlinewView::forEachIndex(const QModelIndex& parent, const std::function<void(const QModelIndex&)>& visit) const
{
    // Visits every node whether expanded or not, parents first; a model must already be set.
    const int count = model()->rowCount(parent);
    for (int row = 0; row < count; ++row) {
        const QModelIndex index = model()->index(row, 0, parent);
        visit(index);
        forEachIndex(index, visit);
    }
}

void SidebarOutlinewView::reloadData()
{
    // A reload with no reset before it captures the state now.
    if (!m_remembered)
        rememberState();
    m_remembered = false;
    m_cellDelegate->forgetAllCells();

    m_reloading = true;
    m_restoredOntoSectionRow = false;
    int row = -1;
    if (!m_selectedID.isEmpty()) {
        const auto all = rows();
        // Only visible rows are searched, so a node inside a collapsed group is not found by its
        // ID.
        for (size_t i = 0; i < all.size() && row < 0; ++i) {
            if (m_dataSource->itemForIndex(all[i])->theID == m_selectedID)
                row = static_cast<int>(i);
        }
    }
    if (row < 0 && m_selectedRow >= 0) {
        const OutlineItem* item = itemAtRow(m_selectedRow);
        // When the old row now holds a section row, nothing is selected, and
        // m_restoredOntoSectionRow records that case.
        if (item && item->isSelectable)
            row = m_selectedRow;
        else if (item)
            m_restoredOntoSectionRow = true;
    }
    if (row >= 0)
        selectRow(row, false);
    else
        deselectAll();
    // m_reloading is true only while the selection is being set above.
    m_reloading = false;
    viewport()->update();
    // Emitted even when nothing ended up selected.
    emit selectionRestored();
}

void SidebarOutlinewView::reloadItem(const OutlineItem* item)
{
    if (!item || !m_dataSource)
        return;
    // Only this row's cell is dropped; its next paint has the factory make a new cell from the
    // current record.
    m_cellDelegate->forgetCell(item);
    const QModelIndex index = m_dataSource->indexForItem(item);
    if (index.isValid())
        update(index);
}

// ---- expansion

void SidebarOutlinewView::expandItem(const OutlineItem* item, bool expandChildren)
{
    if (!m_dataSource)
        return;
    const QModelIndex index = m_dataSource->indexForItem(item);
    if (!index.isValid())
        return;
    if (expandChildren)
        expandRecursively(index);
    else
        expand(index);
    // Called directly because expand() emits no signal for a node that is already expanded;
    // recordExpansion writes only when the stored value differs.
    recordExpansion(index, true);
}

void SidebarOutlinewView::collapseItem(const OutlineItem* item, bool collapseChildren)
{
    if (!m_dataSource)
        return;
    const QModelIndex index = m_dataSource->indexForItem(item);
    if (!index.isValid())
        return;
    collapse(index);
    if (collapseChildren)
        forEachIndex(index, [this](const QModelIndex& child) { collapse(child); });
    recordExpansion(index, false);
}

bool SidebarOutlinewView::isItemExpanded(const OutlineItem* item) const
{
    return m_dataSource && isExpanded(m_dataSource->indexForItem(item));
}

void SidebarOutlinewView::recordExpansion(const QModelIndex& index, bool expanded)
{
    if (m_restoringExpansions || !m_dataSource)
        return;
    const OutlineItem* item = m_dataSource->itemForIndex(index);
    // Each group's state is remembered per record; sections are not.
    if (item && item->value && item->value->newIsExpanded() != expanded)
        item->value->setNewIsExpanded(expanded);
}

QItemSelectionModel::SelectionFlags SidebarOutlinewView::selectionCommand(const QModelIndex& index, const QEvent* event) const
{
    // Clicks on section rows neither select them nor clear the current selection.
    if (index.isValid() && !(index.flags() & Qt::ItemIsSelectable))
        return QItemSelectionModel::NoUpdate;
    return QTreeView::selectionCommand(index, event);
}

// ---- context menus and renaming

void SidebarOutlinewView::contextMenuEvent(QContextMenuEvent* event)
{
    QPoint position = event->pos();
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // The Menu key acts on the selected row.
        const QModelIndexList selected = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
        // With no selection, (-1,-1) lies outside the viewport, which leads to the blank-area menu
        // at the view's centre.
        position = selected.isEmpty() ? QPoint(-1, -1) : visualRect(selected.first()).center();
    }
    const QPoint global = viewport()->mapToGlobal(position);
    const QModelIndex index = viewport()->rect().contains(position) ? indexAt(position) : QModelIndex();
    event->accept();
    if (!index.isValid()) {
        if (mnuForBlank)
            mnuForBlank->popup(event->reason() == QContextMenuEvent::Keyboard ? mapToGlobal(rect().center()) : global);
        return;
    }
    const OutlineItem* item = m_dataSource->itemForIndex(index);
    if (!item)
        return;
    if (item->isSelectable)
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (!item->value)
        return; // a section row has no menu
    // A null menu pointer shows nothing.
    if (QMenu* menu = item->value->isGroupValue() ? mnuForGroup : mnuForWebsite)
        menu->popup(global);
}

void SidebarOutlinewView::renameSelectedRow()
{
    const QModelIndexList selected = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    if (selected.isEmpty())
        return;
    const OutlineItem* item = m_dataSource->itemForIndex(selected.first());
    // Only a group is renamed in place.
    if (!item || !item->value || !item->value->isGroupValue())
        return;
    setFocus(Qt::OtherFocusReason);
    // The view takes focus first, and then the editor opens on the selected group's row.
    edit(selected.first());
}

} // namespace ltf
