#pragma once

#include "store/outline_item.h"

#include <memory>
#include <vector>

namespace ltf {

// The invisible top of the sidebar tree: its three section nodes.
// Only YOUR WEBSITES ever receives record nodes; the LAN and REMOTE
// sections stay empty rows.
class RootItem {
public:
    RootItem() = default;

    std::vector<std::shared_ptr<OutlineItem>> children;

    // The children in display order (by sortOrder alone).
    std::vector<std::shared_ptr<OutlineItem>> sortedChildren() const;

    // The section nodes, made on first access.
    OutlineItem* websitesItem();
    OutlineItem* LANWebsitesItem();
    OutlineItem* remoteWebsitesItem();

    // Appends the three sections, in order; called once by the sidebar.
    void addSections();

private:
    static std::shared_ptr<OutlineItem> makeSection(const char* title, qint64 sortOrder);

    std::shared_ptr<OutlineItem> m_websitesItem;
    std::shared_ptr<OutlineItem> m_LANWebsitesItem;
    std::shared_ptr<OutlineItem> m_remoteWebsitesItem;
};

} // namespace ltf
