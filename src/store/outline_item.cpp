/*
 * Builds and searches the sidebar tree. addChild links a node under its parent, sortedChildren
 * returns the children in display order, and itemWithGUID searches a subtree depth-first for the
 * node that holds a given website.
 */
#include "store/outline_item.h"

#include "store/website.h"

#include <algorithm>

namespace ltf {

std::vector<std::shared_ptr<OutlineItem>> OutlineItem::sortedChildren() const
{
    // Sorting a copy leaves the stored children in insertion order.
    std::vector<std::shared_ptr<OutlineItem>> sorted = children;
    // stable_sort keeps insertion order among children whose sortOrder and lower-cased title are
    // both equal.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        if (a->sortOrder != b->sortOrder)
            return a->sortOrder < b->sortOrder;
        // Locale-independent lower-casing, plain code-unit comparison.
        return a->title.toLower().compare(b->title.toLower()) < 0;
    });
    return sorted;
}

void OutlineItem::addChild(const std::shared_ptr<OutlineItem>& child)
{
    child->parent = this;
    children.push_back(child);
}

OutlineItem* OutlineItem::itemWithGUID(const QString& guid, OutlineItem* node)
{
    if (!node)
        return nullptr;
    if (node->value && node->value->guid() == guid)
        return node;
    for (const auto& child : node->children) {
        if (!child->value)
            continue; // not a record: its subtree is skipped
        if (OutlineItem* found = itemWithGUID(guid, child.get()))
            return found;
    }
    return nullptr;
}

} // namespace ltf
