#pragma once

#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

namespace ltf {

class Website;

// One node of the sidebar tree: a website, a group or a section heading.
// Nodes are throw-away copies of the store, rebuilt at every reload.
class OutlineItem {
public:
    OutlineItem() = default;

    QString theID;
    QString title;
    bool isExpandable = false;
    bool isSelectable = false;
    qint64 sortOrder = 99999;
    OutlineItem* parent = nullptr;                     // points back; the parent owns this node
    std::vector<std::shared_ptr<OutlineItem>> children; // in the order they were added
    std::shared_ptr<Website> value;                    // the represented record; none for a section

    // The children in display order: by sortOrder, then by lower-cased title.
    std::vector<std::shared_ptr<OutlineItem>> sortedChildren() const;
    void addChild(const std::shared_ptr<OutlineItem>& child);

    // The node of the website with the guid within node's subtree (node included).
    static OutlineItem* itemWithGUID(const QString& guid, OutlineItem* node);
};

} // namespace ltf
