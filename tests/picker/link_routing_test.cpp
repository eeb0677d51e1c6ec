// Routing links to the browsers of their domain rule, to the only candidate
// or to the picker panel; fake browsers record what they are given.
#include "picker/browser_helper.h"

#include "picker/browser_picker_window_controller.h"
#include "picker/keys.h"
#include "platform/defaults.h"
#include "support/fake_browsers.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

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
    QList<WebLink> pending() const
    {
        BrowserPickerWindowController* panel = BrowserHelper::sharedInstance().pickerWindowController();
        return panel ? panel->pendingURLs() : QList<WebLink>();
    }
    void open(const QString& text) { helper().openURL(link(text)); }
    QString caption() const
    {
        return helper().pickerWindowController()->floatingURLWindowController()->textfield()->text();
    }
    static WebLink link(const QString& text) { return *WebLink::fromText(text); }
    BrowserHelper& helper() const { return BrowserHelper::sharedInstance(); }

    QString fox, crow, owl;
};

} // namespace

// The host is the one URL parsing finds, as browsers read the link: user
// information, a default port and a trailing dot are no part of it.
TEST_F(LinkRoutingTest, RulesRouteByTheHostInAnyLetterCase)
{
    helper().setSavedDomains({
        rule(QStringLiteral("Example.COM"), {{fox, true}, {crow, false}}),
        rule(QStringLiteral("example.com"), {{crow, true}}), // same name again: never consulted
        rule(QStringLiteral("ports.test:8080"), {{crow, true}}),
        rule(QStringLiteral("bank.test"), {{owl, true}}),
        rule(QStringLiteral("both.test"), {{fox, true}, {owl, true}}),
        rule(QStringLiteral("none.test"), {{fox, false}}),
        rule(QStringLiteral("empty.test"), {}),
        rule(QStringLiteral("0x7f.0.0.1"), {{crow, true}}),
        rule(QStringLiteral("[0::1]:8080"), {{crow, true}}),
    });
    struct Case {
        const char* link;
        QStringList browsers; // empty: the picker panel
    };
    const QList<Case> cases = {
        {"https://EXAMPLE.com/page", {"fox"}},
        {"http://example.com", {"fox"}},
        {"HTTPS://EXAMPLE.COM/", {"fox"}},
        {"http://www.example.com/", {}},     // the host is never shortened
        {"http://example.com:8080/", {}},    // another port is another site
        {"http://ports.test:8080/x", {"crow"}},
        {"http://ports.test/x", {}},
        {"https://bank.test?q=1", {"owl"}},
        {"https://bank.test#f", {"owl"}},
        {"https://bank.test:443/", {"owl"}},
        {"https://user:pw@bank.test/", {"owl"}},
        {"https://bank.test./", {"owl"}},
        {"https://bank.test\\@evil.test/", {"owl"}}, // browsers read a backslash as a slash
        {"https://evil.test/@bank.test", {}},
        // The host a browser opens, by the rules browsers follow.
        {"https://x@bank.test:p@evil.test/", {}},
        {"https://bank.test:443@evil.test/", {}},
        {"http:///bank.test/", {"owl"}},
        {"https://\\bank.test/", {"owl"}},
        {"https://bank%2Etest/", {"owl"}},
        {"https://bank.test:0443/", {"owl"}},
        {"http://2130706433/", {"crow"}},
        {"http://127.1/", {"crow"}},
        {"http://127.0.0.1:80/", {"crow"}},
        {"http://[::1]:8080/", {"crow"}},
        {"http://[::1]/", {}},
        {"https://bank.test.evil.test/", {}},
        {"https://both.test/?q=1", {"fox", "owl"}},
        {"http://none.test/", {}},
        {"http://empty.test/", {}},
        {"https://elsewhere.test/", {}},
    };
    QMap<QString, int> expectedLaunches;
    for (const Case& c : cases) {
        const QString text = QString::fromLatin1(c.link);
        open(text);
        if (c.browsers.isEmpty()) {
            EXPECT_TRUE(panelShown()) << c.link;
            EXPECT_EQ(pending(), QList<WebLink>{link(text)}) << c.link;
            EXPECT_EQ(helper().pickerWindowController()->browsers().size(), 3) << c.link;
        } else {
            EXPECT_FALSE(panelShown()) << c.link;
        }
        for (const QString& browser : c.browsers) {
            ++expectedLaunches[browser];
            EXPECT_TRUE(waitForLaunches(browser, expectedLaunches[browser])) << c.link;
            EXPECT_EQ(launches(browser).last(), QStringList{text}) << c.link;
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
    open(QStringLiteral("https://one.test/a"));
    ASSERT_TRUE(waitForLaunches(QStringLiteral("crow"), 1));
    EXPECT_EQ(launches(QStringLiteral("crow")).first(), QStringList{"https://one.test/a"});
    EXPECT_FALSE(panelShown());

    setEnabled({QStringLiteral("Crow"), QStringLiteral("Owl")});
    open(QStringLiteral("https://two.test/"));
    open(QStringLiteral("https://three.test/"));
    ASSERT_TRUE(panelShown());
    EXPECT_EQ(helper().pickerWindowController()->browsers().size(), 2);
    EXPECT_EQ(pending().size(), 2);
    EXPECT_EQ(caption(), QStringLiteral("Open 2 URLs"));
}

TEST_F(LinkRoutingTest, RunningOnlyModeOffersRunningBrowsersOrEverything)
{
    setEnabled({QStringLiteral("Crow"), QStringLiteral("Owl")});
    helper().ltfDefaults().setBool(str(kUserDefaultsOnlyShowRunningBrowsers), true);

    // Nothing runs: the whole list, the disabled Fox included.
    open(QStringLiteral("https://a.test/"));
    ASSERT_TRUE(panelShown());
    EXPECT_EQ(helper().pickerWindowController()->browsers().size(), 3);
    helper().hidePickerWindow();

    // Only the disabled Fox runs: it is the one candidate.
    startRunning(QStringLiteral("fox"));
    open(QStringLiteral("https://b.test/"));
    ASSERT_TRUE(waitForLaunches(QStringLiteral("fox"), 1));
    EXPECT_EQ(launches(QStringLiteral("fox")).first(), QStringList{"https://b.test/"});
    EXPECT_FALSE(panelShown());
}

// A browser that cannot be started loses no link: the panel comes back for
// it, says what failed and offers the other browsers.
TEST_F(LinkRoutingTest, ALinkNoBrowserCouldTakeComesBackInThePanel)
{
    // Its program exists but cannot run.
    addBrowser(QStringLiteral("broken"), QStringLiteral("Broken"));
    writeFile(QStringLiteral("bin/broken.sh"), "#!/nonexistent/interpreter\n");
    setEnabled({QStringLiteral("Broken")});
    helper().setSavedDomains({rule(QStringLiteral("stale.test"), {{home() + QStringLiteral("/gone/old.desktop"), true}}),
                              rule(QStringLiteral("script.test"), {{home() + QStringLiteral("/bin/fox.sh"), true}})});
    struct Case {
        const char* link;
        QString notice;
        int offered;
    };
    const Case cases[] = {
        {"http://stale.test/", QStringLiteral("old could not be started. Choose another browser."), 1},
        {"http://script.test/", QStringLiteral("fox could not be started. Choose another browser."), 1},
        // The only enabled browser fails: all the others are offered.
        {"https://only.test/", QStringLiteral("Broken could not be started. Choose another browser."), 3},
    };
    for (const Case& c : cases) {
        open(QString::fromLatin1(c.link));
        ASSERT_TRUE(panelShown()) << c.link;
        EXPECT_EQ(caption(), c.notice) << c.link;
        EXPECT_EQ(pending(), QList<WebLink>{link(QString::fromLatin1(c.link))}) << c.link;
        EXPECT_EQ(helper().pickerWindowController()->browsers().size(), c.offered) << c.link;
        helper().hidePickerWindow();
    }
    // Chosen in the panel, the failed launch brings the panel back too.
    helper().pickerWindowController()->displayWithBrowsers(helper().savedBrowsers(), link(QStringLiteral("https://again.test/")));
    helper().pickerWindowController()->clickedIndexPath(0); // Broken, first by name
    ASSERT_TRUE(panelShown());
    EXPECT_EQ(caption(), QStringLiteral("Broken could not be started. Choose another browser."));
    helper().pickerWindowController()->clickedIndexPath(0); // now Crow
    ASSERT_TRUE(waitForLaunches(QStringLiteral("crow"), 1));
    EXPECT_EQ(launches(QStringLiteral("crow")).first(), QStringList{"https://again.test/"});
    spinFor(300);
    EXPECT_TRUE(launches(QStringLiteral("fox")).isEmpty());
}

// With no browser at all the panel says so and keeps the link, also when
// the user goes away to install one, until they try again or cancel.
using NoBrowserTest = ltf::test::FakeBrowsersTest;

TEST_F(NoBrowserTest, ThePanelSaysSoAndKeepsTheLinkUntilAnswered)
{
    BrowserHelper& helper = BrowserHelper::sharedInstance();
    const WebLink link = *WebLink::fromText(QStringLiteral("https://a.test/x"));
    helper.openURL(link);
    BrowserPickerWindowController* panel = helper.pickerWindowController();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel->window()));
    auto* message = panel->window()->findChild<QLabel*>(QStringLiteral("lblNoBrowser"));
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->text(), str(kNoBrowserFoundText));
    EXPECT_EQ(panel->floatingURLWindowController()->textfield()->text(), QStringLiteral("a.test"));
    // With LTF_SCREENSHOT_DIR set the panel is kept there as picker-no-browser.png (docs/ has it).
    if (const QString folder = qEnvironmentVariable("LTF_SCREENSHOT_DIR"); !folder.isEmpty()) {
        EXPECT_TRUE(panel->window()->grab().save(folder + QStringLiteral("/picker-no-browser.png")));
    }

    helper.hidePickerWindow(); // the program is no longer the active one
    EXPECT_TRUE(panel->window()->isVisible());
    QTest::keyClick(panel->shittyTextField(), Qt::Key_Return); // try again: still none
    ASSERT_TRUE(panel->window()->isVisible());
    EXPECT_EQ(panel->pendingURLs(), QList<WebLink>{link});

    addBrowser(QStringLiteral("fox"), QStringLiteral("Fox"));
    QTest::mouseClick(panel->window()->findChild<QPushButton*>(QStringLiteral("btnTryAgain")), Qt::LeftButton);
    ASSERT_TRUE(waitForLaunches(QStringLiteral("fox"), 1));
    EXPECT_EQ(launches(QStringLiteral("fox")).first(), QStringList{link.text()});
    EXPECT_FALSE(panel->window()->isVisible());
    EXPECT_FALSE(panel->floatingURLWindowController()->isVisible());

    QFile::remove(systemApplications() + QStringLiteral("/fox.desktop"));
    helper.openURL(link);
    ASSERT_TRUE(panel->window()->isVisible());
    QTest::keyClick(panel->shittyTextField(), Qt::Key_Escape);
    EXPECT_FALSE(panel->window()->isVisible());
    EXPECT_TRUE(panel->pendingURLs().isEmpty());
}

TEST_F(LinkRoutingTest, HidingWithoutAPanelDoesNothing)
{
    helper().hidePickerWindow();
    EXPECT_EQ(helper().pickerWindowController(), nullptr);
}
