/*
 * Checks the outline's structure. RootItem must make its three section rows once and sort them by
 * sortOrder. The sidebar's data source must list each level in display order, with indexes that
 * lead back to their items. The first test uses a bare RootItem; the second uses the sidebar
 * fixture, with records made before showSidebar().
 */
#include "sidebar_fixture.h"

#include "shell/sidebar/root_item.h"

using namespace ltf;
using ltf::test::SidebarTest;

TEST(RootItemTest, SectionsAreMadeOnceAndShownInOrder)
{
    RootItem root;
    EXPECT_TRUE(root.children.empty());
    OutlineItem* websites = root.websitesItem();
    // A second call returns the same pointer, so the websites section is made only once.
    EXPECT_EQ(root.websitesItem(), websites);
    root.addSections();
    ASSERT_EQ(root.children.size(), 3u);
    // addSections() keeps the existing websites item as the first child instead of adding another,
    // giving exactly three children.
    EXPECT_EQ(root.children.front().get(), websites);

    // Shown by sortOrder alone, whatever the order they were added in.
    std::swap(root.children[0], root.children[2]);
    QStringList shown;
    for (const auto& section : root.sortedChildren()) {
        shown << section->title;
        EXPECT_EQ(section->theID, section->title);
        EXPECT_TRUE(section->isExpandable);
        EXPECT_FALSE(section->isSelectable);
        EXPECT_EQ(section->parent, nullptr);
        EXPECT_FALSE(section->value);
    }
    EXPECT_EQ(shown, (QStringList{"YOUR WEBSITES", "LAN WEBSITES", "REMOTE WEBSITES"}));
    EXPECT_EQ(root.LANWebsitesItem()->sortOrder, 1);
    EXPECT_EQ(root.remoteWebsitesItem()->sortOrder, 2);
}

TEST_F(SidebarTest, TheModelShowsEachLevelInDisplayOrder)
{
    // Equal sortOrders: groups (empty titles) first, then by lower-cased title.
    const auto folder = group(QStringLiteral("Folder"), nullptr, 3);
    site(QStringLiteral("beta"), nullptr, 3);
    site(QStringLiteral("alpha"), nullptr, 3);
    site(QStringLiteral("first"), nullptr, 1);
    showSidebar();
    EXPECT_EQ(rows(), (QStringList{"YOUR WEBSITES", "  first", "  Folder", "  alpha", "  beta", "LAN WEBSITES",
                                   "REMOTE WEBSITES"}));

    // Every index leads back to its node and its parent.
    for (int row = 0; row < view()->numberOfRows(); ++row) {
        const QModelIndex index = indexOfRow(row);
        ASSERT_TRUE(index.isValid());
        // Rebuilding the index from its own row and parent() must give the same index, so parent()
        // and index() agree for every shown row.
        EXPECT_EQ(model()->index(index.row(), 0, model()->parent(index)), index);
        EXPECT_EQ(model()->itemForIndex(index), view()->itemAtRow(row));
    }
    // An empty group is expandable; LAN and REMOTE are permanent empty rows.
    const QModelIndex group = model()->indexForItem(sidebar->itemWithGUID(folder->guid()));
    EXPECT_TRUE(model()->hasChildren(group));
    EXPECT_EQ(model()->rowCount(group), 0);
    // The LAN section reports zero rows, even though a section row is expandable.
    EXPECT_EQ(model()->rowCount(model()->indexForItem(sidebar->rootItem().LANWebsitesItem())), 0);
    EXPECT_EQ(model()->data(group).toString(), QStringLiteral("Folder"));
}
