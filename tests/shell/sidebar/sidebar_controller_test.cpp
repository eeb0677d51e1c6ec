/*
 * Tests SidebarViewController: the three-section row tree, what the first reload selects, how the
 * selection survives reloads, change notifications and deletions, remembered group expansion,
 * opening URLs, context menus and renaming a group in place. Records are made through the store
 * and the fixture helpers. The sidebar reports selections and actions to mainWindow, whose
 * selections and calls lists the tests compare, and URL opens to the recording workspace. Most
 * updates arrive through notifications, so tests call settle() or spinUntil before reading rows.
 * rows() gives each row's text indented two spaces per level below its section.
 */
#include "sidebar_fixture.h"

#include "platform/notification_center.h"
#include "store/keys.h"

#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>

using namespace ltf;
using ltf::test::latin1;
using ltf::test::SidebarTest;
using ltf::test::spinUntil;

TEST_F(SidebarTest, AnEmptyStoreShowsTheThreeSectionsAndSelectsNothing)
{
    showSidebar();
    // With no records only the three section headings are shown, and nothing is selected or
    // reported.
    EXPECT_EQ(rows(), (QStringList{"YOUR WEBSITES", "LAN WEBSITES", "REMOTE WEBSITES"}));
    EXPECT_EQ(view()->selectedRow(), -1);
    EXPECT_FALSE(sidebar->isFirstReload());
    EXPECT_TRUE(mainWindow.selections.isEmpty());
}

TEST_F(SidebarTest, TheFirstReloadSkipsGroupsAndSelectsTheFirstWebsite)
{
    const auto empty = group(QStringLiteral("Empty Group"));
    const auto second = site(QStringLiteral("second"));
    const auto nested = group(QStringLiteral("Nested"));
    site(QStringLiteral("inner"), nested);
    showSidebar();
    // Empty Group comes before second, but the first reload skips groups, empty or not, and
    // selects the first website.
    EXPECT_EQ(rows(), (QStringList{"YOUR WEBSITES", "  Empty Group", "  second", "  Nested", "    inner",
                                   "LAN WEBSITES", "REMOTE WEBSITES"}));
    EXPECT_EQ(selectedText(), QStringLiteral("second"));
    // The selection is reported to the main window exactly once.
    EXPECT_EQ(mainWindow.selections, QStringList{second->guid()}) << "reported once";
    EXPECT_FALSE(sidebar->isFirstReload());

    // Later reloads without a guid keep the selection and select nothing new.
    view()->selectRow(rowOf(QStringLiteral("inner")));
    // A reload with no guid keeps the user's own selection on inner instead of picking the first
    // website again.
    sidebar->reloadSidebarWithGuidToSelect();
    settle();
    EXPECT_EQ(selectedText(), QStringLiteral("inner"));
}

TEST_F(SidebarTest, AReloadWithAGuidDoesNotEndTheFirstReload)
{
    const auto one = site(QStringLiteral("one"));
    site(QStringLiteral("two"));
    // Builds the sidebar by hand instead of calling showSidebar, so that its very first reload is
    // the one with a guid.
    sidebar = std::make_unique<SidebarViewController>();
    sidebar->setMainWindowController(&mainWindow);
    sidebar->show();
    sidebar->reloadSidebarWithGuidToSelect(one->guid());
    settle();
    // The reload selected the guid it was given, but the first-reload flag is still set.
    EXPECT_TRUE(sidebar->isFirstReload());
    EXPECT_EQ(selectedText(), QStringLiteral("one"));
}

// A website marked changed (from anywhere: a script, a recipe) redraws its
// row; the user's selection stays where it was.
TEST_F(SidebarTest, MarkingAWebsiteDirtyKeepsTheSelectionAndTurnsItsLightPartiallyAvailable)
{
    site(QStringLiteral("alpha"));
    const auto beta = site(QStringLiteral("beta"));
    showSidebar();
    ASSERT_EQ(selectedText(), QStringLiteral("alpha"));
    // Counts the reports so far, so the checks below can tell whether any new report was made.
    const int reports = mainWindow.selections.size();

    ChangeTracker::sharedInstance().markWebsiteDirty(beta->guid());
    settle();
    EXPECT_EQ(selectedText(), QStringLiteral("alpha"));
    EXPECT_EQ(mainWindow.selections.size(), reports) << "an unchanged selection is not reported again";
    // beta is not selected, yet its cell is rebuilt with the partial light and the pending-changes
    // reason.
    const OutlineCell* cell = view()->cellDelegate()->cellFor(indexOfRow(rowOf(QStringLiteral("beta"))));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->imageName, latin1(NSImageNameStatusPartiallyAvailable));
    EXPECT_EQ(cell->imageToolTip, QStringLiteral("Website has pending changes"));

    // Applying changes posts WebsitesDidUpdate: the selection stays too.
    view()->selectRow(rowOf(QStringLiteral("beta")));
    settle();
    ASSERT_EQ(selectedText(), QStringLiteral("beta"));
    const int selected = mainWindow.selections.size();
    // markClean returns every light to available and, as the comment above says, posts the update
    // that rebuilds the rows.
    ChangeTracker::sharedInstance().markClean();
    settle();
    EXPECT_EQ(selectedText(), QStringLiteral("beta"));
    EXPECT_EQ(mainWindow.selections.size(), selected) << "an unchanged selection is not reported again";
    cell = view()->cellDelegate()->cellFor(indexOfRow(rowOf(QStringLiteral("beta"))));
    EXPECT_EQ(cell->imageName, latin1(NSImageNameStatusAvailable));
    EXPECT_EQ(cell->imageToolTip, QStringLiteral("Website is correctly configured"));
}

TEST_F(SidebarTest, ADirtyWebsiteInsideACollapsedGroupSelectsNothingNew)
{
    site(QStringLiteral("top"));
    const auto folder = group(QStringLiteral("Folder"));
    const auto hidden = site(QStringLiteral("hidden"), folder);
    showSidebar();
    // Collapses Folder, so hidden is not a shown row when its change arrives.
    view()->collapseItem(sidebar->itemWithGUID(folder->guid()));
    ASSERT_EQ(selectedText(), QStringLiteral("top"));

    ChangeTracker::sharedInstance().markWebsiteDirty(hidden->guid());
    settle();
    // The notification for the hidden site neither opens Folder nor moves the selection to it.
    EXPECT_EQ(rows(), (QStringList{"YOUR WEBSITES", "  top", "  Folder", "LAN WEBSITES", "REMOTE WEBSITES"}));
    EXPECT_EQ(selectedText(), QStringLiteral("top"));
}

TEST_F(SidebarTest, ExpansionIsRememberedPerGroupAndSurvivesRebuilds)
{
    const auto outer = group(QStringLiteral("Outer"));
    const auto inner = group(QStringLiteral("Inner"), outer);
    site(QStringLiteral("deep"), inner);
    showSidebar();
    ASSERT_TRUE(rows().contains(QStringLiteral("      deep")));

    view()->collapseItem(sidebar->itemWithGUID(outer->guid()));
    // Collapsing writes the state to that group's record. Inner keeps its own expanded state
    // although it is now out of sight.
    EXPECT_FALSE(reread(outer)->newIsExpanded());
    EXPECT_TRUE(reread(inner)->newIsExpanded()) << "only the node passed is recorded";
    sidebar->reloadSidebarWithGuidToSelect();
    settle();
    // A rebuild reads the stored state back, so Outer stays collapsed and its children stay out of
    // sight.
    EXPECT_EQ(rows(), (QStringList{"YOUR WEBSITES", "  Outer", "LAN WEBSITES", "REMOTE WEBSITES"}));

    // Collapsed with the mouse (the branch of the row): recorded as well.
    view()->expandItem(sidebar->itemWithGUID(outer->guid()));
    const QRect innerRect = rectOfRow(rowOf(QStringLiteral("Inner")));
    // Clicks 7 pixels left of Inner's row rect, where its branch indicator is drawn, which
    // collapses it the way a user would.
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, QPoint(innerRect.left() - 7, innerRect.center().y()));
    EXPECT_FALSE(reread(inner)->newIsExpanded());
    sidebar->reloadSidebarWithGuidToSelect();
    settle();
    // Outer is open again and Inner stays collapsed, because each group keeps its own state.
    EXPECT_EQ(rows(), (QStringList{"YOUR WEBSITES", "  Outer", "    Inner", "LAN WEBSITES", "REMOTE WEBSITES"}));

    // A fresh sidebar reads the remembered states back.
    view()->expandItem(sidebar->itemWithGUID(inner->guid()));
    view()->collapseItem(sidebar->itemWithGUID(outer->guid()));
    // A new sidebar built from the records must show the same collapsed Outer.
    showSidebar();
    EXPECT_EQ(rows(), (QStringList{"YOUR WEBSITES", "  Outer", "LAN WEBSITES", "REMOTE WEBSITES"}));
    view()->expandItem(sidebar->itemWithGUID(outer->guid()));
    // Opening Outer shows deep six spaces in, because Inner's expanded state came back from its
    // record.
    EXPECT_TRUE(rows().contains(QStringLiteral("      deep")));
}

TEST_F(SidebarTest, DeletingTheSelectedLastWebsiteSelectsTheFirstEntryInstead)
{
    const auto first = site(QStringLiteral("first"));
    const auto last = site(QStringLiteral("last"));
    showSidebar();
    view()->selectRow(rowOf(QStringLiteral("last")));
    ASSERT_EQ(mainWindow.selections.last(), last->guid());

    // Deletes the selected record straight from the store. The sidebar learns of it only through
    // the reload that follows.
    store->saveWithBlockAndWait([&](RecordContext& context) { context.deleteRecord(context.objectWithID(Website::entityName(), last->objectID())); });
    sidebar->reloadSidebarWithGuidToSelect();
    settle();
    // The selected row is gone, so the first website is selected and reported.
    EXPECT_EQ(selectedText(), QStringLiteral("first"));
    EXPECT_EQ(mainWindow.selections.last(), first->guid());

    // With YOUR WEBSITES empty nothing is selected, and the main window hears of it.
    store->saveWithBlockAndWait([&](RecordContext& context) { context.deleteRecord(context.objectWithID(Website::entityName(), first->objectID())); });
    sidebar->reloadSidebarWithGuidToSelect();
    settle();
    EXPECT_EQ(view()->selectedRow(), -1);
    // With no website left, selectedRow is -1, and the main window records the empty selection as
    // "(none)".
    EXPECT_EQ(mainWindow.selections.last(), QStringLiteral("(none)"));
}

TEST_F(SidebarTest, SelectionIsKeptByRecordWhenRowsMoveAboveIt)
{
    // The third argument orders the sites: alpha, added later with 2, sorts above bravo (4) and
    // charlie (6).
    site(QStringLiteral("bravo"), nullptr, 4);
    site(QStringLiteral("charlie"), nullptr, 6);
    showSidebar();
    view()->selectRow(rowOf(QStringLiteral("charlie")));
    site(QStringLiteral("alpha"), nullptr, 2);
    sidebar->reloadSidebarWithGuidToSelect();
    settle();
    // mid(1, 3) skips the heading and takes the three website rows.
    EXPECT_EQ(rows().mid(1, 3), (QStringList{"  alpha", "  bravo", "  charlie"}));
    // The selection follows the charlie record to its new row, not the row number it had before.
    EXPECT_EQ(selectedText(), QStringLiteral("charlie"));
}

TEST_F(SidebarTest, ShowingPreferencesRebuildWithTheSameRowSelected)
{
    site(QStringLiteral("one"));
    site(QStringLiteral("two"));
    showSidebar();
    view()->selectRow(rowOf(QStringLiteral("two")));
    setFlag(kUserDefaultsShowFavIcons, false);
    settle();
    EXPECT_EQ(selectedText(), QStringLiteral("two"));
    // The rebuild after the preference change makes at most one cell per shown row.
    EXPECT_EQ(view()->cellDelegate()->cellsMade() <= view()->numberOfRows(), true);
}

TEST_F(SidebarTest, ReloadsMayBeAskedForFromAnyThread)
{
    const auto one = site(QStringLiteral("one"));
    const auto two = site(QStringLiteral("two"));
    showSidebar();
    // Asks for the reload from another thread, then waits on the GUI thread until the requested
    // row is selected.
    std::thread asker([&] { sidebar->reloadSidebarWithGuidToSelect(two->guid()); });
    asker.join();
    ASSERT_TRUE(spinUntil([&] { return selectedText() == QStringLiteral("two"); }));
    // A notification with an object that is not a guid text is ignored.
    NotificationCenter::defaultCenter().post(latin1(NotificationSingleWebsiteDidUpdate), 42);
    settle();
    EXPECT_EQ(selectedText(), QStringLiteral("two"));
    (void)one;
}

TEST_F(SidebarTest, DoubleClickAndOpenActionsOpenTheSelectedWebsitesURLs)
{
    const auto valid = site(QStringLiteral("shop"));
    site(QStringLiteral("broken"), nullptr, -99, false);
    const auto folder = group(QStringLiteral("Folder"));
    edit(valid, [](Website& website) { website.setNgrokURL(QStringLiteral("https://shop.example.test")); });
    showSidebar();

    const QRect shop = rectOfRow(rowOf(QStringLiteral("shop")));
    // Double clicking a valid website opens its local URL, which must not be empty.
    doubleClick(view()->viewport(), shop.center());
    const QString local = reread(valid)->localURL();
    ASSERT_FALSE(local.isEmpty());
    EXPECT_EQ(workspace->requests(), (QList<RecordingWorkspace::Request>{{"openURL", local}}));

    // Both actions act on the selected shop and open its HTTPS URL and then its public URL, in
    // that order.
    sidebar->openHTTPSURL();
    sidebar->openPublicURL();
    EXPECT_EQ(workspace->requests().mid(1), (QList<RecordingWorkspace::Request>{
                                                {"openURL", reread(valid)->httpsURL()},
                                                {"openURL", QStringLiteral("https://shop.example.test")}}));

    // An invalid website and a group open nothing, also on double click.
    const int before = workspace->requests().size();
    // Double clicks and both open actions on the invalid website and on the group must add no
    // request at all.
    for (const QString& name : {QStringLiteral("broken"), QStringLiteral("Folder")}) {
        doubleClick(view()->viewport(), rectOfRow(rowOf(name)).center());
        sidebar->openLocalURL();
        sidebar->openPublicURL();
    }
    EXPECT_EQ(workspace->requests().size(), before);
    // A double click on a group opens no URL and leaves the group expanded.
    EXPECT_TRUE(view()->isItemExpanded(sidebar->itemWithGUID(folder->guid()))) << "double click does not collapse";
}

// ---- context menus

class SidebarMenuTest : public SidebarTest {
protected:
    // A negative row aims at a point just above the bottom of the viewport, below every row, for
    // the blank-area menu. The menu shown is closed at once, so the next call starts with no popup
    // open.
    QMenu* popupFor(int row, QContextMenuEvent::Reason reason = QContextMenuEvent::Mouse)
    {
        const QPoint position = row < 0 ? QPoint(20, view()->viewport()->height() - 5) : rectOfRow(row).center();
        QContextMenuEvent event(reason, position, view()->viewport()->mapToGlobal(position));
        QApplication::sendEvent(view()->viewport(), &event);
        // Stays null when the event brought up no popup, for example over a section heading.
        QMenu* shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (shown)
            shown->close();
        return shown;
    }
    // Collects the texts of the enabled actions only and leaves out separators.
    static QStringList enabledTitles(QMenu* menu)
    {
        QStringList titles;
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator() && action->isEnabled())
                titles << action->text();
        }
        return titles;
    }
};

TEST_F(SidebarMenuTest, EachKindOfRowGetsItsMenuAndSelectsItself)
{
    site(QStringLiteral("shop"));
    group(QStringLiteral("Folder"));
    showSidebar();

    // The blank area below the rows gets the sidebar's blank-area menu.
    EXPECT_EQ(popupFor(-1), sidebar->menuForBlank());

    QMenu* menu = popupFor(rowOf(QStringLiteral("Folder")));
    EXPECT_EQ(menu, sidebar->menuForGroup());
    EXPECT_EQ(selectedText(), QStringLiteral("Folder"));
    EXPECT_TRUE(enabledTitles(menu).contains(QStringLiteral("Rename Group")));

    menu = popupFor(rowOf(QStringLiteral("shop")));
    EXPECT_EQ(menu, sidebar->menuForWebsite());
    EXPECT_EQ(selectedText(), QStringLiteral("shop"));
    EXPECT_TRUE(enabledTitles(menu).contains(QStringLiteral("Delete Website...")));

    // A section row gets no menu and keeps the selection.
    EXPECT_EQ(popupFor(rowOf(QStringLiteral("LAN WEBSITES"))), nullptr);
    EXPECT_EQ(selectedText(), QStringLiteral("shop"));

    // The Menu key acts on the selected row.
    EXPECT_EQ(popupFor(0, QContextMenuEvent::Keyboard), sidebar->menuForWebsite());
}

TEST_F(SidebarMenuTest, MenuActionsReachTheMainWindowAndAreEnabledByTheirTags)
{
    site(QStringLiteral("shop"));
    group(QStringLiteral("Folder"));
    showSidebar();

    QMenu* groupMenu = popupFor(rowOf(QStringLiteral("Folder")));
    EXPECT_FALSE(enabledTitles(groupMenu).contains(QStringLiteral("Open in Web Browser")));
    // Triggers every action except Rename Group, which would open an editor. The expected list
    // below follows the menu's order.
    for (QAction* action : groupMenu->actions()) {
        if (!action->isSeparator() && action->text() != QStringLiteral("Rename Group"))
            action->trigger();
    }
    EXPECT_EQ(mainWindow.calls, (QStringList{"newWebsiteWithinCurrentSelection", "newGroupWithinCurrentSelection",
                                             "newWebsite", "newGroup", "deleteWebsite"}));

    QMenu* websiteMenu = popupFor(rowOf(QStringLiteral("shop")));
    // The group-only item is disabled on a website's menu, and opening in a browser is enabled
    // there.
    EXPECT_FALSE(enabledTitles(websiteMenu).contains(QStringLiteral("New Website in Group")));
    EXPECT_TRUE(enabledTitles(websiteMenu).contains(QStringLiteral("Open in Web Browser")));
}

// ---- inline rename

TEST_F(SidebarTest, RenamingAGroupStoresTheTextAsTypedOnReturnAndNothingOnEscape)
{
    const auto folder = group(QStringLiteral("Folder"));
    const auto shop = site(QStringLiteral("shop"));
    showSidebar();

    // A website is not renamed in place.
    view()->selectRow(rowOf(QStringLiteral("shop")));
    // renameGroup with a website selected opens no editor.
    sidebar->renameGroup();
    EXPECT_EQ(openEditor(), nullptr);

    view()->selectRow(rowOf(QStringLiteral("Folder")));
    sidebar->renameGroup();
    auto* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), QStringLiteral("Folder"));
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("My Group"));
    // Escape throws the typed name away, so the record keeps "Folder".
    QTest::keyClick(editor, Qt::Key_Escape);
    settle();
    EXPECT_EQ(reread(folder)->primitiveDomainName(), QStringLiteral("Folder"));

    sidebar->renameGroup();
    editor = openEditor();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("My Group"));
    // Return commits the typed text to the group's record.
    QTest::keyClick(editor, Qt::Key_Return);
    settle();
    EXPECT_EQ(reread(folder)->primitiveDomainName(), QStringLiteral("My Group"));
    EXPECT_EQ(rows().value(rowOf(QStringLiteral("My Group"))).trimmed(), QStringLiteral("My Group"));
    const OutlineCell* cell = view()->cellDelegate()->cellFor(indexOfRow(rowOf(QStringLiteral("My Group"))));
    EXPECT_EQ(cell->text, QStringLiteral("My Group")) << "the row keeps the typed text";
    // Renaming a group marks neither the tracker nor the website dirty.
    EXPECT_FALSE(ChangeTracker::sharedInstance().isDirty());
    EXPECT_FALSE(reread(shop)->isDirty());
}

// The list's keys: Delete deletes the selected item through the main
// window (which asks first), F2 and a double click rename a group in place.
TEST_F(SidebarTest, DeleteKeyDeletesAndF2OrADoubleClickRenamesAGroup)
{
    site(QStringLiteral("shop"));
    const auto folder = group(QStringLiteral("Folder"));
    showSidebar();
    // Focus is needed so the key clicks below reach the list and not another widget.
    view()->setFocus(Qt::OtherFocusReason);

    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, rectOfRow(rowOf(QStringLiteral("shop"))).center());
    // Delete on a selected website only asks the main window to delete it; nothing is removed
    // here.
    QTest::keyClick(view(), Qt::Key_Delete);
    EXPECT_EQ(mainWindow.calls, QStringList{QStringLiteral("deleteWebsite")});
    QTest::keyClick(view(), Qt::Key_F2);
    EXPECT_EQ(openEditor(), nullptr) << "a website is not renamed in place";

    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, rectOfRow(rowOf(QStringLiteral("Folder"))).center());
    QTest::keyClick(view(), Qt::Key_F2);
    QLineEdit* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    // Delete in the editor edits the name; it deletes nothing.
    QTest::keyClick(editor, Qt::Key_End);
    QTest::keyClick(editor, Qt::Key_Backspace);
    QTest::keyClick(editor, Qt::Key_Home);
    QTest::keyClick(editor, Qt::Key_Delete);
    EXPECT_EQ(editor->text(), QStringLiteral("olde"));
    QTest::keyClick(editor, Qt::Key_Escape);
    settle();
    // Escape cancelled the rename, and the editor's Delete made no second deleteWebsite call.
    EXPECT_EQ(mainWindow.calls.size(), 1);

    // A double click on a group opens the rename editor, as F2 does.
    doubleClick(view()->viewport(), rectOfRow(rowOf(QStringLiteral("Folder"))).center());
    editor = openEditor();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("Clients"));
    QTest::keyClick(editor, Qt::Key_Return);
    settle();
    EXPECT_EQ(reread(folder)->primitiveDomainName(), QStringLiteral("Clients"));
    // None of these clicks or keys opened a URL.
    EXPECT_TRUE(workspace->requests().isEmpty());
}
