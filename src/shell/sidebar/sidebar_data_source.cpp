/*
 * A one-column QAbstractItemModel over a RootItem tree. Each index carries its OutlineItem
 * pointer. Each level's children are sorted once per build and cached, together with each node's
 * row, until rebuild clears both inside a model reset. Drags go through mimeData, which stores the
 * dragged node in draggItem, then canDropMimeData and validateDrop, then acceptDrop. acceptDrop
 * reparents the record in one store save; that save's completion runs makeChild, which renumbers
 * the siblings in a second save. The second save's completion has the delegate rebuild the tree,
 * reloads the view and reapplies the default expansions.
 */
#include "shell/sidebar/sidebar_data_source.h"

#include "shell/keys.h"
#include "shell/sidebar/root_item.h"
#include "shell/sidebar/sidebar_outline_view.h"
#include "store/website_store.h"

#include <QMimeData>
#include <QPointer>

namespace ltf {

namespace {

// kGuid is the attribute matched against a node's theID to find its record; kSortOrder orders
// fetched children.
const QString kGuid = QStringLiteral("guid");
const QString kSortOrder = QStringLiteral("sortOrder");

WebsitePtr websiteWithID(RecordContext& context, qint64 id)
{
    // An id of 0 stands for "no record" and gives null without asking the context, so the save
    // blocks can capture plain object IDs and look them up again in the context they are given.
    return id ? Website::fromRecord(context.objectWithID(Website::entityName(), id)) : nullptr;
}

} // namespace

LTFSidebarDataSource::LTFSidebarDataSource(QObject* parent)
    : QAbstractItemModel(parent)
{
}

LTFSidebarDataSource::~LTFSidebarDataSource() = default;

void LTFSidebarDataSource::registerForDragging()
{
    if (!outlineView)
        return;
    outlineView->setDragEnabled(true);
    outlineView->setAcceptDrops(true);
    // Drops land on the viewport, not on the view itself, so the viewport must accept them as
    // well.
    outlineView->viewport()->setAcceptDrops(true);
    outlineView->setDropIndicatorShown(true);
    outlineView->setDragDropMode(QAbstractItemView::DragDrop);
    // A move is the default, so a plain drag moves the row.
    outlineView->setDefaultDropAction(Qt::MoveAction);
}

void LTFSidebarDataSource::rebuild(const std::function<void()>& change)
{
    beginResetModel();
    // The caches hold raw-pointer keys and shared ownership of the old nodes. Clearing them before
    // the change lets old nodes be freed, and keeps a new node allocated at a freed address from
    // hitting a stale row.
    m_sorted.clear();
    m_rows.clear();
    change();
    endResetModel();
}

Websites LTFSidebarDataSource::fetchChildren(RecordContext& context, qint64 parentID)
{
    FetchRequest request;
    request.entity = Website::entityName();
    // A top-level record has a NULL parent column, and "parent = NULL" never matches, so 0 needs
    // its own clause.
    if (parentID) {
        request.whereSQL = QStringLiteral("parent = ?");
        request.whereArguments = {parentID};
    } else {
        request.whereSQL = QStringLiteral("parent IS NULL");
    }
    request.predicate = [parentID](const Record& record) { return record.parentID() == parentID; };
    request.sortKey = kSortOrder;
    Websites websites;
    for (const RecordPtr& record : context.fetch(request)) {
        // Records that fromRecord rejects are skipped, so the result may be shorter than the
        // fetch.
        if (WebsitePtr website = Website::fromRecord(record))
            websites.push_back(std::move(website));
    }
    return websites;
}

// ---- the tree as rows

const std::vector<std::shared_ptr<OutlineItem>>& LTFSidebarDataSource::sortedChildrenOf(const OutlineItem* node) const
{
    // The returned reference points into an unordered_map, whose elements stay put when other
    // levels are inserted; it stays valid until rebuild clears the map.
    auto found = m_sorted.find(node);
    if (found != m_sorted.end())
        return found->second;
    std::vector<std::shared_ptr<OutlineItem>> sorted;
    // A null node means the top level, taken from rootItem; with no root an empty level is cached.
    if (node)
        sorted = node->sortedChildren();
    else if (rootItem)
        sorted = rootItem->sortedChildren();
    // Rows are recorded while sorting, so rowOf needs no search afterwards.
    for (size_t row = 0; row < sorted.size(); ++row)
        m_rows[sorted[row].get()] = static_cast<int>(row);
    return m_sorted.emplace(node, std::move(sorted)).first->second;
}

int LTFSidebarDataSource::rowOf(const OutlineItem* item) const
{
    auto found = m_rows.find(item);
    if (found == m_rows.end()) {
        // When the item's level has not been sorted yet, sorting its parent's level fills m_rows.
        // The item must be non-null here.
        sortedChildrenOf(item->parent);
        found = m_rows.find(item);
    }
    return found == m_rows.end() ? -1 : found->second;
}

OutlineItem* LTFSidebarDataSource::itemForIndex(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<OutlineItem*>(index.internalPointer()) : nullptr;
}

QModelIndex LTFSidebarDataSource::indexForItem(const OutlineItem* item) const
{
    if (!item)
        return QModelIndex();
    const int row = rowOf(item);
    return row < 0 ? QModelIndex() : createIndex(row, 0, const_cast<OutlineItem*>(item));
}

QModelIndex LTFSidebarDataSource::index(int row, int column, const QModelIndex& parent) const
{
    // Only column 0 exists; a parent in another column has no children.
    if (column != 0 || row < 0 || (parent.isValid() && parent.column() != 0))
        return QModelIndex();
    const auto& level = sortedChildrenOf(itemForIndex(parent));
    if (row >= static_cast<int>(level.size()))
        return QModelIndex();
    return createIndex(row, 0, level[static_cast<size_t>(row)].get());
}

QModelIndex LTFSidebarDataSource::parent(const QModelIndex& child) const
{
    const OutlineItem* item = itemForIndex(child);
    return item ? indexForItem(item->parent) : QModelIndex();
}

int LTFSidebarDataSource::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    if (const OutlineItem* item = itemForIndex(parent))
        return static_cast<int>(item->children.size());
    return rootItem ? static_cast<int>(rootItem->children.size()) : 0;
}

int LTFSidebarDataSource::columnCount(const QModelIndex&) const
{
    return 1;
}

bool LTFSidebarDataSource::hasChildren(const QModelIndex& parent) const
{
    // An expandable node reports children even when it has none, so the view still offers it as a
    // group.
    if (const OutlineItem* item = itemForIndex(parent))
        return item->isExpandable;
    return rowCount(parent) > 0;
}

QVariant LTFSidebarDataSource::data(const QModelIndex& index, int role) const
{
    const OutlineItem* item = itemForIndex(index);
    if (!item || (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    // Section rows have no record and show their title.
    if (!item->value)
        return item->title;
    return item->value->isGroupValue() ? item->value->primitiveDomainName() : item->value->domainName();
}

Qt::ItemFlags LTFSidebarDataSource::flags(const QModelIndex& index) const
{
    // Every row takes drops, so that validateDrop alone decides.
    const OutlineItem* item = itemForIndex(index);
    // The blank area below the rows also takes drops, but validateDrop refuses a null target, so
    // such drops fail.
    if (!item)
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsDropEnabled;
    // Section rows are not selectable, so they can never be dragged.
    if (item->isSelectable)
        flags |= Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    // Only groups are editable, matching the in-place rename of groups.
    if (item->value && item->value->isGroupValue())
        flags |= Qt::ItemIsEditable;
    return flags;
}

// ---- drag and drop

QStringList LTFSidebarDataSource::mimeTypes() const
{
    return {QString::fromLatin1(kOutlineNodeDragType)};
}

QMimeData* LTFSidebarDataSource::mimeData(const QModelIndexList& indexes) const
{
    if (indexes.isEmpty())
        return nullptr;
    // Only the first dragged node moves; the drag carries no data.
    const QModelIndex first = indexes.first();
    const auto& level = sortedChildrenOf(itemForIndex(first.parent()));
    if (first.row() < 0 || first.row() >= static_cast<int>(level.size()))
        return nullptr;
    // The shared_ptr keeps the dragged node alive across the drag. draggItem is mutable so this
    // const override can set it.
    draggItem = level[static_cast<size_t>(first.row())];
    auto* data = new QMimeData;
    // The payload is empty: the format alone marks a sidebar drag, and the node itself is held in
    // draggItem.
    data->setData(QString::fromLatin1(kOutlineNodeDragType), QByteArray());
    return data;
}

bool LTFSidebarDataSource::validateDrop(const OutlineItem* proposedItem) const
{
    if (!proposedItem || !draggItem || !rootItem)
        return false;
    // The LAN and remote sections never take drops.
    if (proposedItem->theID == rootItem->LANWebsitesItem()->theID
        || proposedItem->theID == rootItem->remoteWebsitesItem()->theID)
        return false;
    // Website rows are not expandable, so a drop lands only on groups or sections.
    if (proposedItem->theID == draggItem->theID || !proposedItem->isExpandable)
        return false;
    // A group cannot go into itself or into a group inside it.
    for (const OutlineItem* node = proposedItem; node; node = node->parent) {
        // For example, dragging group A onto C, where C is in B and B is in A, walks C, B, A,
        // reaches A and refuses.
        if (node->theID == draggItem->theID)
            return false;
    }
    return true;
}

bool LTFSidebarDataSource::canDropMimeData(const QMimeData* data, Qt::DropAction action, int, int,
                                           const QModelIndex& parent) const
{
    if (!data || !data->hasFormat(QString::fromLatin1(kOutlineNodeDragType)))
        return false;
    if (action != Qt::MoveAction)
        return false;
    // The row argument plays no part in the check; only the node dropped on or into matters.
    return validateDrop(itemForIndex(parent));
}

bool LTFSidebarDataSource::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                        const QModelIndex& parent)
{
    // The view does not ask canDropMimeData before a drop.
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    // The save runs asynchronously, so the tree changes only after its completion, not on return.
    acceptDrop(itemForIndex(parent), row);
    return true;
}

Qt::DropActions LTFSidebarDataSource::supportedDropActions() const
{
    return Qt::MoveAction;
}

Qt::DropActions LTFSidebarDataSource::supportedDragActions() const
{
    return Qt::MoveAction;
}

bool LTFSidebarDataSource::removeRows(int, int, const QModelIndex&)
{
    return false;
}

void LTFSidebarDataSource::acceptDrop(const OutlineItem* target, int childIndex)
{
    RecordStore* store = WebsiteStore::shared();
    if (!store || !target || !draggItem)
        return;
    RecordContext& main = store->mainContext();
    const WebsitePtr moved = Website::findFirstByAttribute(main, kGuid, draggItem->theID);
    const WebsitePtr group = Website::findFirstByAttribute(main, kGuid, target->theID);
    const qint64 movedID = moved ? moved->objectID() : 0;
    const qint64 groupID = group ? group->objectID() : 0;
    // A target with no record, such as the YOUR WEBSITES section, gives groupID 0. For example, a
    // record under group 7 dropped into group 9 gives true; a reorder inside group 9 gives false.
    const bool cameFromOtherParent = moved && moved->parentID() != groupID;

    store->saveWithBlock(
        [movedID, groupID](RecordContext& context) {
            const WebsitePtr record = websiteWithID(context, movedID);
            if (!record)
                return;
            if (groupID) {
                // The record is removed from the old parent's children before being added to the
                // new parent's, so it sits under only one parent.
                if (const RecordPtr oldParent = record->parent())
                    oldParent->removeChildrenObject(record);
                if (const WebsitePtr newParent = websiteWithID(context, groupID))
                    newParent->addChildrenObject(record);
            } else {
                record->setParent(nullptr);
            }
        },
        [self = QPointer<LTFSidebarDataSource>(this), movedID, groupID, childIndex, cameFromOtherParent](bool) {
            if (!self)
                return;
            RecordContext& main = WebsiteStore::mainContext();
            // For a childIndex of -1 (dropped onto the target), makeChild gives the record 2 × -1
            // + 1 = -1, which sorts before every sibling, since siblings start at 2.
            self->makeChild(websiteWithID(main, movedID), childIndex, websiteWithID(main, groupID), cameFromOtherParent);
        });
}

void LTFSidebarDataSource::makeChild(const WebsitePtr& website, qint64 index, const WebsitePtr& parent,
                                     bool cameFromOtherParent)
{
    RecordStore* store = WebsiteStore::shared();
    if (!store)
        return;
    const qint64 movedID = website ? website->objectID() : 0;
    const qint64 parentID = parent ? parent->objectID() : 0;
    store->saveWithBlock(
        [movedID, parentID, index, cameFromOtherParent](RecordContext& context) {
            const WebsitePtr moved = websiteWithID(context, movedID);
            qint64 k = 0;
            // Without cameFromOtherParent, the moved record keeps its slot in the numbering, which
            // matches the view's rows that still show it. For example, with siblings A, M, B, C
            // and M dropped between B and C (row 3): A=2, M=4, B=6, C=8, then M=7, giving A, B, M,
            // C. Skipping M there would put it after C.
            for (const WebsitePtr& sibling : fetchChildren(context, parentID)) {
                if (cameFromOtherParent && sibling->objectID() == movedID)
                    continue;
                // Siblings take even numbers only, so the odd number 2 × index + 1 always falls
                // between sibling index-1 and sibling index.
                sibling->setSortOrderValue(2 * k + 2);
                ++k;
            }
            if (moved)
                moved->setSortOrderValue(2 * index + 1);
        },
        [self = QPointer<LTFSidebarDataSource>(this)](bool) {
            if (!self)
                return;
            // The tree is rebuilt before reloadData looks rows up by ID, so the restored selection
            // refers to the new nodes.
            if (self->delegate)
                self->delegate->refreshWebsites(nullptr);
            if (self->outlineView)
                self->outlineView->reloadData();
            if (self->delegate)
                self->delegate->doDefaultExpansions();
        });
}

} // namespace ltf
