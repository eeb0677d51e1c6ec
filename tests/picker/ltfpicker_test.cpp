// LTFPicker as the user's desktop runs it: the real program started with
// links and commands in a temporary home with fake browsers; and its status
// menu, driven in process.
#include "app_delegate.h"
#include "keys.h"

#include "picker/browser_helper.h"
#include "picker/keys.h"
#include "platform/defaults.h"
#include "support/fake_browsers.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUrl>
#include <QStandardPaths>

using namespace ltf;
using ltf::test::spinFor;
using ltf::test::spinUntil;

namespace {

QString str(const char* text) { return QString::fromLatin1(text); }

class LTFPickerProcess : public ltf::test::FakeBrowsersTest {
protected:
    void SetUp() override
    {
        FakeBrowsersTest::SetUp();
        program = qEnvironmentVariable("LTF_BINARY_DIR") + QStringLiteral("/picker-app/ltfpicker");
        ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // xdg-utils takes its generic road, as on a desktop it does not know.
        qputenv("XDG_CURRENT_DESKTOP", "X-Generic");
        for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
                                     "XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "XDG_CURRENT_DESKTOP"})
            environment.insert(QString::fromLatin1(variable), qEnvironmentVariable(variable));
        environment.remove(QStringLiteral("BROWSER"));
    }
    void TearDown() override
    {
        if (running.state() != QProcess::NotRunning) {
            running.kill();
            running.waitForFinished();
        }
        FakeBrowsersTest::TearDown();
    }
    void start(const QStringList& arguments = {})
    {
        output.clear();
        running.setProcessEnvironment(environment);
        running.setProcessChannelMode(QProcess::MergedChannels);
        running.start(program, arguments);
        ASSERT_TRUE(running.waitForStarted());
        ASSERT_TRUE(waitForOutput("LTFPicker is running")) << output.toStdString();
    }
    // A later launch, as the desktop makes for every link: it hands over and ends.
    void send(const QString& url)
    {
        QProcess later;
        later.setProcessEnvironment(environment);
        later.start(program, {url});
        ASSERT_TRUE(later.waitForFinished(10000));
        EXPECT_EQ(later.exitCode(), 0);
    }
    bool waitForOutput(const QByteArray& text)
    {
        return spinUntil([&] {
            output += running.readAll();
            return output.contains(text);
        }, 20000);
    }
    void quit()
    {
        send(str(kPickerQuitURL));
        ASSERT_TRUE(running.waitForFinished(10000));
        EXPECT_EQ(running.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(running.exitCode(), 0);
        output += running.readAll();
    }
    QVariant showStatusItem()
    {
        const QByteArray file = ltf::test::readFile(configHome() + QStringLiteral("/lanternfold/") + str(browser::kPickerDefaultsDomain) + QStringLiteral(".json"));
        return QJsonDocument::fromJson(file).object().value(str(browser::kShowStatusItem)).toVariant();
    }
    // What one of the desktop's tools answers (trimmed), in this home.
    QString ask(const QString& tool, const QStringList& arguments, QProcessEnvironment env = {})
    {
        QProcess query;
        query.setProcessEnvironment(env.isEmpty() ? environment : env);
        query.start(tool, arguments);
        query.waitForFinished(20000);
        return QString::fromUtf8(query.readAllStandardOutput()).trimmed();
    }
    QString xdgMimeDefault(const QString& mimeType)
    {
        return ask(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), mimeType});
    }

    QString program;
    QProcessEnvironment environment;
    QProcess running;
    QByteArray output;
};

} // namespace

// The desktop's own tools are the judge: xdg-mime, xdg-settings and GIO
// name LTFPicker as the web browser, and xdg-open and gio open reach it.
TEST_F(LTFPickerProcess, ALinkStartsItAndTheDesktopsToolsReachIt)
{
    addBrowser(QStringLiteral("fox"), QStringLiteral("Fox"));
    start({QStringLiteral("https://a.test/x?y=1")});
    ASSERT_TRUE(waitForLaunches(QStringLiteral("fox"), 1));
    EXPECT_EQ(launches(QStringLiteral("fox")).first(), QStringList{"https://a.test/x?y=1"});

    // Started from the build folder, it wrote its own entry, naming the
    // program without quotes.
    const std::optional<DesktopEntry> own = DesktopEntry::read(userApplications() + QStringLiteral("/ltfpicker.desktop"));
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->exec, program + QStringLiteral(" %u"));
    // Started, it is not the default browser: Make Default makes it so.
    EXPECT_NE(Workspace::defaultApplicationForScheme(QStringLiteral("https")), str(kPickerDesktopId));
    send(str(kPickerMakeDefaultURL));
    ASSERT_TRUE(spinUntil([] { return Workspace::defaultApplicationForScheme(QStringLiteral("https")) == str(kPickerDesktopId); }));
    for (const char* scheme : {"http", "https", "ltfpicker"})
        EXPECT_EQ(Workspace::defaultApplicationForScheme(QString::fromLatin1(scheme)), str(kPickerDesktopId)) << scheme;
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty());
    for (const char* type : {"x-scheme-handler/http", "x-scheme-handler/https", "text/html", "application/xhtml+xml"})
        EXPECT_EQ(xdgMimeDefault(QString::fromLatin1(type)), str(kPickerDesktopId)) << type;
    EXPECT_EQ(ask(QStringLiteral("xdg-settings"), {QStringLiteral("get"), QStringLiteral("default-web-browser")}), str(kPickerDesktopId));
    EXPECT_EQ(ask(QStringLiteral("xdg-settings"), {QStringLiteral("check"), QStringLiteral("default-web-browser"), str(kPickerDesktopId)}),
              QStringLiteral("yes"));

    // xdg-open's generic road wants a display named (nothing connects to
    // it); should it find no handler it would run $BROWSER.
    QProcessEnvironment opener = environment;
    opener.insert(QStringLiteral("DISPLAY"), QStringLiteral(":lanternfold-test"));
    opener.remove(QStringLiteral("WAYLAND_DISPLAY"));
    opener.insert(QStringLiteral("BROWSER"), scriptFor(QStringLiteral("fallback")));
    ask(QStringLiteral("xdg-open"), {QStringLiteral("https://xdg-open.test/a b")}, opener);
    ASSERT_TRUE(waitForLaunches(QStringLiteral("fox"), 2));
    EXPECT_EQ(launches(QStringLiteral("fox")).last(), QStringList{"https://xdg-open.test/a b"});
    if (!QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty()) {
        EXPECT_TRUE(ask(QStringLiteral("gio"), {QStringLiteral("mime"), QStringLiteral("x-scheme-handler/https")})
                        .startsWith(QStringLiteral("Default application for “x-scheme-handler/https”: ltfpicker.desktop")));
        ask(QStringLiteral("gio"), {QStringLiteral("open"), QStringLiteral("https://gio.test/")}, opener);
        ASSERT_TRUE(waitForLaunches(QStringLiteral("fox"), 3));
        EXPECT_EQ(launches(QStringLiteral("fox")).last(), QStringList{"https://gio.test/"});
    }
    // As the default browser it is also handed local HTML files, which go
    // to the browser as their file URL.
    writeFile(QStringLiteral("a page.html"), "<!DOCTYPE html><html><body>page</body></html>");
    const QString page = home() + QStringLiteral("/a page.html");
    const QString pageURL = QUrl::fromLocalFile(page).toString(QUrl::FullyEncoded);
    EXPECT_EQ(Workspace::localWebDocumentURL(pageURL), pageURL);
    const int before = launches(QStringLiteral("fox")).size();
    ask(QStringLiteral("xdg-open"), {page}, opener);
    ASSERT_TRUE(waitForLaunches(QStringLiteral("fox"), before + 1)) << output.toStdString();
    EXPECT_EQ(launches(QStringLiteral("fox")).last(), QStringList{pageURL});
    EXPECT_TRUE(launches(QStringLiteral("fallback")).isEmpty());
    quit();
}

// Every http or https link reaches a browser exactly as it came, routed by
// the host URL parsing finds; everything else is refused, and said so.
TEST_F(LTFPickerProcess, EveryWebLinkReachesABrowserAsItCame)
{
    addBrowser(QStringLiteral("fox"), QStringLiteral("Fox"));
    const QString crow = addBrowser(QStringLiteral("crow"), QStringLiteral("Crow"));
    BrowserHelper& lanternfold = BrowserHelper::sharedInstance();
    QVariantList browsers = lanternfold.savedBrowsers(); // Crow, Fox
    QVariantMap first = browsers.first().toMap();
    first.insert(str(kBrowserEnabled), false); // a rule may still choose Crow
    browsers.first() = first;
    lanternfold.setSavedBrowsers(browsers);
    lanternfold.setSavedDomains({QVariantMap{{str(kDomainName), QStringLiteral("Bank.test")},
                                             {str(kDomainBrowserSelections), QVariantMap{{crow, true}}}}});
    start();

    struct Case {
        const char* link;
        const char* browser; // nullptr: refused
    };
    const Case cases[] = {
        {"https://a.test/a b", "fox"},
        {"https://a.test/\"q\"", "fox"},
        {"https://a.test/`id`", "fox"},
        {"https://a.test/<>|{}^\\", "fox"},
        {"https://a.test/a\tb", "fox"},
        {"https://a.test/100%", "fox"},
        {"https://a.test/%zz", "fox"},
        {"HTTPS://A.TEST/Up", "fox"},
        {"Http://a.test/", "fox"},
        {"https://bank.test?q=1", "crow"},
        {"https://bank.test#f", "crow"},
        {"https://bank.test:443/", "crow"},
        {"https://user@bank.test/", "crow"},
        {"https://bank.test./", "crow"},
        {"https://bank.test:8443/", "fox"},
        {"https://a.test/x\nltfpicker://hide", nullptr},
        {"https://a.test/x\r\nopen https://b.test/", nullptr},
        {"https://a.test/\x1b[2J", nullptr},
        {"ftp://a.test/", nullptr},
        {"file:///etc/passwd", nullptr},
        {"/etc/passwd", nullptr},
        {"file:///", nullptr},
        {"javascript:alert(1)", nullptr},
        {"ltfpicker://Quit", nullptr},
        {"ltfpicker://quit/", nullptr},
    };
    QMap<QString, int> expected;
    for (const Case& c : cases) {
        const QString link = QString::fromUtf8(c.link);
        send(link);
        if (!c.browser) {
            ASSERT_TRUE(waitForOutput("Ignoring ")) << c.link;
            output.clear();
            continue;
        }
        const QString browser = QString::fromLatin1(c.browser);
        ASSERT_TRUE(waitForLaunches(browser, ++expected[browser])) << c.link;
        EXPECT_EQ(launches(browser).last(), QStringList{link}) << c.link;
    }
    // Nothing refused became a command: the tray icon is still there.
    EXPECT_FALSE(output.contains("Removed the status item"));
    EXPECT_EQ(running.state(), QProcess::Running);
    quit();
    EXPECT_EQ(launches(QStringLiteral("fox")).size(), expected.value(QStringLiteral("fox")));
    EXPECT_EQ(launches(QStringLiteral("crow")).size(), expected.value(QStringLiteral("crow")));
}

TEST_F(LTFPickerProcess, RulesAndChoicesWrittenByLanternfoldApplyAtOnce)
{
    addBrowser(QStringLiteral("fox"), QStringLiteral("Fox"));
    const QString crow = addBrowser(QStringLiteral("crow"), QStringLiteral("Crow"));
    start();
    // This process plays Lanternfold: it writes the shared suite while LTFPicker runs.
    BrowserHelper& lanternfold = BrowserHelper::sharedInstance();
    lanternfold.setSavedDomains({QVariantMap{{str(kDomainName), QStringLiteral("rule.test")},
                                             {str(kDomainBrowserSelections), QVariantMap{{crow, true}}}}});
    send(QStringLiteral("https://rule.test/a"));
    ASSERT_TRUE(waitForLaunches(QStringLiteral("crow"), 1));
    EXPECT_EQ(launches(QStringLiteral("crow")).first(), QStringList{"https://rule.test/a"});

    QVariantList browsers = lanternfold.savedBrowsers();
    for (QVariant& browser : browsers) {
        QVariantMap entry = browser.toMap();
        entry.insert(str(kBrowserEnabled), entry.value(str(kBrowserPath)) != crow);
        browser = entry;
    }
    lanternfold.setSavedBrowsers(browsers);
    send(QStringLiteral("https://other.test/"));
    ASSERT_TRUE(waitForLaunches(QStringLiteral("fox"), 1));
    EXPECT_EQ(launches(QStringLiteral("fox")).first(), QStringList{"https://other.test/"});
    quit();
}

TEST_F(LTFPickerProcess, HideSurvivesARestartAndShowBringsTheStatusItemBack)
{
    start();
    EXPECT_TRUE(output.contains("Showing the status item"));
    send(str(kPickerHideURL));
    ASSERT_TRUE(waitForOutput("Removed the status item"));
    EXPECT_EQ(showStatusItem(), QVariant(false));
    quit();

    start();
    EXPECT_FALSE(output.contains("Showing the status item")) << output.toStdString();
    send(str(kPickerShowURL));
    ASSERT_TRUE(waitForOutput("Showing the status item"));
    EXPECT_EQ(showStatusItem(), QVariant(true));
    quit();

    start();
    EXPECT_TRUE(output.contains("Showing the status item"));
    quit();
}

namespace {

class StatusMenuTest : public ltf::test::FakeBrowsersTest {
protected:
    void SetUp() override
    {
        FakeBrowsersTest::SetUp();
        fox = addBrowser(QStringLiteral("fox"), QStringLiteral("Fox"));
        addBrowser(QStringLiteral("crow"), QStringLiteral("Crow"));
        addBrowser(QStringLiteral("ltfpicker"), QStringLiteral("Lanternfold Browser Picker"));
        writeFile(QStringLiteral("system/applications/lanternfold.desktop"),
                  "[Desktop Entry]\nType=Application\nName=Lanternfold\nExec=" + scriptFor(QStringLiteral("lanternfold")).toUtf8()
                      + " %u\nMimeType=x-scheme-handler/lanternfold;\n");
        delegate = std::make_unique<browser::AppDelegate>();
        delegate->registerBundleDefaults();
        delegate->setupStatusItem();
    }
    void TearDown() override
    {
        delegate.reset();
        FakeBrowsersTest::TearDown();
    }
    // The menu as it opens: "title [checked] (disabled)" per item, "-" per separator.
    QStringList openMenu()
    {
        emit delegate->theMenu()->aboutToShow();
        QStringList items;
        for (QAction* action : delegate->theMenu()->actions()) {
            if (action->isSeparator()) {
                items << QStringLiteral("-");
                continue;
            }
            QString item = action->text();
            if (action->isChecked())
                item += QStringLiteral(" [checked]");
            if (!action->isEnabled())
                item += QStringLiteral(" (disabled)");
            EXPECT_TRUE(action->shortcut().isEmpty());
            items << item;
        }
        return items;
    }
    QAction* item(const QString& title)
    {
        for (QAction* action : delegate->theMenu()->actions())
            if (action->text() == title)
                return action;
        return nullptr;
    }

    QString fox;
    std::unique_ptr<browser::AppDelegate> delegate;
};

} // namespace

TEST_F(StatusMenuTest, TheMenuFollowsTheDefaultBrowserStateAndTheOptions)
{
    EXPECT_EQ(openMenu(), (QStringList{"Lanternfold is Not Your Default Browser...", "-", "Crow [checked] (disabled)",
                                       "Fox [checked] (disabled)", "-", "Use Running Browsers (disabled)", "-",
                                       "Open Lanternfold...", "-", "Quit Lanternfold"}));
    // The warning sends the user to Lanternfold's browser preferences.
    item(str(browser::kNotDefaultBrowserTitle))->trigger();
    ASSERT_TRUE(waitForLaunches(QStringLiteral("lanternfold"), 1));
    EXPECT_EQ(launches(QStringLiteral("lanternfold")).first(), QStringList{"lanternfold://makeDefault"});

    delegate->handleURLEvent(str(kPickerMakeDefaultURL));
    EXPECT_EQ(openMenu(), (QStringList{"Crow [checked]", "Fox [checked]", "-", "Use Running Browsers", "-",
                                       "Open Lanternfold...", "-", "Quit Lanternfold"}));

    // Unchecking a browser stores it disabled.
    item(QStringLiteral("Fox"))->trigger();
    EXPECT_FALSE(BrowserHelper::sharedInstance().ltfDefaults().dictionaryForKey(str(kSavedBrowsers)).value(fox).toMap().value(str(kBrowserEnabled)).toBool());
    EXPECT_EQ(openMenu().at(1), QStringLiteral("Fox"));

    item(str(browser::kUseRunningBrowsersTitle))->trigger();
    EXPECT_TRUE(BrowserHelper::sharedInstance().ltfDefaults().boolForKey(str(kUserDefaultsOnlyShowRunningBrowsers)));
    EXPECT_EQ(openMenu(), (QStringList{"Crow [checked] (disabled)", "Fox (disabled)", "-", "Use Running Browsers [checked]", "-",
                                       "Open Lanternfold...", "-", "Quit Lanternfold"}));

    item(str(browser::kOpenLanternfoldTitle))->trigger();
    ASSERT_TRUE(waitForLaunches(QStringLiteral("lanternfold"), 2));
    EXPECT_EQ(launches(QStringLiteral("lanternfold")).last(), QStringList());

    bool terminated = false;
    QObject::connect(delegate.get(), &browser::AppDelegate::terminateRequested, [&] { terminated = true; });
    item(str(browser::kQuitTitle))->trigger();
    EXPECT_TRUE(terminated);
}

TEST_F(StatusMenuTest, HideAndShowCommandsRemoveAndCreateTheStatusItem)
{
    delegate->applicationDidFinishLaunching();
    ASSERT_NE(delegate->statusItem(), nullptr);
    EXPECT_EQ(delegate->statusItem()->contextMenu(), delegate->theMenu());
    delegate->handleURLEvent(str(kPickerHideURL));
    EXPECT_EQ(delegate->statusItem(), nullptr);
    EXPECT_FALSE(browser::AppDelegate::standardDefaults().boolForKey(str(browser::kShowStatusItem)));
    delegate->handleURLEvent(QStringLiteral("ltfpicker://SHOW"));
    EXPECT_EQ(delegate->statusItem(), nullptr);
    delegate->handleURLEvent(str(kPickerShowURL));
    EXPECT_NE(delegate->statusItem(), nullptr);
    EXPECT_TRUE(browser::AppDelegate::standardDefaults().boolForKey(str(browser::kShowStatusItem)));
}
