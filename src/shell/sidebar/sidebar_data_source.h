#pragma once

#include "store/outline_item.h"
#include "store/website.h"

#include <QAbstractItemModel>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace ltf {

class RootItem;
class SidebarOutlinewView;

// What the data source asks of the sidebar controller after a move.
class SidebarDataSourceDelegate {
public:
    virtual ~SidebarDataSourceDelegate() = default;
    // Rebuilds the tree from the store (from the top when node is null).
    virtual void refreshWebsites(OutlineItem* node) = 0;
    virtual void doDefaultExpansions() = 0;
};

// The sidebar's model over the tree of a RootItem: one column, each
// level's rows being a node's children in display order.  It also carries
// out drag and drop: the store moves the record and renumbers its
// siblings, then the tree is rebuilt (the view never moves rows itself).
class LTFSidebarDataSource : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit LTFSidebarDataSource(QObject* parent = nullptr);
    ~LTFSidebarDataSource() override;

    SidebarDataSourceDelegate* delegate = nullptr; // not owned
    SidebarOutlinewView* outlineView = nullptr;    // not owned
    RootItem* rootItem = nullptr;                  // not owned
    mutable std::shared_ptr<OutlineItem> draggItem; // the node of the latest drag (set by mimeData)

    // Sets the outline view up for sidebar drags.
    void registerForDragging();

    // Changes the tree inside one model reset; the previous build's nodes
    // may be freed by the change.
    void rebuild(const std::function<void()>& change);

    OutlineItem* itemForIndex(const QModelIndex& index) const;
    QModelIndex indexForItem(const OutlineItem* item) const;

    // Whether the dragged node may be dropped on or into the proposed node
    // (null: the top level, among the section rows).
    bool validateDrop(const OutlineItem* proposedItem) const;
    // Moves the dragged record into the target (a group node or the YOUR
    // WEBSITES section) at the child index (-1: onto the target).
    void acceptDrop(const OutlineItem* target, int childIndex);
    // Renumbers the children of parent (null: the top level) 2, 4, 6... in
    // their stored order, then gives the moved record 2 × index + 1.  When
    // the record came from another parent it is left out of the numbering,
    // so that it lands where it was dropped.
    void makeChild(const WebsitePtr& website, qint64 index, const WebsitePtr& parent, bool cameFromOtherParent = false);

    // The records directly below the record with parentID (0: the top
    // level), by sortOrder.
    static Websites fetchChildren(RecordContext& context, qint64 parentID);

    // QAbstractItemModel
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    // The view removes the dragged rows after a move; the rebuild does that.
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

private:
    // One level in display order, sorted once per build.
    const std::vector<std::shared_ptr<OutlineItem>>& sortedChildrenOf(const OutlineItem* node) const;
    int rowOf(const OutlineItem* item) const;

    mutable std::unordered_map<const OutlineItem*, std::vector<std::shared_ptr<OutlineItem>>> m_sorted;
    mutable std::unordered_map<const OutlineItem*, int> m_rows;
};

} // namespace ltf
