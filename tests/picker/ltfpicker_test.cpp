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
        for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
                                     "XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "XDG_CURRENT_DESKTOP"})
            environment.insert(QString::fromLatin1(variable), qEnvironmentVariable(variable));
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
    QString xdgMimeDefault(const QString& mimeType)
    {
        QProcess query;
        query.setProcessEnvironment(environment);
        query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), mimeType});
        query.waitForFinished(10000);
        return QString::fromUtf8(query.readAllStandardOutput()).trimmed();
    }

    QString program;
    QProcessEnvironment environment;
    QProcess running;
    QByteArray output;
};

} // namespace

TEST_F(LTFPickerProcess, ALinkStartsItItClaimsTheWebAndRoutesEveryLink)
{
    addBrowser(QStringLiteral("fox"), QStringLiteral("Fox"));
    start({QStringLiteral("https://a.test/x?y=1")});
    ASSERT_TRUE(waitForLaunches(QStringLiteral("fox"), 1));
    EXPECT_EQ(launches(QStringLiteral("fox")).first(), QStringList{"https://a.test/x?y=1"});

    // Started from the build folder, it wrote its own entry and is the web's handler.
    const std::optional<DesktopEntry> own = DesktopEntry::read(userApplications() + QStringLiteral("/ltfpicker.desktop"));
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->execArguments()->first(), program);
    for (const char* scheme : {"http", "https", "ltfpicker"})
        EXPECT_EQ(Workspace::defaultApplicationForScheme(QString::fromLatin1(scheme)), str(kPickerDesktopId)) << scheme;
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty());
    EXPECT_EQ(xdgMimeDefault(QStringLiteral("x-scheme-handler/http")), str(kPickerDesktopId));
    EXPECT_EQ(xdgMimeDefault(QStringLiteral("x-scheme-handler/https")), str(kPickerDesktopId));

    // Other links and commands in other letter case do nothing.
    for (const char* ignored : {"ftp://a.test/", "file:///etc/passwd", "ltfpicker://Quit", "LTFPICKER://quit", "ltfpicker://quit/"})
        send(QString::fromLatin1(ignored));
    send(QStringLiteral("https://b.test/"));
    ASSERT_TRUE(waitForLaunches(QStringLiteral("fox"), 2));
    EXPECT_EQ(launches(QStringLiteral("fox")).last(), QStringList{"https://b.test/"});
    EXPECT_EQ(running.state(), QProcess::Running);
    quit();
    EXPECT_EQ(launches(QStringLiteral("fox")).size(), 2);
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
