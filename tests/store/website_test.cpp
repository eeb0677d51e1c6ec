#include "platform/defaults.h"
#include "platform/notification_center.h"
#include "store/application_extras.h"
#include "store/keys.h"
#include "support/spin.h"
#include "support/store_fixture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

using namespace ltf;

class WebsiteRecord : public ltf::test::StoreTest {};

TEST_F(WebsiteRecord, NewRecordsGetTheirDefaultsAndFreeNames)
{
    Defaults::standard().setString(kCustomDirectoryDirectives, QStringLiteral("Options +Indexes"));
    auto first = createWebsite();
    EXPECT_EQ(first->domainName(), QStringLiteral("new-website"));
    EXPECT_EQ(first->sortOrderValue(), 0);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(first->guid()).hasMatch()) << first->guid().toStdString();
    EXPECT_EQ(first->localPath(), QStringLiteral(""));
    EXPECT_FALSE(first->localPath().isNull());
    EXPECT_EQ(first->webRoot(), QStringLiteral(""));
    EXPECT_EQ(first->directoryDirectives(), QStringLiteral("Options +Indexes"));
    EXPECT_TRUE(first->virtualHostDirectives().isNull()); // never set in the preferences
    EXPECT_TRUE(first->enabledValue());
    EXPECT_FALSE(first->useCertbotValue());
    EXPECT_TRUE(first->newIsExpanded());

    auto second = createWebsite();
    EXPECT_EQ(second->domainName(), QStringLiteral("new-website-two"));
    EXPECT_EQ(second->sortOrderValue(), 1);
    EXPECT_NE(second->guid(), first->guid());

    // A gap is filled first: new-website and new-website-three taken.
    edit(second, [](Website& w) { w.setDomainName(QStringLiteral("new-website-three")); });
    EXPECT_EQ(createWebsite()->domainName(), QStringLiteral("new-website-two"));
    EXPECT_EQ(createWebsite()->domainName(), QStringLiteral("new-website-four"));
}

TEST_F(WebsiteRecord, GroupsNeverTakeAWebsiteName)
{
    auto group = createWebsite([](Website& w) { w.setDomainName(QStringLiteral("new-website")); }, true);
    EXPECT_EQ(group->primitiveDomainName(), QStringLiteral("new-website"));
    EXPECT_EQ(createWebsite()->domainName(), QStringLiteral("new-website"));
}

TEST_F(WebsiteRecord, NextSortOrderCountsEveryRecordAtAnyDepth)
{
    auto group = createWebsite({}, true);
    auto nested = createWebsite([&](Website& w) {
        w.setSortOrderValue(41);
        w.setParent(w.managedObjectContext()->objectInContext(group));
    });
    EXPECT_EQ(nested->parentWebsite()->guid(), group->guid());
    EXPECT_EQ(createWebsite()->sortOrderValue(), 42);
}

TEST_F(WebsiteRecord, NameRules)
{
    auto site = createWebsite([](Website& w) { w.setDomainName(QStringLiteral("My Site\tTwo")); });
    EXPECT_EQ(site->primitiveDomainName(), QStringLiteral("mysite\ttwo")); // only U+0020 goes
    EXPECT_EQ(site->domainName(), QStringLiteral("mysite\ttwo"));

    auto group = createWebsite([](Website& w) { w.setDomainName(QStringLiteral("My Site")); }, true);
    EXPECT_EQ(group->primitiveDomainName(), QStringLiteral("My Site"));
    EXPECT_EQ(group->domainName(), QStringLiteral(""));
    EXPECT_FALSE(group->isValid());
    EXPECT_EQ(group->localURL(), QStringLiteral(""));

    // A name stored by other means still reads normalised.
    edit(site, [](Website& w) { w.setPrimitiveValue(QStringLiteral("domainName"), QStringLiteral("Big Shop")); });
    EXPECT_EQ(site->domainName(), QStringLiteral("bigshop"));
}

TEST_F(WebsiteRecord, ValidityAndItsText)
{
    const QString folder = makeFolder(QStringLiteral("site"));
    const QString plainFile = writeFile(QStringLiteral("file"), "x");
    struct Case {
        bool enabled;
        QString name;
        QString path;
        bool valid;
        const char* reason;
        QString webRoot = QString("");
    };
    const char* const webRootReason =
        "Website web root is not valid: it may not hold a double quote, a backslash, \"${\" or a control character";
    const Case cases[] = {
        {true, QStringLiteral("shop"), folder, true, "Website is correctly configured"},
        {false, QStringLiteral("shop"), folder, false, "Website is disabled"},
        {true, QStringLiteral("shop"), plainFile, false, "Website folder is not valid"},
        {true, QStringLiteral("shop"), home() + QStringLiteral("/missing"), false, "Website folder is not valid"},
        {true, QStringLiteral("shop"), QString(""), false, "Website folder is not valid"},
        {true, QString(""), folder, false, "Website name is not valid"},
        {true, QString(""), home() + QStringLiteral("/missing"), false, "Website name and folder are not valid"},
        // The web root stands inside Apache's quoted paths.
        {true, QStringLiteral("shop"), folder, true, "Website is correctly configured", folder + QStringLiteral("/public html/$x {y}")},
        {true, QStringLiteral("shop"), folder, false, webRootReason, folder + QStringLiteral("/a\"\nUse evil")},
        {true, QStringLiteral("shop"), folder, false, webRootReason, folder + QStringLiteral("/trailing\\")},
        {true, QStringLiteral("shop"), folder, false, webRootReason, QStringLiteral("${APACHE_LOG_DIR}")},
        {true, QStringLiteral("shop"), folder, false, webRootReason, QStringLiteral("/x$") + folder + QStringLiteral("{APACHE_LOG_DIR}")},
        {true, QStringLiteral("shop"), folder, false, webRootReason, folder + QStringLiteral("/tab\there")},
        {true, QStringLiteral("shop"), folder, false, webRootReason, folder + QStringLiteral("/del\x7f")},
        {true, QString(""), folder, false, "Website name is not valid", QStringLiteral("/a\"b")},
    };
    for (const Case& c : cases) {
        auto site = createWebsite([&](Website& w) {
            w.setEnabledValue(c.enabled);
            w.setDomainName(c.name);
            w.setLocalPath(c.path);
            w.setWebRoot(c.webRoot);
        });
        EXPECT_EQ(site->isValid(), c.valid) << c.reason << " " << c.webRoot.toStdString();
        EXPECT_EQ(site->validityReason(), QString::fromLatin1(c.reason));
    }
}

TEST_F(WebsiteRecord, ChangesOfStoredRecordsAreAnnouncedOnMainOncePerChange)
{
    QStringList bonjour, ngrok;
    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(QString::fromLatin1(NOTE_REFRESH_BONJOUR), [&](const QVariant& o) {
        EXPECT_TRUE(Dispatch::isMainThread());
        bonjour << o.toString();
    }, store);
    center.addObserver(QString::fromLatin1(NOTE_NGROK_SHARE_CHANGED), [&](const QVariant& o) { ngrok << o.toString(); }, store);

    auto site = createWebsite([](Website& w) {
        w.setDomainName(QStringLiteral("shop"));
        w.setLocalPath(QStringLiteral("/tmp"));
        w.setEnabledValue(true);
    });
    ltf::test::spinFor(20);
    EXPECT_TRUE(bonjour.isEmpty()); // nothing while the record is being created

    edit(site, [](Website& w) {
        w.setDomainName(QStringLiteral("store"));
        w.setLocalPath(QStringLiteral("/srv"));
        w.setEnabledValue(false);
        w.setWebRoot(QStringLiteral("/srv/public")); // announces nothing on the LAN
    });
    ASSERT_TRUE(ltf::test::spinUntil([&] { return bonjour.size() >= 3; }));
    ltf::test::spinFor(20);
    EXPECT_EQ(bonjour, QStringList(3, site->guid()));

    edit(site, [](Website& w) { w.setNgrokURL(QStringLiteral("https://abc.ngrok.io")); });
    edit(site, [](Website& w) { w.setNgrokURL(QString()); });
    ASSERT_TRUE(ltf::test::spinUntil([&] { return ngrok.size() == 2; }));
    EXPECT_EQ(ngrok, QStringList(2, site->guid()));
    EXPECT_TRUE(site->ngrokURL().isNull());
    EXPECT_EQ(site->titleForNgrokButton(), QStringLiteral("Connect"));
}

TEST_F(WebsiteRecord, DeletingAGroupDeletesItsWebsitesAtEveryDepth)
{
    auto group = createWebsite({}, true);
    auto inner = createWebsite([&](Website& w) { w.setParent(w.managedObjectContext()->objectInContext(group)); }, true);
    createWebsite([&](Website& w) { w.setParent(w.managedObjectContext()->objectInContext(inner)); });
    auto outside = createWebsite();
    ASSERT_EQ(Website::findAll(main()).size(), 4u);
    edit(group, [](Website& w) { w.managedObjectContext()->deleteRecord(w.shared_from_this()); });
    const Websites left = Website::findAll(main());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]->guid(), outside->guid());
}

TEST_F(WebsiteRecord, DependencyTable)
{
    EXPECT_EQ(Website::keyPathsForValuesAffectingValueForKey(QStringLiteral("isValid")),
              (QStringList{QStringLiteral("enabled"), QStringLiteral("domainName"), QStringLiteral("localPath"),
                           QStringLiteral("webRoot")}));
    EXPECT_EQ(Website::keyPathsForValuesAffectingValueForKey(QStringLiteral("publicURL")), QStringList{QStringLiteral("ngrokURL")});
    EXPECT_EQ(Website::keyPathsForValuesAffectingValueForKey(QStringLiteral("xipURL")), QStringList{QStringLiteral("domainName")});
    EXPECT_TRUE(Website::keyPathsForValuesAffectingValueForKey(QStringLiteral("webRoot")).isEmpty());
}

// Observers of a derived key hear of every change of the keys it is made
// from, whether the change is made in the main context or merged in from a
// background save; other keys stay quiet.
TEST_F(WebsiteRecord, ObserversOfDerivedKeysHearOfTheKeysTheyDependOn)
{
    auto website = createWebsite();
    QObject receiver;
    QStringList heard;
    for (const char* key : {"isValid", "publicURL", "localURL", "titleForNgrokButton", "localPath"})
        website->observe(QString::fromLatin1(key), &receiver, [&heard, key] { heard << QString::fromLatin1(key); });

    const struct {
        const char* change;
        std::function<void(Website&)> edit;
        QStringList expected;
    } cases[] = {
        {"localPath", [this](Website& w) { w.setLocalPath(home()); }, {"isValid", "localPath"}},
        {"enabled", [](Website& w) { w.setEnabledValue(false); }, {"isValid"}},
        {"domainName", [](Website& w) { w.setDomainName(QStringLiteral("shop")); }, {"isValid", "localURL"}},
        {"ngrokURL", [](Website& w) { w.setNgrokURL(QStringLiteral("https://shop.example")); }, {"publicURL", "titleForNgrokButton"}},
        {"webRoot", [](Website& w) { w.setWebRoot(QStringLiteral("/srv")); }, {"isValid"}},
        {"unchanged", [](Website& w) { w.setEnabledValue(false); }, {}},
    };
    for (const auto& each : cases) {
        // Merged in from a background save...
        heard.clear();
        edit(website, each.edit);
        heard.sort();
        EXPECT_EQ(heard, each.expected) << each.change << " (background save)";
    }
    // ... and set in the main context itself.
    heard.clear();
    website->setNgrokURL(QString());
    heard.sort();
    EXPECT_EQ(heard, (QStringList{"publicURL", "titleForNgrokButton"}));

    // A destroyed receiver is never called again.
    auto* shortLived = new QObject;
    int calls = 0;
    website->observe(QStringLiteral("isValid"), shortLived, [&calls] { ++calls; });
    delete shortLived;
    edit(website, [](Website& w) { w.setEnabledValue(true); });
    EXPECT_EQ(calls, 0);
}
