/*
 * Drives the delegate's port binding end to end against a recording administrator runner.
 * bindPorts runs install-ports.sh with a staged unit, and unbindPorts runs uninstall-ports.sh.
 * Each run must publish one port-change notification, switch which of the Bind and Unbind menu
 * items is visible, and rewrite the URLs in the start page's config.json. The fixture counts those
 * notifications through an observer that SetUp registers and TearDown removes before the delegate
 * is destroyed. Further tests cover a unit whose program has moved, failed administrator runs,
 * binding before opening a website, the real unit template, and a bash syntax check of the real
 * scripts.
 */
#include "shell_resources_fixture.h"

#include "platform/admin_runner.h"
#include "platform/notification_center.h"
#include "platform/workspace.h"
#include "server/configurator.h"
#include "shell/app_delegate.h"
#include "store/application_extras.h"
#include "store/keys.h"
#include "support/log_capture.h"
#include "support/spin.h"

#include <QAction>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace ltf::test {
namespace {

class PortForwardingTest : public ShellResourcesTest {
protected:
    void SetUp() override
    {
        ShellResourcesTest::SetUp();
        // portChanges is zeroed and the observer is added only after the delegate is built, so
        // nothing its constructor posts is counted; the first handlePortChange in
        // BindAndUnbindEndToEnd therefore yields exactly 1.
        delegate = std::make_unique<AppDelegate>();
        portChanges = 0;
        observer = NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(NOTE_PORT_CHANGED), [this](const QVariant& object) {
                // The port-change note carries no object, so an invalid QVariant is the only
                // payload accepted.
                EXPECT_FALSE(object.isValid());
                ++portChanges;
            });
        const QString folder = makeFolder(QStringLiteral("Sites/alpha"));
        // One enabled website named alpha gives configURLs() exactly one entry, and its form shows
        // the binding state: port 8080 while unbound, no port once bound.
        createWebsite([&](Website& website) {
            website.setDomainName(QStringLiteral("alpha"));
            website.setLocalPath(folder);
            website.setEnabledValue(true);
        });
    }

    void TearDown() override
    {
        // The observer's lambda captures this, so it is removed before the delegate and the base
        // fixture are torn down.
        NotificationCenter::defaultCenter().removeObserver(observer);
        delegate.reset();
        ShellResourcesTest::TearDown();
    }

    // The "url" of every website in the start page's config.json.
    QStringList configURLs() const
    {
        // A missing or unparsable file yields an empty object, so the returned list is empty
        // rather than an error.
        const QJsonObject config =
            QJsonDocument::fromJson(ltf::test::readFile(ApplicationExtras::startSiteDirectory() + QStringLiteral("/config.json"))).object();
        QStringList urls;
        for (const QJsonValue& website : config.value(QStringLiteral("websites")).toArray())
            urls << website.toObject().value(QStringLiteral("url")).toString();
        return urls;
    }

    // Each entry is one argv that the recording runner saw, in call order, read back from
    // recordFile.
    QList<QStringList> adminCalls() const { return RecordingAdminRunner::readRecord(recordFile); }

    // The unbound state as seen from every side: the configurator finds no valid script in the
    // unit, the delegate reports no installed service, only Bind is shown, and the start page
    // still addresses port 8080.
    void expectUnbound()
    {
        EXPECT_TRUE(Configurator::sharedInstance().launchdPortsScriptIsValid().isEmpty());
        EXPECT_FALSE(delegate->portsLaunchdInstalled());
        EXPECT_TRUE(delegate->mnuBind()->isVisible());
        EXPECT_FALSE(delegate->mnuUnbind()->isVisible());
        EXPECT_EQ(configURLs(), QStringList{QStringLiteral("http://alpha.lanternfold.localhost:8080")});
    }

    std::unique_ptr<AppDelegate> delegate;
    int observer = 0;
    int portChanges = 0;
};

TEST_F(PortForwardingTest, BindAndUnbindEndToEnd)
{
    // Publishing once before any binding shows that the unbound state is reported and counted as
    // 1.
    delegate->handlePortChange();
    expectUnbound();
    EXPECT_EQ(portChanges, 1);

    delegate->bindPorts();

    const QString loadPorts = resource(QStringLiteral("load-ports.sh"));
    // The install argv has five items in this order: bash, install-ports.sh, the staged unit,
    // load-ports.sh and the destination unitPath.
    ASSERT_EQ(adminCalls().size(), 1);
    const QStringList install = adminCalls().at(0);
    ASSERT_EQ(install.size(), 5);
    EXPECT_EQ(install.at(0), QStringLiteral("/bin/bash"));
    EXPECT_EQ(install.at(1), resource(QStringLiteral("install-ports.sh")));
    EXPECT_EQ(install.at(3), loadPorts);
    EXPECT_EQ(install.at(4), unitPath);
    // The unit was staged in a private folder of its own, gone afterwards.
    const QFileInfo staged(install.at(2));
    EXPECT_EQ(staged.fileName(), QStringLiteral("com.fernhollow.Lanternfold.portForwarding.service"));
    EXPECT_TRUE(staged.absolutePath().startsWith(QDir::tempPath() + QStringLiteral("/lanternfold-ports-")));
    EXPECT_FALSE(QFileInfo::exists(staged.absolutePath()));

    // The stand-in installed the staged unit as it was: every placeholder
    // holds the path of load-ports.sh.
    const QString templateText = QString::fromUtf8(ltf::test::readFile(resource(QStringLiteral("com.fernhollow.Lanternfold.portForwarding.service"))));
    const QString unit = QString::fromUtf8(ltf::test::readFile(unitPath));
    // At least one placeholder must exist, or the equality checks below would pass on a template
    // that never names the script.
    ASSERT_GE(templateText.count(QStringLiteral("{{script-path}}")), 1);
    EXPECT_FALSE(unit.contains(QStringLiteral("{{script-path}}")));
    EXPECT_EQ(unit.count(loadPorts), templateText.count(QStringLiteral("{{script-path}}")));
    // Putting the placeholders back must reproduce the template exactly, which also rules out any
    // text added or dropped elsewhere in the unit.
    EXPECT_EQ(QString(unit).replace(loadPorts, QStringLiteral("{{script-path}}")), templateText);

    // With the unit in place, the configurator reads the load-ports.sh path back out of it, the
    // count rises to 2, and the start page URL loses its :8080.
    EXPECT_EQ(Configurator::sharedInstance().launchdPortsScriptIsValid(), loadPorts);
    EXPECT_TRUE(delegate->portsLaunchdInstalled());
    EXPECT_FALSE(delegate->mnuBind()->isVisible());
    EXPECT_TRUE(delegate->mnuUnbind()->isVisible());
    EXPECT_EQ(portChanges, 2);
    EXPECT_EQ(configURLs(), QStringList{QStringLiteral("http://alpha.lanternfold.localhost")});

    delegate->unbindPorts();

    // Unbind passes only the unit path to uninstall-ports.sh; the unit must then be gone and the
    // state back to unbound, with a third notification.
    ASSERT_EQ(adminCalls().size(), 2);
    EXPECT_EQ(adminCalls().at(1),
              (QStringList{QStringLiteral("/bin/bash"), resource(QStringLiteral("uninstall-ports.sh")), unitPath}));
    EXPECT_FALSE(QFileInfo::exists(unitPath));
    expectUnbound();
    EXPECT_EQ(portChanges, 3);
}

TEST_F(PortForwardingTest, UnitNamingAMissingProgramCountsAsNotInstalled)
{
    QFile unit(unitPath);
    ASSERT_TRUE(unit.open(QIODevice::WriteOnly));
    // A hand-written unit whose ExecStart names a load-ports.sh that does not exist under home
    // must be rejected, so the unbound state shows even though a unit file is present.
    unit.write("[Service]\nExecStart=" + (home() + QStringLiteral("/moved/load-ports.sh")).toUtf8() + " start\n");
    unit.close();

    delegate->handlePortChange();
    expectUnbound();
}

// A cancelled prompt or a failing script is only logged; the state actually
// reached is published all the same.
TEST_F(PortForwardingTest, FailedAdministratorRunOnlyLogs)
{
    struct Case {
        const char* name;
        QString runner;
        QByteArray installScript;
        QString logged;
    };
    // The runner string is the case's prefix followed by recordFile. The failing case replaces
    // install-ports.sh with a script that exits 3, and its stderr must reach the log as "no
    // systemd here (3)".
    const QList<Case> cases = {
        {"cancelled", QStringLiteral("record-cancel:"), QByteArray(), QStringLiteral("(-128)")},
        {"failing", QStringLiteral("record:"), "#!/bin/bash\necho 'no systemd here' >&2\nexit 3\n",
         QStringLiteral("no systemd here (3)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The record is cleared per case, so adminCalls() counts only this bind.
        QFile::remove(recordFile);
        Environment::shared().adminRunner = c.runner + recordFile;
        if (!c.installScript.isEmpty())
            writeResource(QStringLiteral("install-ports.sh"), c.installScript);
        const int before = portChanges;
        LogCapture log;

        delegate->bindPorts();

        EXPECT_EQ(adminCalls().size(), 1);
        EXPECT_TRUE(log.contains(c.logged)) << log.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(QFileInfo::exists(unitPath));
        // Even when the run fails, the delegate publishes once, so observers still see the unbound
        // state.
        EXPECT_EQ(portChanges, before + 1);
        expectUnbound();
    }
}

TEST_F(PortForwardingTest, BindPortsAndOpenWebsiteOpensTheHTTPSAddress)
{
    // A recording workspace captures openURL requests; the implementation is reset at the end so
    // later tests get the default.
    auto workspace = std::make_shared<RecordingWorkspace>();
    Workspace::setImplementation(workspace);
    const WebsitePtr website = Website::findAll(main()).front();

    delegate->bindPortsAndOpenWebsite(website);

    EXPECT_EQ(adminCalls().size(), 1);
    EXPECT_TRUE(delegate->portsLaunchdInstalled());
    // Once ports are bound the address is https with no port, unlike the http :8080 form used
    // while unbound.
    const QList<RecordingWorkspace::Request> expected = {
        {QStringLiteral("openURL"), QStringLiteral("https://alpha.lanternfold.localhost")}};
    EXPECT_EQ(workspace->requests(), expected);
    Workspace::setImplementation(nullptr);
}

// The real template names the script where the helper's validity test
// looks for it.
TEST_F(PortForwardingTest, RealUnitTemplateNamesTheScriptInExecStart)
{
    // Uses the shipped template rather than the fixture's resource copy and substitutes the real
    // load-ports.sh path. The configurator must then find that path, and the unit must carry the
    // options that keep a oneshot unit active after it runs.
    QString unit = QString::fromUtf8(ltf::test::readFile(realResource(QStringLiteral("com.fernhollow.Lanternfold.portForwarding.service"))));
    const QString script = realResource(QStringLiteral("load-ports.sh"));
    unit.replace(QStringLiteral("{{script-path}}"), script);
    QFile file(unitPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(unit.toUtf8());
    file.close();

    EXPECT_EQ(Configurator::sharedInstance().launchdPortsScriptIsValid(), script);
    EXPECT_TRUE(unit.contains(QStringLiteral("Type=oneshot")));
    EXPECT_TRUE(unit.contains(QStringLiteral("RemainAfterExit=yes")));
    EXPECT_TRUE(unit.contains(QStringLiteral("WantedBy=multi-user.target")));
}

// Syntax only: the real scripts change the system and never run in tests.
TEST(PortScripts, RealScriptsParse)
{
    for (const char* name : {"install-ports.sh", "uninstall-ports.sh", "load-ports.sh"}) {
        SCOPED_TRACE(name);
        const QString path = ShellResourcesTest::realResource(QString::fromLatin1(name));
        ASSERT_TRUE(QFileInfo(path).isFile());
        QProcess bash;
        // bash -n parses without executing, so a syntax error fails the test while no script
        // actually runs; hangGuard bounds the wait.
        bash.start(QStringLiteral("/bin/bash"), {QStringLiteral("-n"), path});
        ASSERT_TRUE(bash.waitForFinished(ltf::test::hangGuard()));
        EXPECT_EQ(bash.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(bash.exitCode(), 0) << bash.readAllStandardError().toStdString();
    }
}

} // namespace
} // namespace ltf::test
