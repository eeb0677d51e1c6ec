#include "shell/sidebar/sidebar_fixture.h"

#include "platform/environment.h"
#include "shell/window/group_selected_view_controller.h"
#include "shell/window/no_websites_view_controller.h"

#include <QLabel>
#include <QPushButton>

using namespace ltf;
using ltf::test::SidebarTest;
using ltf::test::spinUntil;

class GroupViewTest : public SidebarTest {
protected:
    void SetUp() override
    {
        SidebarTest::SetUp();
        groupView = std::make_unique<GroupSelectedViewController>();
        groupView->setMainWindowController(&mainWindow);
        groupView->show();
    }
    // The view is destroyed before the base teardown, so it is gone before the fixture whose main
    // window it was given is torn down.
    void TearDown() override
    {
        groupView.reset();
        SidebarTest::TearDown();
    }
    void showGroup(const WebsitePtr& group)
    {
        groupView->setGroup(group);
        settle();
    }
    // A hidden button reads as an empty title, so "no button" can be checked as one value equal to
    // QString().
    QString buttonTitle() const { return groupView->openAllButton()->isVisible() ? groupView->openAllButton()->text() : QString(); }

    std::unique_ptr<GroupSelectedViewController> groupView;
};

// The title counts the websites the button opens: the group's own valid ones.
TEST_F(GroupViewTest, TitlesCountTheWebsitesTheButtonOpens)
{
    const auto folder = group(QStringLiteral("Client Work"));
    const auto one = site(QStringLiteral("one"), folder);
    const auto two = site(QStringLiteral("two"), folder);
    site(QStringLiteral("broken"), folder, -99, false);
    const auto sub = group(QStringLiteral("Sub"), folder);
    site(QStringLiteral("insub"), sub);
    // Client Work holds one, two, broken and the group Sub, and insub lives in Sub. Only one and
    // two are the group's own valid websites, so the title counts 2.
    showGroup(reread(folder));

    EXPECT_EQ(groupView->label()->text(), QStringLiteral("Client Work"));
    EXPECT_EQ(buttonTitle(), QStringLiteral("Open 2 Websites in Web Browser"));
    QTest::mouseClick(groupView->openAllButton(), Qt::LeftButton);
    QStringList opened;
    for (const auto& request : workspace->requests())
        opened << request.target;
    opened.sort();
    // The order of the recorded open requests is not relied on, so both lists are sorted before
    // comparing.
    QStringList expected{reread(one)->localURL(), reread(two)->localURL()};
    expected.sort();
    EXPECT_EQ(opened, expected);

    // One valid website beside a broken one is named; broken ones alone open nothing.
    const auto pair = group(QStringLiteral("Pair"));
    site(QStringLiteral("working"), pair);
    site(QStringLiteral("faulty"), pair, -99, false);
    showGroup(reread(pair));
    // With exactly one valid website left, the title names it instead of counting.
    EXPECT_EQ(buttonTitle(), QStringLiteral("Open working in Web Browser"));
    const auto broken = group(QStringLiteral("Broken"));
    site(QStringLiteral("faulty2"), broken, -99, false);
    showGroup(reread(broken));
    EXPECT_EQ(groupView->label()->text(), QStringLiteral("Broken"));
    EXPECT_EQ(buttonTitle(), QString());
}

TEST_F(GroupViewTest, OneWebsiteIsNamedAndGroupsWithoutWebsitesHaveNoButton)
{
    const auto single = group(QStringLiteral("Single"));
    site(QStringLiteral("lonely"), single);
    const auto empty = group(QStringLiteral("Empty"));
    const auto nested = group(QStringLiteral("Only Groups"));
    group(QStringLiteral("Child"), nested);

    showGroup(reread(single));
    EXPECT_EQ(buttonTitle(), QStringLiteral("Open lonely in Web Browser"));
    // An empty group and a group holding only a group both show their name with no button.
    for (const auto& group : {empty, nested}) {
        showGroup(reread(group));
        EXPECT_EQ(groupView->label()->text(), group->primitiveDomainName());
        EXPECT_EQ(buttonTitle(), QString());
    }
    // Clearing the group empties the label as well.
    showGroup(nullptr);
    EXPECT_EQ(groupView->label()->text(), QString());
}

TEST_F(GroupViewTest, TheViewFollowsARenameInTheSidebarAndChangesToTheGroup)
{
    const auto folder = group(QStringLiteral("Folder"));
    showSidebar();
    showGroup(reread(folder));

    view()->selectRow(rowOf(QStringLiteral("Folder")));
    // The rename goes through the sidebar's own editor, not through the view. The view must pick
    // up the new name by itself, so the label is polled until it changes.
    sidebar->renameGroup();
    QLineEdit* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("Renamed Group"));
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return groupView->label()->text() == QStringLiteral("Renamed Group"); }));

    // Adding a website to the group afterwards must update the button without calling showGroup
    // again.
    site(QStringLiteral("added"), folder);
    ASSERT_TRUE(spinUntil([&] { return buttonTitle() == QStringLiteral("Open added in Web Browser"); }));

    // Deleting the group's record in the store must also clear the view's group pointer, not just
    // its label.
    store->saveWithBlockAndWait([&](RecordContext& context) { context.deleteRecord(context.objectWithID(Website::entityName(), folder->objectID())); });
    ASSERT_TRUE(spinUntil([&] { return groupView->label()->text().isEmpty(); }));
    EXPECT_EQ(groupView->group(), nullptr);
    EXPECT_EQ(buttonTitle(), QString());
}

// A group's name is shown as typed, markup and all.
TEST_F(GroupViewTest, TheNameIsShownAsTyped)
{
    const QString typed = QStringLiteral("<b>bold</b> & co");
    const auto folder = group(typed);
    showGroup(reread(folder));
    QLabel* label = groupView->label();
    EXPECT_EQ(label->text(), typed);
    // What the label draws: its text itself unless it takes it for markup.
    const bool asMarkup = label->textFormat() == Qt::RichText
        || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    EXPECT_FALSE(asMarkup);
}

TEST_F(SidebarTest, TheEmptyStateViewOffersANewWebsiteAndTheGuide)
{
    // The guide address expected below is this base URL followed by a fixed path.
    Environment::shared().makerWebsiteBaseURL = QStringLiteral("https://maker.example.test");
    NoWebsitesViewController empty;
    empty.setMainWindowController(&mainWindow);
    empty.show();
    QTest::mouseClick(empty.newWebsiteButton(), Qt::LeftButton);
    // The new-website button only forwards to the main window, recorded here as a single call.
    EXPECT_EQ(mainWindow.calls, QStringList{"newWebsite"});
    QTest::mouseClick(empty.gettingStartedButton(), Qt::LeftButton);
    EXPECT_EQ(workspace->requests(),
              (QList<RecordingWorkspace::Request>{{"openURL", "https://maker.example.test/lanternfold/install/"}}));
}
