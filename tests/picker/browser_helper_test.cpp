// The browser list in the shared suite, discovery, the default-browser test
// and Lanternfold's hand-over, against fake browsers in temporary XDG folders.
#include "picker/browser_helper.h"

#include "picker/keys.h"
#include "platform/defaults.h"
#include "platform/url_events.h"
#include "support/fake_browsers.h"

using namespace ltf;
using ltf::test::spinFor;
using ltf::test::spinUntil;

namespace {

QString str(const char* text) { return QString::fromLatin1(text); }

QVariantMap entry(const QString& path, const QString& name, bool enabled, qint64 sortOrder, const QString& version = {})
{
    return {{str(kBrowserName), name},       {str(kBrowserEnabled), enabled},
            {str(kBrowserPath), path},       {str(kBrowserSortOrder), sortOrder},
            {str(kBrowserVersion), version}, {str(kBrowserBundleID), QFileInfo(path).fileName()}};
}

class BrowserHelperTest : public ltf::test::FakeBrowsersTest {
protected:
    BrowserHelper& helper() { return BrowserHelper::sharedInstance(); }
    QVariantMap stored() { return helper().ltfDefaults().dictionaryForKey(str(kSavedBrowsers)); }
    QStringList names(const QVariantList& browsers)
    {
        QStringList result;
        for (const QVariant& browser : browsers)
            result << browser.toMap().value(str(kBrowserName)).toString();
        return result;
    }
};

} // namespace

TEST_F(BrowserHelperTest, FirstReadListsEveryBrowserEnabledAndStoresThemNumbered)
{
    Workspace::setVersionProvider([](const QString& path) { return path.contains(QLatin1String("fox")) ? QStringLiteral("115.0") : QString(); });
    const QString fox = addBrowser(QStringLiteral("fox"), QStringLiteral("Fox"));
    const QString crow = addBrowser(QStringLiteral("crow"), QStringLiteral("Crow"));
    // Our own programs are never offered, whatever the letter case.
    addBrowser(QStringLiteral("ltfpicker"), QStringLiteral("Lanternfold Browser Picker"));
    addBrowser(QStringLiteral("helper"), QStringLiteral("LanternFOLD Helper"));
    // Nor entries that cannot start, nor helpers kept out of menus.
    const QByteArray web = "Type=Application\nMimeType=x-scheme-handler/http;\n";
    writeFile(QStringLiteral("system/applications/quote.desktop"), "[Desktop Entry]\nName=Quote\nExec=\"/usr/bin/env %u\n" + web);
    writeFile(QStringLiteral("system/applications/empty.desktop"), "[Desktop Entry]\nName=Empty\nExec=\n" + web);
    writeFile(QStringLiteral("system/applications/gone.desktop"), "[Desktop Entry]\nName=Gone\nExec=/nonexistent/gone %u\n" + web);
    writeFile(QStringLiteral("system/applications/try.desktop"),
              "[Desktop Entry]\nName=Try\nExec=env %u\nTryExec=/nonexistent/try\n" + web);
    writeFile(QStringLiteral("system/applications/plain.desktop"), "[Desktop Entry]\nName=Plain\nExec=sh %u\n" + web);
    addBrowser(QStringLiteral("quiet"), QStringLiteral("Quiet"), QStringLiteral("%u"), QString(), "NoDisplay=true\n");

    const QVariantList browsers = helper().savedBrowsers();
    // Found together (all 999): a fixed order, by name.
    const QString plain = systemApplications() + QStringLiteral("/plain.desktop");
    EXPECT_EQ(browsers, (QVariantList{entry(crow, QStringLiteral("Crow"), true, 999), entry(fox, QStringLiteral("Fox"), true, 999, QStringLiteral("115.0")),
                                      entry(plain, QStringLiteral("Plain"), true, 999)}));
    EXPECT_EQ(stored(), (QVariantMap{{crow, entry(crow, QStringLiteral("Crow"), true, 0)},
                                     {fox, entry(fox, QStringLiteral("Fox"), true, 2, QStringLiteral("115.0"))},
                                     {plain, entry(plain, QStringLiteral("Plain"), true, 4)}}));
    EXPECT_EQ(helper().savedBrowsers(), helper().savedBrowsers());
}

TEST_F(BrowserHelperTest, MergeKeepsTheUsersChoicesAndFollowsWhatIsInstalled)
{
    const QString fox = addBrowser(QStringLiteral("fox"), QStringLiteral("Fox"));
    const QString crow = addBrowser(QStringLiteral("crow"), QStringLiteral("Crow"));
    const QString owl = addBrowser(QStringLiteral("owl"), QStringLiteral("Owl"));
    helper().setSavedBrowsers({entry(owl, QStringLiteral("Owl"), true, 7), entry(fox, QStringLiteral("Fox"), false, 3),
                               entry(crow, QStringLiteral("Crow"), true, 1)});
    const QVariantList rules{QVariantMap{{str(kDomainName), QStringLiteral("a.test")},
                                         {str(kDomainBrowserSelections), QVariantMap{{crow, true}}}}};
    helper().setSavedDomains(rules);

    // Fox is updated, Crow uninstalled, Wren newly installed.
    Workspace::setVersionProvider([](const QString& path) { return path.contains(QLatin1String("fox")) ? QStringLiteral("2.0") : QString(); });
    QFile::remove(crow);
    const QString wren = addBrowser(QStringLiteral("wren"), QStringLiteral("Wren"));

    EXPECT_EQ(helper().savedBrowsers(), (QVariantList{entry(owl, QStringLiteral("Owl"), true, 0),
                                                      entry(fox, QStringLiteral("Fox"), false, 2, QStringLiteral("2.0")),
                                                      entry(wren, QStringLiteral("Wren"), true, 999)}));
    // Crow is kept in store, in its place, for when it comes back (a
    // package upgrade replaces its file), and so is the rule's path.
    EXPECT_EQ(stored().value(crow).toMap(), entry(crow, QStringLiteral("Crow"), true, 4));
    EXPECT_EQ(stored().value(wren).toMap().value(str(kBrowserSortOrder)).toInt(), 6);
    EXPECT_EQ(helper().savedDomains(), rules);

    // Changes made meanwhile keep it too; back, it has its place and choices.
    QVariantList browsers = helper().savedBrowsers();
    browsers.move(2, 0); // Wren first
    helper().setSavedBrowsers(browsers);
    addBrowser(QStringLiteral("crow"), QStringLiteral("Crow"));
    EXPECT_EQ(helper().savedBrowsers(), (QVariantList{entry(wren, QStringLiteral("Wren"), true, 0),
                                                      entry(owl, QStringLiteral("Owl"), true, 2),
                                                      entry(fox, QStringLiteral("Fox"), false, 4, QStringLiteral("2.0")),
                                                      entry(crow, QStringLiteral("Crow"), true, 6)}));
}

TEST_F(BrowserHelperTest, StoringRenumbersByPositionAndRulesAreStoredAsGiven)
{
    helper().setSavedBrowsers({entry(QStringLiteral("/a.desktop"), QStringLiteral("A"), true, 50),
                               entry(QStringLiteral("/b.desktop"), QStringLiteral("B"), false, -3),
                               entry(QStringLiteral("/c.desktop"), QStringLiteral("C"), true, 999)});
    for (const auto& [path, order] : {std::pair{"/a.desktop", 0}, std::pair{"/b.desktop", 2}, std::pair{"/c.desktop", 4}})
        EXPECT_EQ(stored().value(str(path)).toMap().value(str(kBrowserSortOrder)).toInt(), order) << path;
    // None of them is installed: stored all the same.
    helper().setSavedBrowsers({});
    EXPECT_EQ(stored().size(), 3);

    QVariantList domains = helper().savedDomains();
    EXPECT_TRUE(domains.isEmpty());
    domains << QVariantMap{{str(kDomainName), QString()}, {str(kDomainBrowserSelections), QVariantMap{}}};
    helper().setSavedDomains(domains);
    EXPECT_EQ(helper().savedDomains(), domains);
}

TEST_F(BrowserHelperTest, RunningBrowsersIgnoreTheUsersFlags)
{
    const QString fox = addBrowser(QStringLiteral("fox"), QStringLiteral("Fox"));
    addBrowser(QStringLiteral("crow"), QStringLiteral("Crow"));
    helper().setSavedBrowsers({entry(fox, QStringLiteral("Fox"), false, 0)});
    EXPECT_TRUE(helper().runningBrowsers().isEmpty());
    startRunning(QStringLiteral("fox"));
    ASSERT_TRUE(spinUntil([&] { return !helper().runningBrowsers().isEmpty(); }));
    EXPECT_EQ(helper().runningBrowsers(), (QVariantList{entry(fox, QStringLiteral("Fox"), true, 999)}));
}

TEST_F(BrowserHelperTest, DefaultBrowserIsLTFPickerAsTheDesktopRecordsIt)
{
    addBrowser(QStringLiteral("crow"), QStringLiteral("Crow"));
    addBrowser(QStringLiteral("ltfpicker"), QStringLiteral("Lanternfold Browser Picker"));
    EXPECT_FALSE(helper().isDefaultBrowser());
    Workspace::setDefaultApplicationForScheme(QStringLiteral("https"), QStringLiteral("crow.desktop"));
    EXPECT_FALSE(helper().isDefaultBrowser());
    Workspace::setDefaultApplicationForScheme(QStringLiteral("https"), str(kPickerDesktopId));
    EXPECT_TRUE(helper().isDefaultBrowser());
    // A default that is not installed is no default.
    QFile::remove(systemApplications() + QStringLiteral("/ltfpicker.desktop"));
    EXPECT_FALSE(helper().isDefaultBrowser());
}

TEST_F(BrowserHelperTest, HandOverQuitsOnlyARunningPickerAndRestartsTheDefaultOne)
{
    // LTFPicker is installed (a recording stand-in) but not running and not
    // the default: nothing is started.
    addBrowser(QStringLiteral("ltfpicker"), QStringLiteral("Lanternfold Browser Picker"));
    helper().setup();
    spinFor(1500);
    EXPECT_TRUE(launches(QStringLiteral("ltfpicker")).isEmpty());

    // Running: it is asked to quit; as the default browser it is started again later.
    UrlEvents running(str(kPickerSocketName));
    ASSERT_TRUE(running.claimOrForward({}));
    QStringList received;
    running.setURLHandler([&](const QString& url) { received << url; });
    running.deliver();
    Workspace::setDefaultApplicationForScheme(QStringLiteral("https"), str(kPickerDesktopId));
    helper().setup();
    ASSERT_TRUE(spinUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received, QStringList{str(kPickerQuitURL)});
    EXPECT_TRUE(launches(QStringLiteral("ltfpicker")).isEmpty());
    ASSERT_TRUE(waitForLaunches(QStringLiteral("ltfpicker"), 1));
    EXPECT_EQ(launches(QStringLiteral("ltfpicker")), QList<QStringList>{QStringList()});
}
