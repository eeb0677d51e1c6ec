/*
 * Holds the sidebar's three fixed section nodes and orders the root's children. Each accessor
 * creates its section on first call and returns a raw pointer into a shared_ptr member.
 * addSections forces all three into existence and pushes those same pointers into children, so
 * accessors and children share one node each.
 */
#include "shell/sidebar/root_item.h"

#include "shell/keys.h"

#include <algorithm>

namespace ltf {

std::vector<std::shared_ptr<OutlineItem>> RootItem::sortedChildren() const
{
    std::vector<std::shared_ptr<OutlineItem>> sorted = children;
    // Sorts a copy, leaving children as it is; stable_sort keeps insertion order among equal
    // sortOrder values.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a->sortOrder < b->sortOrder; });
    return sorted;
}

std::shared_ptr<OutlineItem> RootItem::makeSection(const char* title, qint64 sortOrder)
{
    auto item = std::make_shared<OutlineItem>();
    // The title also serves as the item's id.
    item->theID = QString::fromLatin1(title);
    item->title = item->theID;
    item->isExpandable = true;
    item->isSelectable = false;
    item->sortOrder = sortOrder;
    return item;
}

OutlineItem* RootItem::websitesItem()
{
    if (!m_websitesItem)
        m_websitesItem = makeSection(kSectionYourWebsites, 0);
    return m_websitesItem.get();
}

OutlineItem* RootItem::LANWebsitesItem()
{
    if (!m_LANWebsitesItem)
        m_LANWebsitesItem = makeSection(kSectionLANWebsites, 1);
    return m_LANWebsitesItem.get();
}

OutlineItem* RootItem::remoteWebsitesItem()
{
    if (!m_remoteWebsitesItem)
        m_remoteWebsitesItem = makeSection(kSectionRemoteWebsites, 2);
    return m_remoteWebsitesItem.get();
}

void RootItem::addSections()
{
    // These calls make sure no member is null before it is pushed. Calling addSections twice would
    // append duplicate sections.
    websitesItem();
    LANWebsitesItem();
    remoteWebsitesItem();
    children.push_back(m_websitesItem);
    children.push_back(m_LANWebsitesItem);
    children.push_back(m_remoteWebsitesItem);
}

} // namespace ltf
