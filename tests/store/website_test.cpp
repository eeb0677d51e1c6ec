/*
 * Checks the website record against a store fixture: defaults and free names for new records, sort
 * order, name normalisation, the validity check with its explanatory text, host-name rules, which
 * website keeps a contested name, change announcements, group deletion, and the dependency table
 * of derived keys with their observers. Records are made by createWebsite, optionally as a group,
 * and changed by edit, which the tests treat as a background save merged into the main context;
 * reads go through the main context. Validity cases compare both the boolean and the exact reason
 * text, and require URLs only for valid websites.
 */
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

// Adds nothing to the store fixture; each test starts with an empty store.
class WebsiteRecord : public ltf::test::StoreTest {};

TEST_F(WebsiteRecord, NewRecordsGetTheirDefaultsAndFreeNames)
{
    // The preference set here must be copied into directoryDirectives of each new record.
    Defaults::standard().setString(kCustomDirectoryDirectives, QStringLiteral("Options +Indexes"));
    auto first = createWebsite();
    // The first record gets the bare default name and sort order 0.
    EXPECT_EQ(first->domainName(), QStringLiteral("new-website"));
    EXPECT_EQ(first->sortOrderValue(), 0);
    // A guid is uppercase hexadecimal in 8-4-4-4-12 groups.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(first->guid()).hasMatch()) << first->guid().toStdString();
    EXPECT_EQ(first->localPath(), QStringLiteral(""));
    // localPath is empty but not null, unlike virtualHostDirectives below.
    EXPECT_FALSE(first->localPath().isNull());
    EXPECT_EQ(first->webRoot(), QStringLiteral(""));
    EXPECT_EQ(first->directoryDirectives(), QStringLiteral("Options +Indexes"));
    EXPECT_TRUE(first->virtualHostDirectives().isNull()); // never set in the preferences
    EXPECT_TRUE(first->enabledValue());
    EXPECT_FALSE(first->useCertbotValue());
    EXPECT_TRUE(first->newIsExpanded());

    auto second = createWebsite();
    // The second record gets the number spelled out as a suffix and the next sort order.
    EXPECT_EQ(second->domainName(), QStringLiteral("new-website-two"));
    EXPECT_EQ(second->sortOrderValue(), 1);
    EXPECT_NE(second->guid(), first->guid());

    // A gap is filled first: new-website and new-website-three taken.
    edit(second, [](Website& w) { w.setDomainName(QStringLiteral("new-website-three")); });
    // With new-website and new-website-three taken, the lowest free suffix, two, is chosen before
    // anything after three.
    EXPECT_EQ(createWebsite()->domainName(), QStringLiteral("new-website-two"));
    // Now one, two and three are taken, so the next free name is four.
    EXPECT_EQ(createWebsite()->domainName(), QStringLiteral("new-website-four"));
}

TEST_F(WebsiteRecord, GroupsNeverTakeAWebsiteName)
{
    auto group = createWebsite([](Website& w) { w.setDomainName(QStringLiteral("new-website")); }, true);
    // The group keeps the raw name it was given, yet the next website still gets new-website, so
    // group names are never counted as taken.
    EXPECT_EQ(group->primitiveDomainName(), QStringLiteral("new-website"));
    EXPECT_EQ(createWebsite()->domainName(), QStringLiteral("new-website"));
}

TEST_F(WebsiteRecord, NextSortOrderCountsEveryRecordAtAnyDepth)
{
    auto group = createWebsite({}, true);
    auto nested = createWebsite([&](Website& w) {
        // Sort order 41 is set on a record nested inside a group.
        w.setSortOrderValue(41);
        w.setParent(w.managedObjectContext()->objectInContext(group));
    });
    EXPECT_EQ(nested->parentWebsite()->guid(), group->guid());
    // The next sort order is the highest of all records plus one, 41 + 1 = 42, so nested records
    // are counted too.
    EXPECT_EQ(createWebsite()->sortOrderValue(), 42);
}

TEST_F(WebsiteRecord, NameRules)
{
    auto site = createWebsite([](Website& w) { w.setDomainName(QStringLiteral("My Site\tTwo")); });
    // Only U+0020 spaces are removed and letters lowercased: "My Site\tTwo" becomes "mysite\ttwo",
    // the tab kept.
    EXPECT_EQ(site->primitiveDomainName(), QStringLiteral("mysite\ttwo")); // only U+0020 goes
    EXPECT_EQ(site->domainName(), QStringLiteral("mysite\ttwo"));

    auto group = createWebsite([](Website& w) { w.setDomainName(QStringLiteral("My Site")); }, true);
    // A group stores its name raw but reads an empty domainName, is never valid and has no local
    // URL.
    EXPECT_EQ(group->primitiveDomainName(), QStringLiteral("My Site"));
    EXPECT_EQ(group->domainName(), QStringLiteral(""));
    EXPECT_FALSE(group->isValid());
    EXPECT_EQ(group->localURL(), QStringLiteral(""));

    // A name stored by other means still reads normalised.
    edit(site, [](Website& w) { w.setPrimitiveValue(QStringLiteral("domainName"), QStringLiteral("Big Shop")); });
    // The primitive setter skips normalisation, so the getter normalises on read: "Big Shop" reads
    // "bigshop".
    EXPECT_EQ(site->domainName(), QStringLiteral("bigshop"));
}

// A website is valid exactly when an apply serves it; the text says what
// stands in the way and how to mend it.
TEST_F(WebsiteRecord, ValidityAndItsText)
{
    const QString folder = makeFolder(QStringLiteral("site"));
    makeFolder(QStringLiteral("site/public"));
    makeFolder(QStringLiteral("site/public html/$x {y}"));
    const QString plainFile = writeFile(QStringLiteral("file"), "x");
    writeFile(QStringLiteral("site/index.html"), "x");
    // Links inside the folder: one to a folder beside it, one within it.
    makeFolder(QStringLiteral("outside"));
    // A relative link from inside the folder to a folder beside it, for the link-outside case.
    ASSERT_TRUE(QFile::link(QStringLiteral("../outside"), folder + QStringLiteral("/out")));
    // A relative link to public, which stays inside the folder once followed.
    ASSERT_TRUE(QFile::link(QStringLiteral("public"), folder + QStringLiteral("/current")));
    // And one by an absolute path, which the machine does not have.
    ASSERT_TRUE(QFile::link(folder + QStringLiteral("/public"), folder + QStringLiteral("/absolute")));
    // Fills the %1 of a reason format with the offending path.
    const auto format = [](const char* text, const QString& path) { return QString::fromLatin1(text).arg(path); };
    struct Case {
        QString name;
        QString path;
        QString webRoot;
        // A case is valid exactly when its reason equals the ok text.
        QString reason; // valid when it is the "correctly configured" text
        bool enabled = true;
    };
    auto nameReason = [](const char* name, const char* problem) {
        // Fills the host-name reason format with the name as typed and the rule it broke.
        return QString::fromLatin1(kValidityHostNameFormat).arg(QString::fromUtf8(name), QString::fromLatin1(problem));
    };
    const QString ok = QString::fromLatin1(kValidityOK);
    const QString characters = QString::fromLatin1(kValidityWebRootCharacters);
    const QString outside = QString::fromLatin1(kValidityWebRootOutside);
    const QString empty("");
    // One label of 64 characters, one more than a label may hold.
    const QString longLabel(64, QLatin1Char('a'));
    const Case cases[] = {
        {QStringLiteral("shop"), folder, empty, ok},
        {QStringLiteral("off"), folder, empty, QString::fromLatin1(kValidityDisabled), false},
        // Each folder problem says what is wrong and what to do.
        {QStringLiteral("file"), plainFile, empty, format(kValidityFolderIsFileFormat, plainFile)},
        {QStringLiteral("missing"), home() + QStringLiteral("/missing"), empty,
         format(kValidityFolderMissingFormat, home() + QStringLiteral("/missing"))},
        {QStringLiteral("nopath"), empty, empty, QString::fromLatin1(kValidityNoFolder)},
        {empty, folder, empty, QString::fromLatin1(kValidityNoName)},
        {empty, home() + QStringLiteral("/missing"), empty, QString::fromLatin1(kValidityNoNameNoFolder)},
        // The machine mounts the folder by its full path, and never the whole disk.
        {QStringLiteral("relative"), QStringLiteral("."), empty, QString::fromLatin1(kValidityRelativeFolder)},
        {QStringLiteral("tilde"), QStringLiteral("~/Sites/hello"), empty,
         QString::fromLatin1(kValidityTildeFolderFormat).arg(QStringLiteral("~/Sites/hello"), QDir::homePath() + QStringLiteral("/Sites/hello"))},
        {QStringLiteral("root"), QStringLiteral("/"), empty, QString::fromLatin1(kValidityRootFolder)},
        {QStringLiteral("aboveroot"), QStringLiteral("/tmp/../.."), empty, QString::fromLatin1(kValidityRootFolder)},
        // Names the apply could not serve.
        {QStringLiteral("my_site"), folder, empty, nameReason("my_site", kHostNameCharacters)},
        {QStringLiteral("café"), folder, empty, nameReason("café", kHostNameCharacters)},
        {QStringLiteral("../evil"), folder, empty, nameReason("../evil", kHostNameCharacters)},
        {QStringLiteral("evil\n"), folder, empty, nameReason("evil\n", kHostNameCharacters)},
        {QStringLiteral("123"), folder, empty, nameReason("123", kHostNameAddress)},
        {longLabel, folder, empty, nameReason(longLabel.toLatin1().constData(), kHostNameLongLabel)},
        {QStringLiteral("-shop"), folder, empty, nameReason("-shop", kHostNameHyphen)},
        {QStringLiteral("a..b"), folder, empty, nameReason("a..b", kHostNameEmptyLabel)},
        {QStringLiteral("start"), folder, empty, QString::fromLatin1(kValidityStartPageName)},
        // Web roots: by components, relative ones inside the folder.
        {QStringLiteral("relroot"), folder, QStringLiteral("public"), ok},
        {QStringLiteral("slashes"), folder + QStringLiteral("/"), folder + QStringLiteral("/public/"), ok},
        {QStringLiteral("same"), folder, folder, ok},
        {QStringLiteral("spaces"), folder, folder + QStringLiteral("/public html/$x {y}"), ok},
        {QStringLiteral("sibling"), folder, folder + QStringLiteral("2"), outside},
        {QStringLiteral("climb"), folder, folder + QStringLiteral("/../../../../etc"), outside},
        {QStringLiteral("relclimb"), folder, QStringLiteral("../.."), outside},
        {QStringLiteral("elsewhere"), folder, QStringLiteral("/etc"), outside},
        {QStringLiteral("joined"), folder, QStringLiteral("/x$") + folder + QStringLiteral("{APACHE_LOG_DIR}"), outside},
        // Apache is given the web root itself: it must be a folder that is
        // there, inside the website's folder once links are followed.
        {QStringLiteral("typo"), folder, QStringLiteral("pubilc"),
         format(kValidityWebRootMissingFormat, folder + QStringLiteral("/pubilc"))},
        {QStringLiteral("fileroot"), folder, folder + QStringLiteral("/index.html"),
         format(kValidityWebRootIsFileFormat, folder + QStringLiteral("/index.html"))},
        {QStringLiteral("linkout"), folder, QStringLiteral("out"),
         format(kValidityWebRootLinkOutsideFormat, folder + QStringLiteral("/out"))},
        {QStringLiteral("linkin"), folder, QStringLiteral("current"), ok},
        {QStringLiteral("linkabs"), folder, QStringLiteral("absolute"),
         QString::fromLatin1(kValidityWebRootLinkAbsoluteFormat)
             .arg(folder + QStringLiteral("/absolute"), folder + QStringLiteral("/public"), QStringLiteral("public"))},
        // The web root stands inside Apache's quoted paths.
        {QStringLiteral("quote"), folder, folder + QStringLiteral("/a\"\nUse evil"), characters},
        {QStringLiteral("backslash"), folder, folder + QStringLiteral("/trailing\\"), characters},
        {QStringLiteral("variable"), folder, QStringLiteral("${APACHE_LOG_DIR}"), characters},
        {QStringLiteral("tab"), folder, folder + QStringLiteral("/tab\there"), characters},
        {QStringLiteral("del"), folder, folder + QStringLiteral("/del\x7f"), characters},
        {empty, folder, QStringLiteral("/a\"b"), QString::fromLatin1(kValidityNoName)},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh website, so an earlier case cannot take a name from a later one.
        auto site = createWebsite([&](Website& w) {
            w.setEnabledValue(c.enabled);
            w.setDomainName(c.name);
            w.setLocalPath(c.path);
            w.setWebRoot(c.webRoot);
        });
        // Name, folder and web root together identify a failing case in the output.
        const std::string label = (c.name + QLatin1Char(' ') + c.path + QLatin1Char(' ') + c.webRoot).toStdString();
        // Validity and reason are checked apart so a right boolean cannot hide a wrong text.
        EXPECT_EQ(site->isValid(), c.reason == ok) << label;
        EXPECT_EQ(site->validityReason().toStdString(), c.reason.toStdString()) << label;
        // Nothing is derived from a website that is not served.
        EXPECT_EQ(site->localURL().isEmpty(), c.reason != ok) << label;
        EXPECT_EQ(site->xipURL().isEmpty(), c.reason != ok) << label;
    }
}

TEST_F(WebsiteRecord, HostNames)
{
    // Each pair is a candidate name and whether isHostName accepts it; newlines, dots at the ends,
    // slashes and underscores are all refused.
    const std::pair<const char*, bool> cases[] = {
        {"shop", true},         {"my-shop.test", true}, {"a", true},          {"Shop", true},
        {"", false},            {"-shop", false},       {"shop-", false},     {"sh op", false},
        {"shop\n127.0.0.1 evil", false},                {"evil\n", false},    {"shop\r", false},
        {"../etc", false},      {"sh/op", false},       {"shop..test", false}, {"x.", false},
        {"a*.test", false},     {"sh_op", false},
        // An address is not a host name, nor is a name that browsers read
        // as one: its last part a decimal, octal or hexadecimal number.
        {"203.0.113.7", false}, {"1234", false},        {"203.0.113.", false}, {"shop2", true}, {"203-0-113-7", true},
        {"www.1", false},       {"shop.0777", false},   {"0x7f000001", false}, {"a.0X7F", false}, {"a.0x", false},
        {"0x7f.shop", true},    {"shop.0xg", true},     {"shop.1a", true},     {"x0.shop", true}, {"cafe", true},
    };
    for (const auto& [name, ok] : cases)
        EXPECT_EQ(Website::isHostName(QString::fromLatin1(name)), ok) << name;
    // 63 characters is the longest single label accepted; 64 is refused.
    EXPECT_TRUE(Website::isHostName(QString(63, QLatin1Char('a'))));
    EXPECT_FALSE(Website::isHostName(QString(64, QLatin1Char('a'))));
    // Five labels of 60 characters, each followed by a dot, make a 305-character name that is
    // refused.
    EXPECT_FALSE(Website::isHostName((QString(60, QLatin1Char('a')) + QLatin1Char('.')).repeated(5)));
}

// Two websites never serve one name: the one that had it first keeps it.
TEST_F(WebsiteRecord, ANameBelongsToTheWebsiteThatHadItFirst)
{
    const QString one = makeFolder(QStringLiteral("one"));
    const QString two = makeFolder(QStringLiteral("two"));
    auto named = [&](const QString& name, const QString& folder) {
        return createWebsite([&](Website& w) {
            w.setDomainName(name);
            w.setLocalPath(folder);
        });
    };
    // The batch answer (start page, Vagrantfile, apply, announcements) is
    // the one each website gives.
    auto batchAgrees = [this] {
        QStringList each, batch;
        for (const WebsitePtr& website : Website::findAll(main()))
            if (website->isValid())
                each << website->guid();
        for (const WebsitePtr& website : Website::findAllValid(main()))
            batch << website->guid();
        return each == batch;
    };
    const QString taken = QString::fromLatin1(kValidityNameTakenFormat).arg(QStringLiteral("shop"));
    auto first = named(QStringLiteral("shop"), one);
    // SHOP normalises to shop, so it contends for the first website's name.
    auto second = named(QStringLiteral("SHOP"), two);
    // A group with the same name must not change the outcome.
    createWebsite([](Website& w) { w.setDomainName(QStringLiteral("shop")); }, true); // a group takes no name
    EXPECT_TRUE(first->isValid());
    EXPECT_FALSE(second->isValid());
    EXPECT_TRUE(batchAgrees());
    // The loser's reason names the contested name in its normalised form.
    EXPECT_EQ(second->validityReason().toStdString(), taken.toStdString());
    EXPECT_EQ(second->localURL(), QString(""));

    // Renaming the first frees the name at once; taking it back comes too late.
    edit(first, [](Website& w) { w.setDomainName(QStringLiteral("blog")); });
    EXPECT_TRUE(second->isValid());
    EXPECT_TRUE(batchAgrees());
    // Taking shop back makes the first website's claim newer than the second's, so the first one
    // loses.
    edit(first, [](Website& w) { w.setDomainName(QStringLiteral("Shop")); });
    EXPECT_TRUE(second->isValid());
    EXPECT_FALSE(first->isValid());
    EXPECT_TRUE(batchAgrees());
    // Storing the same name again (as every save of the form does) keeps its age.
    edit(second, [](Website& w) { w.setDomainName(QStringLiteral("shop")); });
    EXPECT_TRUE(second->isValid());
    EXPECT_TRUE(batchAgrees());

    // Names stored before they were dated: the website made first keeps
    // the name, also after the form stores it again.
    for (const WebsitePtr& each : {first, second})
        edit(each, [](Website& w) {
            // The primitive setter stores the name without dating it, and the date is cleared.
            w.setPrimitiveValue(QStringLiteral("domainName"), QStringLiteral("shop"));
            // With no dates on either record, the tie goes to the website made first.
            w.setPrimitiveValue(QStringLiteral("nameTakenDate"), QVariant());
        });
    EXPECT_TRUE(first->isValid());
    EXPECT_TRUE(batchAgrees());
    edit(first, [](Website& w) {
        // Storing the same name through the setter, beside another edit, keeps the first website
        // the owner.
        w.setDomainName(QStringLiteral("shop"));
        w.setVirtualHostDirectives(QStringLiteral("# edited"));
    });
    EXPECT_TRUE(first->isValid());
    EXPECT_FALSE(second->isValid());
    EXPECT_TRUE(batchAgrees());

    // A website that is not served holds no name.
    edit(first, [](Website& w) { w.setEnabledValue(false); });
    EXPECT_TRUE(second->isValid());
    EXPECT_TRUE(batchAgrees());
    edit(first, [&](Website& w) {
        w.setEnabledValue(true);
        // Re-enabled but with a missing folder, the first is still not served and still holds no
        // name.
        w.setLocalPath(home() + QStringLiteral("/missing"));
    });
    EXPECT_TRUE(second->isValid());
    EXPECT_TRUE(batchAgrees());
}

TEST_F(WebsiteRecord, ChangesOfStoredRecordsAreAnnouncedOnMainOncePerChange)
{
    // Each list gathers the guids announced for one notification.
    QStringList bonjour, ngrok;
    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(QString::fromLatin1(NOTE_REFRESH_BONJOUR), [&](const QVariant& o) {
        // Announcements must arrive on the main thread whatever thread saved the change.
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
    // Setting fields while the record is created announces nothing.
    EXPECT_TRUE(bonjour.isEmpty()); // nothing while the record is being created

    edit(site, [](Website& w) {
        w.setDomainName(QStringLiteral("store"));
        w.setLocalPath(QStringLiteral("/srv"));
        w.setEnabledValue(false);
        // Four fields change in one edit and each one counts for an announcement.
        w.setWebRoot(QStringLiteral("/srv/public")); // the web root decides validity too
    });
    // Waits for four announcements, then spins a little longer so any extra would show in the
    // comparison.
    ASSERT_TRUE(ltf::test::spinUntil([&] { return bonjour.size() >= 4; }));
    ltf::test::spinFor(20);
    // Exactly four announcements, each carrying the website's guid.
    EXPECT_EQ(bonjour, QStringList(4, site->guid()));

    edit(site, [](Website& w) { w.setNgrokURL(QStringLiteral("https://abc.ngrok.io")); });
    edit(site, [](Website& w) { w.setNgrokURL(QString()); });
    // Setting and then clearing the URL are two changes and give two announcements.
    ASSERT_TRUE(ltf::test::spinUntil([&] { return ngrok.size() == 2; }));
    EXPECT_EQ(ngrok, QStringList(2, site->guid()));
    EXPECT_TRUE(site->ngrokURL().isNull());
    // With the URL cleared, the button offers to connect.
    EXPECT_EQ(site->titleForNgrokButton(), QStringLiteral("Connect"));
}

TEST_F(WebsiteRecord, DeletingAGroupDeletesItsWebsitesAtEveryDepth)
{
    auto group = createWebsite({}, true);
    // A group inside the group and a website inside that give three levels under the outer group.
    auto inner = createWebsite([&](Website& w) { w.setParent(w.managedObjectContext()->objectInContext(group)); }, true);
    createWebsite([&](Website& w) { w.setParent(w.managedObjectContext()->objectInContext(inner)); });
    auto outside = createWebsite();
    ASSERT_EQ(Website::findAll(main()).size(), 4u);
    // Deleting the outer group must take both nested records with it.
    edit(group, [](Website& w) { w.managedObjectContext()->deleteRecord(w.shared_from_this()); });
    const Websites left = Website::findAll(main());
    // Only the website outside the group remains.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]->guid(), outside->guid());
}

TEST_F(WebsiteRecord, DependencyTable)
{
    // isValid depends on exactly these four keys, in this order.
    EXPECT_EQ(Website::keyPathsForValuesAffectingValueForKey(QStringLiteral("isValid")),
              (QStringList{QStringLiteral("enabled"), QStringLiteral("domainName"), QStringLiteral("localPath"),
                           QStringLiteral("webRoot")}));
    EXPECT_EQ(Website::keyPathsForValuesAffectingValueForKey(QStringLiteral("publicURL")), QStringList{QStringLiteral("ngrokURL")});
    EXPECT_EQ(Website::keyPathsForValuesAffectingValueForKey(QStringLiteral("xipURL")), QStringList{QStringLiteral("domainName")});
    // A stored key such as webRoot depends on nothing.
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
        // Sorted so the comparison does not depend on the order of observer calls.
        heard.sort();
        EXPECT_EQ(heard, each.expected) << each.change << " (background save)";
    }
    // ... and set in the main context itself.
    heard.clear();
    // Set directly in the main context rather than merged from a save.
    website->setNgrokURL(QString());
    heard.sort();
    EXPECT_EQ(heard, (QStringList{"publicURL", "titleForNgrokButton"}));

    // A destroyed receiver is never called again.
    auto* shortLived = new QObject;
    int calls = 0;
    website->observe(QStringLiteral("isValid"), shortLived, [&calls] { ++calls; });
    // The receiver is destroyed before the change that would have called it.
    delete shortLived;
    edit(website, [](Website& w) { w.setEnabledValue(true); });
    // The callback tied to the destroyed receiver never runs.
    EXPECT_EQ(calls, 0);
}
