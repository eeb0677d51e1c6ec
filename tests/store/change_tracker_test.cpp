#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/notification_center.h"
#include "store/change_tracker.h"
#include "store/keys.h"
#include "store/store_hooks.h"
#include "store/application_extras.h"
#include "store/website.h"
#include "support/spin.h"
#include "support/store_fixture.h"

#include <QSignalSpy>

using namespace ltf;

class ChangeTrackerTest : public ltf::test::StoreTest {
protected:
    void TearDown() override
    {
        StoreHooks::reset();
        StoreTest::TearDown();
    }
    QString icon() { return Defaults::standard().stringForKey(kStatusPillIconImageName); }
};

TEST_F(ChangeTrackerTest, MarkingCountsGuidsOnceAndTellsObserversInOrder)
{
    auto a = createWebsite();
    auto b = createWebsite();
    auto& tracker = ChangeTracker::sharedInstance();
    StoreHooks::setMachineState([] { return 1; });
    EXPECT_FALSE(tracker.isDirty());
    EXPECT_EQ(tracker.fullStatusString(), QStringLiteral("No unsaved changes"));

    QStringList announced;
    QObject::connect(&tracker, &ChangeTracker::statusStringChanged, [&](const QString& s) { announced << QStringLiteral("short:") + s; });
    QObject::connect(&tracker, &ChangeTracker::fullStatusStringChanged, [&](const QString& s) { announced << QStringLiteral("long:") + s; });
    QStringList single;
    NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(NotificationSingleWebsiteDidUpdate),
                                                    [&](const QVariant& o) { single << o.toString(); }, &tracker);

    tracker.markWebsiteDirty(a->guid());
    EXPECT_TRUE(tracker.isDirty());
    EXPECT_EQ(tracker.statusString(), QStringLiteral("1"));
    EXPECT_EQ(tracker.fullStatusString(), QStringLiteral("One website has an unsaved change"));
    EXPECT_EQ(icon(), QString::fromLatin1(NSImageNameStatusPartiallyAvailable));
    EXPECT_EQ(announced, (QStringList{QStringLiteral("short:1"), QStringLiteral("long:One website has an unsaved change")}));
    EXPECT_EQ(single, QStringList{a->guid()});

    tracker.markWebsiteDirty(b->guid());
    tracker.markWebsiteDirty(a->guid());
    EXPECT_EQ(tracker.statusString(), QStringLiteral("2"));
    EXPECT_EQ(tracker.fullStatusString(), QStringLiteral("2 websites have unsaved changes"));
    tracker.markWebsiteDirty(QString()); // ignored
    EXPECT_EQ(single.size(), 3);
    EXPECT_EQ(tracker.dirtyWebsites().size(), 2u);
}

// A deletion still to apply is a pending change after a restart too; a
// guid whose website vanished otherwise is forgotten.
TEST_F(ChangeTrackerTest, TheSetSurvivesARestartWithItsPendingDeletions)
{
    auto kept = createWebsite();
    auto deleted = createWebsite();
    auto vanished = createWebsite();
    auto& before = ChangeTracker::sharedInstance();
    for (const auto& website : {kept, deleted, vanished})
        before.markWebsiteDirty(website->guid());
    before.markWebsiteDeleted(deleted->guid());
    edit(deleted, [](Website& w) { w.managedObjectContext()->deleteRecord(w.shared_from_this()); });
    edit(vanished, [](Website& w) { w.managedObjectContext()->deleteRecord(w.shared_from_this()); });
    EXPECT_EQ(before.statusString(), QStringLiteral("3"));

    // Restart: store, defaults and tracker all come back from disk.
    ltf::test::resetProcessState();
    store = WebsiteStore::open();
    ASSERT_NE(store, nullptr);
    auto& tracker = ChangeTracker::sharedInstance();
    EXPECT_TRUE(tracker.isDirty());
    QStringList expected{kept->guid(), deleted->guid()};
    expected.sort();
    EXPECT_EQ(tracker.dirtyGUIDs().keys(), expected);
    EXPECT_EQ(tracker.statusString(), QStringLiteral("2"));
    // The reduced set was written back at once.
    EXPECT_EQ(Defaults::standard().dictionaryForKey(kDirtyGUIDs).keys(), expected);

    // Only a pending deletion: still dirty after a restart; clean once applied.
    tracker.markClean();
    tracker.markWebsiteDirty(deleted->guid());
    tracker.markWebsiteDeleted(deleted->guid());
    ltf::test::resetProcessState();
    store = WebsiteStore::open();
    EXPECT_TRUE(ChangeTracker::sharedInstance().isDirty());
    EXPECT_EQ(ChangeTracker::sharedInstance().statusString(), QStringLiteral("1"));
    ChangeTracker::sharedInstance().markClean();
    EXPECT_TRUE(Defaults::standard().stringArrayForKey(kDeletedGUIDs).isEmpty());
}

TEST_F(ChangeTrackerTest, MarkCleanEmptiesTheSetAndAnnouncesIt)
{
    auto& tracker = ChangeTracker::sharedInstance();
    int cleaned = 0;
    NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(NotificationWebsitesDidUpdate),
                                                    [&](const QVariant& o) { cleaned += o.isValid() ? 100 : 1; }, &tracker);
    tracker.markClean(); // also on an empty set
    EXPECT_EQ(cleaned, 1);
    tracker.markWebsiteDirty(createWebsite()->guid());
    tracker.markClean();
    EXPECT_EQ(cleaned, 2);
    EXPECT_FALSE(tracker.isDirty());
    EXPECT_TRUE(Defaults::standard().dictionaryForKey(kDirtyGUIDs).isEmpty());
    EXPECT_TRUE(Defaults::standard().hasValue(kDirtyGUIDs));
}

// The light is the machine's: pending changes turn it yellow only while
// the machine runs; their number is the text in every state.
TEST_F(ChangeTrackerTest, PillIconFollowsTheMachineAndPendingChangesOnlyWhileItRuns)
{
    auto& tracker = ChangeTracker::sharedInstance();
    const QString pending = createWebsite()->guid();
    const QString red = QString::fromLatin1(NSImageNameStatusUnavailable);
    const QString green = QString::fromLatin1(NSImageNameStatusAvailable);
    const QString yellow = QString::fromLatin1(NSImageNameStatusPartiallyAvailable);
    struct Case {
        std::optional<QString> override;
        int state;
        bool dirty;
        QString icon;
    };
    const Case cases[] = {
        {std::nullopt, 0, false, red},
        {std::nullopt, 0, true, red},
        {std::nullopt, 1, false, green},
        {std::nullopt, 3, false, green}, // unusual state: unchanged
        {std::nullopt, 1, true, yellow},
        {std::nullopt, 2, true, red},
        {std::nullopt, 3, true, yellow}, // unusual state with changes waiting
        {std::nullopt, 2, false, red},
        {QStringLiteral("Restarting Web Server..."), 1, true, QString("")},
        {QStringLiteral("Restarting Web Server..."), 1, false, QString("")},
        {std::nullopt, 3, false, QString("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state << ", dirty " << c.dirty);
        StoreHooks::setStatusOverride([&c] { return c.override; });
        StoreHooks::setMachineState([&c] { return c.state; });
        if (c.dirty)
            tracker.markWebsiteDirty(pending);
        else
            tracker.markClean();
        EXPECT_EQ(tracker.statusString(), c.dirty ? QStringLiteral("1") : QStringLiteral(""));
        EXPECT_EQ(icon(), c.icon);
    }
}

// A tracker made before the store opened keeps every guid it read; once the
// store opens, those of deleted websites go, so the count and isDirty agree.
TEST_F(ChangeTrackerTest, ATrackerMadeBeforeTheStorePrunesWhenItOpens)
{
    auto kept = createWebsite();
    Defaults::standard().setObject(kDirtyGUIDs, QVariantMap{{QStringLiteral("GONE-GUID"), true}});
    WebsiteStore::close();
    ltf::test::resetProcessState();

    auto& tracker = ChangeTracker::sharedInstance();
    EXPECT_EQ(tracker.statusString(), QStringLiteral("1"));
    store = WebsiteStore::open();
    ASSERT_NE(store, nullptr);
    EXPECT_FALSE(tracker.isDirty());
    EXPECT_EQ(tracker.statusString(), QStringLiteral(""));
    EXPECT_EQ(tracker.fullStatusString(), QStringLiteral("No unsaved changes"));
    EXPECT_TRUE(Defaults::standard().dictionaryForKey(kDirtyGUIDs).isEmpty());
}

// Another website's change marks a website only when it changes whether
// that one is served, as its virtual host in place tells; a deletion told
// before it is written counts once the store has saved it.
TEST_F(ChangeTrackerTest, AnotherWebsitesChangeMarksOnlyAWebsiteItServesOtherwise)
{
    const QString folder = makeFolder(QStringLiteral("sites/shop"));
    const auto named = [&](const char* name) {
        return createWebsite([&](Website& w) {
            w.setDomainName(QString::fromLatin1(name));
            w.setLocalPath(folder);
        });
    };
    const WebsitePtr owner = named("shop");
    const WebsitePtr second = named("shop");
    const WebsitePtr blog = named("blog");
    ChangeTracker& tracker = ChangeTracker::sharedInstance();
    tracker.markClean();
    // blog is served and its virtual host is in place.
    ASSERT_TRUE(QFile::copy(Bundle::pathForResource(QStringLiteral("VirtualHost"), QStringLiteral("conf")),
                            ApplicationExtras::templatesDirectory() + QStringLiteral("/VirtualHost.conf")));
    writeFile(QDir(home()).relativeFilePath(ApplicationExtras::localSitesAvailableDirectory()) + QStringLiteral("/blog.lanternfold.localhost.conf"),
              blog->confString()->toUtf8());

    // A name typed and withdrawn elsewhere: blog stays as it is.
    Website::postNameChangedHands(QStringLiteral("blog"), owner->guid());
    // As the window deletes a website: told first, written after.
    Website::postNameChangedHands(QStringLiteral("shop"), owner->guid());
    ltf::test::spinFor(100);
    EXPECT_FALSE(tracker.isDirty());
    const qint64 id = owner->objectID();
    store->saveWithBlockAndWait([id](RecordContext& context) { context.deleteRecord(context.objectWithID(Website::entityName(), id)); });
    EXPECT_TRUE(ltf::test::spinUntil([&] { return tracker.containsGUID(second->guid()); }));
    EXPECT_FALSE(tracker.containsGUID(blog->guid()));
}
