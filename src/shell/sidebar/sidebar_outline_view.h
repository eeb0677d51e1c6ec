#pragma once

#include "store/outline_item.h"

#include <QTreeView>

#include <functional>
#include <vector>

class QMenu;

namespace ltf {

class LTFSidebarDataSource;
class OutlineCellDelegate;

// The sidebar's tree: one column, single selection, section rows without
// branch, context menus, a reload that keeps the selected record (or the
// selected position) and the expanded rows, the recording of each group's
// expansion, and the inline rename of the selected group.
class SidebarOutlinewView : public QTreeView {
    Q_OBJECT
public:
    explicit SidebarOutlinewView(QWidget* parent = nullptr);

    QMenu* mnuForWebsite = nullptr; // not owned
    QMenu* mnuForGroup = nullptr;   // not owned
    QMenu* mnuForBlank = nullptr;   // not owned

    void setDataSource(LTFSidebarDataSource* dataSource);
    LTFSidebarDataSource* dataSource() const { return m_dataSource; }
    OutlineCellDelegate* cellDelegate() const { return m_cellDelegate; }

    // Rows as shown, from the top (rows inside collapsed nodes have none).
    int numberOfRows() const;
    OutlineItem* itemAtRow(int row) const;
    int rowForItem(const OutlineItem* item) const; // -1: no row
    int rowAt(const QPoint& viewportPosition) const;
    int selectedRow() const;                       // -1: none
    OutlineItem* selectedItem() const;
    void selectRow(int row, bool scroll = true);  // replaces the selection
    void deselectAll();

    // Asks for every row again and restores the selection: the record
    // selected before when it still has a row, else the same position.
    void reloadData();
    // Whether the last reloadData found a section row at the position it
    // restored (and so selected nothing).
    bool restoredOntoSectionRow() const { return m_restoredOntoSectionRow; }
    bool isReloading() const { return m_reloading; }
    // Asks for the item's row again.
    void reloadItem(const OutlineItem* item);

    void expandItem(const OutlineItem* item, bool expandChildren = false);
    void collapseItem(const OutlineItem* item, bool collapseChildren = false);
    bool isItemExpanded(const OutlineItem* item) const;

    // Starts editing the selected group's name.
    void renameSelectedRow();

signals:
    // reloadData has put the selection back.
    void selectionRestored();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    // A click on a section row leaves the selection as it is.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index, const QEvent* event = nullptr) const override;

private:
    void rememberState();
    void restoreExpansions();
    void recordExpansion(const QModelIndex& index, bool expanded);
    void collectRows(const QModelIndex& parent, std::vector<QModelIndex>& rows) const;
    // Every index below parent, expanded or not, depth first.
    void forEachIndex(const QModelIndex& parent, const std::function<void(const QModelIndex&)>& visit) const;
    std::vector<QModelIndex> rows() const;

    LTFSidebarDataSource* m_dataSource = nullptr;
    OutlineCellDelegate* m_cellDelegate = nullptr;
    // What a rebuild keeps: taken before the model resets.
    bool m_remembered = false;
    QString m_selectedID;
    int m_selectedRow = -1;
    std::vector<QString> m_expandedIDs;
    bool m_restoringExpansions = false;
    bool m_reloading = false;
    bool m_restoredOntoSectionRow = false;
};

} // namespace ltf
