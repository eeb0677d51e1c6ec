// Routing links to the browsers of their domain rule, to the only candidate
// or to the picker panel; fake browsers record what they are given.
#include "picker/browser_helper.h"

#include "picker/browser_picker_window_controller.h"
#include "picker/keys.h"
#include "platform/defaults.h"
#include "support/fake_browsers.h"

using namespace ltf;
using ltf::test::spinFor;

namespace {

QString str(const char* text) { return QString::fromLatin1(text); }

class LinkRoutingTest : public ltf::test::FakeBrowsersTest {
protected:
    void SetUp() override
    {
        FakeBrowsersTest::SetUp();
        fox = addBrowser(QStringLiteral("fox"), QStringLiteral("Fox"));
        crow = addBrowser(QStringLiteral("crow"), QStringLiteral("Crow"));
        owl = addBrowser(QStringLiteral("owl"), QStringLiteral("Owl"));
    }
    BrowserHelper& helper() { return BrowserHelper::sharedInstance(); }
    QVariantMap rule(const QString& name, const QVariantMap& selections)
    {
        return {{str(kDomainName), name}, {str(kDomainBrowserSelections), selections}};
    }
    void setEnabled(const QStringList& enabledNames)
    {
        QVariantList browsers = helper().savedBrowsers();
        for (QVariant& browser : browsers) {
            QVariantMap entry = browser.toMap();
            entry.insert(str(kBrowserEnabled), enabledNames.contains(entry.value(str(kBrowserName)).toString()));
            browser = entry;
        }
        helper().setSavedBrowsers(browsers);
    }
    bool panelShown() const
    {
        BrowserPickerWindowController* panel = BrowserHelper::sharedInstance().pickerWindowController();
        return panel && panel->window()->isVisible();
    }
    QList<QUrl> pending() const
    {
        BrowserPickerWindowController* panel = BrowserHelper::sharedInstance().pickerWindowController();
        return panel ? panel->pendingURLs() : QList<QUrl>();
    }

    QString fox, crow, owl;
};

} // namespace

TEST_F(LinkRoutingTest, RulesRouteByTheWholeHostTextInAnyLetterCase)
{
    helper().setSavedDomains({
        rule(QStringLiteral("Example.COM"), {{fox, true}, {crow, false}}),
        rule(QStringLiteral("example.com"), {{crow, true}}), // same name again: never consulted
        rule(QStringLiteral("ports.test:8080"), {{crow, true}}),
        rule(QStringLiteral("bob@users.test"), {{owl, true}}),
        rule(QStringLiteral("both.test"), {{fox, true}, {owl, true}}),
        rule(QStringLiteral("none.test"), {{fox, false}}),
        rule(QStringLiteral("empty.test"), {}),
    });
    struct Case {
        const char* link;
        QStringList browsers; // empty: the picker panel
    };
    const QList<Case> cases = {
        {"https://EXAMPLE.com/page", {"fox"}},
        {"http://example.com", {"fox"}},
        {"http://www.example.com/", {}},     // the host is never shortened
        {"http://example.com:8080/", {}},    // nor its port dropped
        {"http://ports.test:8080/x", {"crow"}},
        {"http://ports.test/x", {}},
        {"http://bob@users.test/", {"owl"}},
        {"http://users.test/", {}},
        {"https://both.test/?q=1", {"fox", "owl"}},
        {"http://none.test/", {}},
        {"http://empty.test/", {}},
        {"https://elsewhere.test/", {}},
    };
    QMap<QString, int> expectedLaunches;
    for (const Case& c : cases) {
        const QUrl link(QString::fromLatin1(c.link));
        helper().openURL(link);
        if (c.browsers.isEmpty()) {
            EXPECT_TRUE(panelShown()) << c.link;
            EXPECT_EQ(pending(), QList<QUrl>{link}) << c.link;
            EXPECT_EQ(helper().pickerWindowController()->browsers().size(), 3) << c.link;
        } else {
            EXPECT_FALSE(panelShown()) << c.link;
        }
        for (const QString& browser : c.browsers) {
            ++expectedLaunches[browser];
            EXPECT_TRUE(waitForLaunches(browser, expectedLaunches[browser])) << c.link;
            EXPECT_EQ(launches(browser).last(), QStringList{link.toString(QUrl::FullyEncoded)}) << c.link;
        }
        helper().hidePickerWindow();
        EXPECT_TRUE(pending().isEmpty());
    }
    spinFor(300);
    for (const QString& browser : {QStringLiteral("fox"), QStringLiteral("crow"), QStringLiteral("owl")})
        EXPECT_EQ(launches(browser).size(), expectedLaunches.value(browser)) << browser.toStdString();
}

TEST_F(LinkRoutingTest, OneCandidateOpensAtOnceSeveralWaitTogetherInThePanel)
{
    setEnabled({QStringLiteral("Crow")});
    const QUrl link(QStringLiteral("https://one.test/a"));
    helper().openURL(link);
    ASSERT_TRUE(waitForLaunches(QStringLiteral("crow"), 1));
    EXPECT_EQ(launches(QStringLiteral("crow")).first(), QStringList{link.toString()});
    EXPECT_FALSE(panelShown());

    setEnabled({QStringLiteral("Crow"), QStringLiteral("Owl")});
    helper().openURL(QUrl(QStringLiteral("https://two.test/")));
    helper().openURL(QUrl(QStringLiteral("https://three.test/")));
    ASSERT_TRUE(panelShown());
    EXPECT_EQ(helper().pickerWindowController()->browsers().size(), 2);
    EXPECT_EQ(pending().size(), 2);
    EXPECT_EQ(helper().pickerWindowController()->floatingURLWindowController()->textfield()->text(), QStringLiteral("Open 2 URLs"));
}

TEST_F(LinkRoutingTest, RunningOnlyModeOffersRunningBrowsersOrEverything)
{
    setEnabled({QStringLiteral("Crow"), QStringLiteral("Owl")});
    helper().ltfDefaults().setBool(str(kUserDefaultsOnlyShowRunningBrowsers), true);

    // Nothing runs: the whole list, the disabled Fox included.
    helper().openURL(QUrl(QStringLiteral("https://a.test/")));
    ASSERT_TRUE(panelShown());
    EXPECT_EQ(helper().pickerWindowController()->browsers().size(), 3);
    helper().hidePickerWindow();

    // Only the disabled Fox runs: it is the one candidate.
    startRunning(QStringLiteral("fox"));
    helper().openURL(QUrl(QStringLiteral("https://b.test/")));
    ASSERT_TRUE(waitForLaunches(QStringLiteral("fox"), 1));
    EXPECT_EQ(launches(QStringLiteral("fox")).first(), QStringList{"https://b.test/"});
    EXPECT_FALSE(panelShown());
}

TEST_F(LinkRoutingTest, OnlyWebLinksReachABrowserAndStalePathsOpenNothing)
{
    setEnabled({QStringLiteral("Crow")});
    helper().setSavedDomains({rule(QStringLiteral("stale.test"), {{home() + QStringLiteral("/gone/old.desktop"), true}}),
                              rule(QStringLiteral("script.test"), {{home() + QStringLiteral("/bin/fox.sh"), true}})});
    for (const char* link : {"ftp://a.test/", "file:///etc/passwd", "javascript:alert(1)", "http://stale.test/", "http://script.test/"})
        helper().openURL(QUrl(QString::fromLatin1(link)));
    spinFor(500);
    EXPECT_TRUE(launches(QStringLiteral("crow")).isEmpty());
    EXPECT_TRUE(launches(QStringLiteral("fox")).isEmpty());
    EXPECT_FALSE(panelShown());
}

TEST_F(LinkRoutingTest, HidingWithoutAPanelDoesNothing)
{
    helper().hidePickerWindow();
    EXPECT_EQ(helper().pickerWindowController(), nullptr);
}
