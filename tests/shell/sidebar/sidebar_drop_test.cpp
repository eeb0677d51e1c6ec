#include "sidebar_fixture.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>

using namespace ltf;
using ltf::test::SidebarTest;

namespace {

enum class Where { Onto, Above, Below, BlankBelowRows };

struct DropCase {
    const char* dragged;
    const char* target; // a row's text
    Where where;
};

} // namespace

// Drags are started through the model (QTest cannot run a real drag) and
// the events of the drop are sent to the viewport at row positions.
class SidebarDropTest : public SidebarTest {
protected:
    void SetUp() override
    {
        SidebarTest::SetUp();
        // YOUR WEBSITES: alpha 2, Outer 4 { Inner { deep }, a 2, b 4 }, zulu 6
        outer = group(QStringLiteral("Outer"), nullptr, 4);
        inner = group(QStringLiteral("Inner"), outer, 1);
        deep = site(QStringLiteral("deep"), inner);
        a = site(QStringLiteral("a"), outer, 2);
        b = site(QStringLiteral("b"), outer, 4);
        alpha = site(QStringLiteral("alpha"), nullptr, 2);
        zulu = site(QStringLiteral("zulu"), nullptr, 6);
        showSidebar();
    }

    QPoint positionFor(const QString& target, Where where) const
    {
        if (where == Where::BlankBelowRows)
            return QPoint(60, view()->viewport()->height() - 4);
        const QRect rect = rectOfRow(rowOf(target));
        switch (where) {
        case Where::Above:
            return QPoint(rect.center().x(), rect.top() + 1);
        case Where::Below:
            return QPoint(rect.center().x(), rect.bottom() - 1);
        default:
            return rect.center();
        }
    }

    // Answers whether the move and the drop were accepted.
    bool drag(const QString& dragged, const QString& target, Where where)
    {
        std::unique_ptr<QMimeData> data(model()->mimeData({indexOfRow(rowOf(dragged))}));
        EXPECT_TRUE(data);
        const QPoint position = positionFor(target, where);
        QDragEnterEvent enter(position, Qt::MoveAction, data.get(), Qt::LeftButton, {});
        QApplication::sendEvent(view()->viewport(), &enter);
        QDragMoveEvent move(position, Qt::MoveAction, data.get(), Qt::LeftButton, {});
        QApplication::sendEvent(view()->viewport(), &move);
        QDropEvent drop(position, Qt::MoveAction, data.get(), Qt::LeftButton, {});
        QApplication::sendEvent(view()->viewport(), &drop);
        settle();
        return move.isAccepted() || drop.isAccepted();
    }

    qint64 sortOrderOf(const WebsitePtr& website) const { return reread(website)->sortOrderValue(); }
    qint64 parentOf(const WebsitePtr& website) const { return reread(website)->parentID(); }

    WebsitePtr outer, inner, deep, a, b, alpha, zulu;
};

TEST_F(SidebarDropTest, RefusedDropsChangeNothing)
{
    const QStringList before = rows();
    const DropCase refused[] = {
        {"alpha", "zulu", Where::Onto},                     // onto a website
        {"alpha", "LAN WEBSITES", Where::Onto},             // onto the LAN section
        {"alpha", "REMOTE WEBSITES", Where::Onto},          // onto the REMOTE section
        {"alpha", "LAN WEBSITES", Where::Above},            // among the sections
        {"alpha", "YOUR WEBSITES", Where::Above},           // among the sections
        {"alpha", "", Where::BlankBelowRows},                // below every row
        {"Outer", "Outer", Where::Onto},                    // a group into itself
        {"Outer", "Inner", Where::Onto},                    // ... into a group inside it
        {"Outer", "deep", Where::Above},                    // ... between the children of one
    };
    for (const DropCase& drop : refused) {
        EXPECT_FALSE(drag(QString::fromLatin1(drop.dragged), QString::fromLatin1(drop.target), drop.where))
            << drop.dragged << " to " << drop.target;
    }
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(parentOf(outer), 0);
    EXPECT_EQ(sortOrderOf(alpha), 2);
}

TEST_F(SidebarDropTest, AWebsiteDroppedOntoAGroupBecomesItsFirstChild)
{
    ASSERT_TRUE(drag(QStringLiteral("zulu"), QStringLiteral("Outer"), Where::Onto));
    EXPECT_EQ(parentOf(zulu), outer->objectID());
    EXPECT_EQ(sortOrderOf(zulu), -1);
    // The group's other children keep their order with even numbers from 2.
    EXPECT_EQ(sortOrderOf(inner), 2);
    EXPECT_EQ(sortOrderOf(a), 4);
    EXPECT_EQ(sortOrderOf(b), 6);
    EXPECT_EQ(rows(), (QStringList{"YOUR WEBSITES", "  alpha", "  Outer", "    zulu", "    Inner", "      deep", "    a",
                                   "    b", "LAN WEBSITES", "REMOTE WEBSITES"}));
    EXPECT_FALSE(ChangeTracker::sharedInstance().isDirty()) << "a move marks nothing dirty";
}

TEST_F(SidebarDropTest, DropsBetweenRowsReorderTheParentsChildren)
{
    // To the top of YOUR WEBSITES, out of its group.
    ASSERT_TRUE(drag(QStringLiteral("b"), QStringLiteral("alpha"), Where::Above));
    EXPECT_EQ(parentOf(b), 0);
    EXPECT_EQ(sortOrderOf(b), 1);
    EXPECT_EQ(rows().mid(1, 3), (QStringList{"  b", "  alpha", "  Outer"}));

    // Within one parent: b to index 2 of b, alpha, Outer, zulu: the four
    // become 2, 4, 6, 8, then b 5.
    ASSERT_TRUE(drag(QStringLiteral("b"), QStringLiteral("Outer"), Where::Above));
    EXPECT_EQ(rows().mid(1, 4), (QStringList{"  alpha", "  b", "  Outer", "    Inner"}));
    EXPECT_EQ(sortOrderOf(alpha), 4);
    EXPECT_EQ(sortOrderOf(b), 5);
    EXPECT_EQ(sortOrderOf(outer), 6);
    EXPECT_EQ(sortOrderOf(zulu), 8);

    // A group onto its own parent is accepted.
    EXPECT_TRUE(drag(QStringLiteral("Inner"), QStringLiteral("Outer"), Where::Onto));
    EXPECT_EQ(parentOf(inner), outer->objectID());
}

TEST_F(SidebarDropTest, AWebsiteFromAnotherParentLandsWhereItWasDropped)
{
    // alpha (sortOrder 2 at the top level) below b, the end of Outer.
    ASSERT_TRUE(drag(QStringLiteral("alpha"), QStringLiteral("b"), Where::Below));
    EXPECT_EQ(parentOf(alpha), outer->objectID());
    EXPECT_EQ(rows(), (QStringList{"YOUR WEBSITES", "  Outer", "    Inner", "      deep", "    a", "    b", "    alpha",
                                   "  zulu", "LAN WEBSITES", "REMOTE WEBSITES"}));
    EXPECT_EQ(sortOrderOf(inner), 2);
    EXPECT_EQ(sortOrderOf(a), 4);
    EXPECT_EQ(sortOrderOf(b), 6);
    EXPECT_EQ(sortOrderOf(alpha), 7);
}

TEST_F(SidebarDropTest, TheSelectedRecordAndTheExpansionsSurviveADrop)
{
    view()->selectRow(rowOf(QStringLiteral("deep")));
    view()->collapseItem(sidebar->itemWithGUID(inner->guid()));
    view()->selectRow(rowOf(QStringLiteral("a")));
    const int reports = mainWindow.selections.size();
    ASSERT_TRUE(drag(QStringLiteral("zulu"), QStringLiteral("alpha"), Where::Above));
    EXPECT_EQ(selectedText(), QStringLiteral("a"));
    EXPECT_EQ(mainWindow.selections.size(), reports) << "the same record is not reported again";
    EXPECT_EQ(rows(), (QStringList{"YOUR WEBSITES", "  zulu", "  alpha", "  Outer", "    Inner", "    a", "    b",
                                   "LAN WEBSITES", "REMOTE WEBSITES"}));
}

TEST_F(SidebarDropTest, OnlyTheFirstDraggedRowMoves)
{
    std::unique_ptr<QMimeData> data(model()->mimeData({indexOfRow(rowOf(QStringLiteral("zulu"))), indexOfRow(rowOf(QStringLiteral("alpha")))}));
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->hasFormat(QString::fromLatin1(kOutlineNodeDragType)));
    EXPECT_TRUE(data->data(QString::fromLatin1(kOutlineNodeDragType)).isEmpty());
    EXPECT_EQ(model()->draggItem->theID, zulu->guid());
    // Section rows cannot be dragged at all.
    EXPECT_FALSE(model()->flags(indexOfRow(0)) & Qt::ItemIsDragEnabled);
}
