/*
 * Checks ItemValidator, which decides whether a tagged action is enabled from its tag, the
 * selected website record, whether Vagrant's required components are installed and whether a
 * Vagrant command runs, and for one tag also sets the check mark. Each test starts from a store
 * fixture with a fake Vagrant and a registered machine; teardown drops the fake, deletes leftover
 * top-level widgets and resets the store hooks. The tests cover the tag table for menus and
 * toolbars, the certificate item's check mark, untagged toolbar widgets, and the wiring that
 * validates a menu when it shows and before its shortcuts fire.
 */
#include "shell/item_validator.h"

#include "platform/environment.h"
#include "server/vagrant_helper.h"
#include "store/application_extras.h"
#include "store/store_hooks.h"
#include "support/fake_vagrant_fixture.h"
#include "support/spin.h"
#include "support/store_fixture.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>

#include <memory>

using namespace ltf;
using ltf::test::FakeVagrant;
using ltf::test::spinUntil;

class ItemValidatorTest : public ltf::test::StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // VAGRANT_HOME is cleared before the fake is made, so no value from the outer environment
        // reaches the helper.
        qunsetenv("VAGRANT_HOME");
        fake = std::make_unique<FakeVagrant>(makeFolder(QStringLiteral("fake")));
        ASSERT_TRUE(fake->isValid());
        FakeVagrant::writeMachineIndex(QStringLiteral("1a2b3c"), ApplicationExtras::vagrantProjectDirectory());
    }
    void TearDown() override
    {
        fake.reset();
        StoreTest::TearDown();
        qDeleteAll(QApplication::topLevelWidgets());
        StoreHooks::reset();
    }

    // Kept for the whole test so VirtualBox can be added and removed between checks.
    std::unique_ptr<FakeVagrant> fake;
};

TEST_F(ItemValidatorTest, TagsAgainstRecordsComponentsAndRunningCommands)
{
    // The second argument true, used below, makes a group record instead of a site.
    const WebsitePtr website = createWebsite([](Website& w) { w.setUseCertbotValue(true); });
    const WebsitePtr group = createWebsite({}, true);
    ASSERT_TRUE(website && group);

    enum Kind { None, Site, Group };
    // What each tag needs, independent of the item kind except where noted.
    auto expected = [](int tag, Kind kind, bool installed, bool running, bool menu) {
        switch (tag) {
        case 1:
        case 999:
            return true;
        case 2:
            return kind != None;
        case 3:
            return kind == Site;
        case 4:
            return kind == Group;
        case 5:
            return installed;
        case 6:
        case 62: // the machine runs: it can be powered off,
        case 63: // restarted and paused,
            // running means a Vagrant command is in progress, so these items are offered only
            // while components are installed and nothing runs.
            return installed && !running;
        case 61: // not powered on again,
        case 64: // nor resumed
            return false;
        case 33: // a group has no certificate to switch
            return menu && kind == Site;
        default: // 0 (never tagged) and unknown tags
            return false;
        }
    };

    VagrantHelper& helper = VagrantHelper::sharedInstance();
    const QString hold = home() + QStringLiteral("/release");
    // The fake waits until this file is touched, so a command stays in progress for as long as a
    // state needs it.
    qputenv("FAKE_VAGRANT_HOLD", hold.toUtf8());

    struct State {
        bool installed;
        bool running;
    };
    // Order matters: the second state starts a held halt, the third keeps it running while
    // VirtualBox is removed, and the fourth releases it.
    const State states[] = {{true, false}, {true, true}, {false, true}, {false, false}};
    for (const State& state : states) {
        SCOPED_TRACE(testing::Message() << "installed " << state.installed << ", running " << state.running);
        if (state.running && !helper.commandInProgress()) {
            // A halt with no callbacks is started and held, making commandInProgress true.
            ASSERT_TRUE(helper.haltEnvironment(helper.ltfEnvironment(), nullptr, nullptr));
        }
        if (!state.running && helper.commandInProgress()) {
            FakeVagrant::touch(hold);
            // Touching the file releases the held halt; the spin waits until the helper sees it
            // end.
            ASSERT_TRUE(spinUntil([&] { return !helper.commandInProgress(); }));
        }
        // VirtualBox removed while (or after) a command runs.
        fake->setVirtualBoxInstalled(state.installed);
        ASSERT_EQ(helper.allRequiredComponentsAreInstalled(), state.installed);
        ASSERT_EQ(helper.commandInProgress(), state.running);

        for (const int tag : {0, 1, 2, 3, 4, 5, 6, 7, 33, 61, 62, 63, 64, 999}) {
            for (const Kind kind : {None, Site, Group}) {
                const WebsitePtr record = kind == Site ? website : kind == Group ? group : nullptr;
                SCOPED_TRACE(testing::Message() << "tag " << tag << ", kind " << kind);
                QAction item;
                // Tag 0 is never set, so it checks an untagged action.
                if (tag != 0)
                    ItemValidator::setTag(&item, tag);

                // A stale check mark shows what the rules do with it.
                item.setCheckable(true);
                item.setChecked(true);
                // Toolbar validation passes false for the menu flag, so tag 33 is off there.
                EXPECT_EQ(ItemValidator::validateToolbarItem(&item, record),
                          expected(tag, kind, state.installed, state.running, false));
                EXPECT_TRUE(item.isChecked()) << "toolbar items keep their check state";

                EXPECT_EQ(ItemValidator::validateMenuItem(&item, record),
                          expected(tag, kind, state.installed, state.running, true));
                // Only menu validation sets tag 33's check mark, to the site's useCertbot value; a
                // group or a missing record clears it.
                if (tag == 33)
                    EXPECT_EQ(item.isChecked(), kind == Site && record->useCertbotValue());
                else
                    EXPECT_TRUE(item.isChecked()) << "only tag 33 has its check state set";
            }
        }
    }
    // A null action reads as tag 0 and never validates.
    EXPECT_EQ(ItemValidator::tag(nullptr), 0);
    EXPECT_FALSE(ItemValidator::validateMenuItem(nullptr, website));
}

TEST_F(ItemValidatorTest, TheLetsEncryptItemFollowsTheRecord)
{
    const WebsitePtr withCertbot = createWebsite([](Website& w) { w.setUseCertbotValue(true); });
    const WebsitePtr without = createWebsite();
    QAction item;
    // setTag stores the tag in the action's tag property, where TagUseCertbot reads as 33.
    ItemValidator::setTag(&item, ItemValidator::TagUseCertbot);
    EXPECT_EQ(item.property("tag").toInt(), 33);

    EXPECT_TRUE(ItemValidator::validateMenuItem(&item, withCertbot));
    EXPECT_TRUE(item.isCheckable());
    EXPECT_TRUE(item.isChecked());
    EXPECT_TRUE(ItemValidator::validateMenuItem(&item, without));
    EXPECT_FALSE(item.isChecked()) << "an absent useCertbot counts as off";
    // Checked again first, so the null-record case shows that the mark is cleared and not merely
    // left off.
    ItemValidator::validateMenuItem(&item, withCertbot);
    EXPECT_FALSE(ItemValidator::validateMenuItem(&item, nullptr));
    EXPECT_FALSE(item.isChecked()) << "no record: no check mark";
    const WebsitePtr group = createWebsite([](Website& w) { w.setUseCertbotValue(true); }, true);
    // Checked again before the group, for the same reason.
    ItemValidator::validateMenuItem(&item, withCertbot);
    EXPECT_FALSE(ItemValidator::validateMenuItem(&item, group)) << "a group has no certificate";
    EXPECT_FALSE(item.isChecked());
}

// A widget placed in a toolbar has no tag; validating the toolbar leaves it
// as it is instead of greying it out.
TEST_F(ItemValidatorTest, ToolbarWidgetsKeepTheirOwnState)
{
    QMainWindow window;
    QToolBar* toolbar = window.addToolBar(QStringLiteral("Toolbar"));
    QAction* tagged = toolbar->addAction(QStringLiteral("Save"));
    // TagWebsite with no record is off, so the disabled item proves validation ran over the
    // toolbar.
    ItemValidator::setTag(tagged, ItemValidator::TagWebsite);
    auto* pill = new QLabel(QStringLiteral("Virtual Machine is Running"));
    // A widget added to a toolbar gets an action with no tag, which validation leaves alone.
    QAction* pillAction = toolbar->addWidget(pill);
    ItemValidator::validateToolbar(toolbar);
    EXPECT_FALSE(tagged->isEnabled());
    EXPECT_TRUE(pillAction->isEnabled());
    EXPECT_TRUE(pill->isEnabled());
}

// The wiring: a menu's items are validated when it is about to show, and
// before a key press in their window reaches the shortcuts, so a shortcut
// fires exactly when its item would be enabled.
TEST_F(ItemValidatorTest, MenusAreValidatedWhenShownAndBeforeShortcutsFire)
{
    const WebsitePtr group = createWebsite({}, true);
    QMainWindow window;
    QMenu* menu = window.menuBar()->addMenu(QStringLiteral("Machine"));
    QAction* start = menu->addAction(QStringLiteral("Start"));
    start->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_U));
    // TagComponents follows whether the required components are installed.
    ItemValidator::setTag(start, ItemValidator::TagComponents);
    QAction* forGroup = menu->addAction(QStringLiteral("Group Only"));
    ItemValidator::setTag(forGroup, ItemValidator::TagGroup);
    int started = 0;
    QObject::connect(start, &QAction::triggered, [&started] { ++started; });

    WebsitePtr selected;
    fake->setVirtualBoxInstalled(false);
    // The provider reads selected when called, so assigning it later changes what the next
    // validation sees.
    ItemValidator::validateMenu(menu, [&selected] { return selected; });
    EXPECT_FALSE(start->isEnabled());
    EXPECT_FALSE(forGroup->isEnabled());

    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    // Components back: the shortcut works although the item was disabled.
    fake->setVirtualBoxInstalled(true);
    // The key press validates the menu before the shortcut is matched, so the item is enabled in
    // time and its action fires once.
    QTest::keyClick(&window, Qt::Key_U, Qt::ControlModifier);
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(start->isEnabled());

    // Components gone: the shortcut does nothing although the item was enabled.
    fake->setVirtualBoxInstalled(false);
    // Validation disables the item first, so the shortcut is not taken and the count stays at one.
    QTest::keyClick(&window, Qt::Key_U, Qt::ControlModifier);
    EXPECT_EQ(started, 1);
    EXPECT_FALSE(start->isEnabled());

    // Showing the menu validates against the responder's website.
    selected = group;
    // Emitting aboutToShow directly runs the validation without popping the menu up.
    emit menu->aboutToShow();
    EXPECT_TRUE(forGroup->isEnabled());
}
