#include "platform/admin_runner.h"
#include "platform/alerts.h"
#include "support/temp_home.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/environment.h"
#include "server/configurator.h"
#include "server/hosts_installer.h"
#include "server/keys.h"
#include "server/start_writer.h"
#include "server/vagrant_helper.h"
#include "store/application_extras.h"
#include "store/change_tracker.h"
#include "store/keys.h"
#include "support/log_capture.h"
#include "support/qstring_printer.h"
#include "support/spin.h"
#include "support/fake_vagrant_fixture.h"
#include "support/recording_sshd.h"
#include "support/store_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ltf;

TEST(HostsBlock, MergeKeepsEverythingOutsideTheBlock)
{
    const QString block = Configurator::hostsBlock({QStringLiteral("shop.lanternfold.localhost")});
    EXPECT_EQ(block, QStringLiteral("\n# LTF START\n127.0.0.1 shop.lanternfold.localhost\n# LTF END\n"));
    EXPECT_EQ(Configurator::hostsBlock({}), QStringLiteral("\n# LTF START\n# LTF END\n"));
    struct Case {
        const char* name;
        QString before;
        QString after;
    };
    const Case cases[] = {
        {"no block: appended after one empty line", QStringLiteral("127.0.0.1 localhost\n"),
         QStringLiteral("127.0.0.1 localhost\n") + block},
        {"no final line feed", QStringLiteral("127.0.0.1 localhost"), QStringLiteral("127.0.0.1 localhost\n") + block},
        {"CRLF lines survive", QStringLiteral("127.0.0.1 localhost\r\n::1 localhost\r\n"),
         QStringLiteral("127.0.0.1 localhost\r\n::1 localhost\r\n") + block},
        {"old block replaced where it stands",
         QStringLiteral("a\n\n# LTF START\n127.0.0.1 old.lanternfold.localhost\n# LTF END\nz\n"),
         QStringLiteral("a\n") + block + QStringLiteral("z\n")},
        {"block without its empty line", QStringLiteral("a\n# LTF START\n# LTF END\nz"),
         QStringLiteral("a\n") + block + QStringLiteral("z\n")},
        {"no end line: everything from the start line goes", QStringLiteral("a\n\n# LTF START\n127.0.0.1 x\nz\n"),
         QStringLiteral("a\n") + block},
        {"empty file", QString(), block},
    };
    for (const Case& c : cases) {
        const QString merged = Configurator::mergeHostsBlock(c.before, block);
        EXPECT_EQ(merged, c.after) << c.name;
        EXPECT_EQ(Configurator::mergeHostsBlock(merged, block), merged) << c.name << " (second apply)";
    }
}

class ApplyTest : public ltf::test::StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        Environment& environment = Environment::shared();
        environment.hostsFilePath = writeFile(QStringLiteral("etc/hosts"),
            "127.0.0.1 localhost\r\n::1 localhost ip6-localhost\r\n\n# LTF START\n127.0.0.1 gone.lanternfold.localhost\n# LTF END\n203.0.113.9 tail");
        adminRecord = home() + QStringLiteral("/admin.jsonl");
        environment.adminRunner = QStringLiteral("record:") + adminRecord;
        environment.vagrantSearchPaths = {makeFolder(QStringLiteral("no-vagrant"))};
        Defaults::standard().setBool(QString::fromLatin1(kModifyEtcHosts), true);
        installResource(QStringLiteral("VirtualHost"), QStringLiteral("conf"), ApplicationExtras::templatesDirectory() + QStringLiteral("/VirtualHost.conf"));
        installResource(QStringLiteral("Lanternfold"), QStringLiteral("wendle"), ApplicationExtras::wendleFilePath());

        // What the user is told of Apache's verdict.
        alerts = std::make_shared<ScriptedAlertPresenter>();
        Alerts::setPresenter(alerts);
        sshd = std::make_unique<ltf::test::RecordingSshd>();
        QString reason;
        if (!sshd->start(&reason))
            GTEST_SKIP() << reason.toStdString();
    }
    void TearDown() override
    {
        AdminRunner::setOverride(nullptr);
        sshd.reset();
        StoreTest::TearDown(); // a verdict still on its way is told to the scripted alerts
        Alerts::setPresenter(nullptr);
    }
    static void installResource(const QString& name, const QString& type, const QString& destination)
    {
        QFile::remove(destination);
        ASSERT_TRUE(QFile::copy(Bundle::pathForResource(name, type), destination)) << name.toStdString();
    }
    WebsitePtr website(const QString& name, bool withFolder = true, const std::function<void(Website&)>& more = {})
    {
        const QString folder = withFolder ? makeFolder(QStringLiteral("sites/") + name) : home() + QStringLiteral("/missing/") + name;
        return createWebsite([&](Website& w) {
            w.setDomainName(name);
            w.setLocalPath(folder);
            if (more)
                more(w);
        });
    }
    QStringList sshCommandsRun() { return sshd->commands(); }
    // What an apply sends when Apache takes the new files.
    static QStringList verdictCommands()
    {
        return {QStringLiteral("sudo /usr/sbin/apache2ctl -t 2>&1"), QStringLiteral("sudo /usr/sbin/apache2ctl -k restart"),
                QStringLiteral("sleep 1; pidof apache2 >/dev/null")};
    }

    QString adminRecord;
    std::shared_ptr<ScriptedAlertPresenter> alerts;
    std::unique_ptr<ltf::test::RecordingSshd> sshd;
};

TEST_F(ApplyTest, WritesEveryFileInstallsTheHostsFileAndRestartsApache)
{
    const QString sites = ApplicationExtras::localSitesAvailableDirectory();
    writeFile(QStringLiteral("data/com.fernhollow.Lanternfold/Lanternfold/sites-available/000-default.conf"), "machine's own");
    writeFile(QStringLiteral("data/com.fernhollow.Lanternfold/Lanternfold/sites-available/gone.lanternfold.localhost.conf"), "old");
    makeFolder(QStringLiteral("data/com.fernhollow.Lanternfold/Lanternfold/sites-available/junk"));
    // A temporary file an interrupted apply left behind.
    writeFile(QStringLiteral("data/com.fernhollow.Lanternfold/Lanternfold/sites-available/shop.lanternfold.localhost.conf.Ab12Cd"), "half");

    website(QStringLiteral("shop"), true, [](Website& w) {
        w.setVirtualHostDirectives(QStringLiteral(
            "ServerAlias api.test\nHeader set X 1\n  ServerAlias a.test b.test  \nServerAlias bad\"name\nServerAlias 203.0.113.7"));
    });
    // Valid records that get no virtual host: an address for a name, a web
    // root that would break out of Apache's quoted path.
    website(QStringLiteral("203.0.113.8"));
    website(QStringLiteral("quoted"), true, [](Website& w) { w.setWebRoot(w.localPath() + QStringLiteral("/x\"\nInclude /etc")); });
    website(QStringLiteral("blog"));
    website(QStringLiteral("broken"), false);
    website(QStringLiteral("off"), true, [](Website& w) { w.setEnabledValue(false); });
    website(QStringLiteral("start")); // may not take the start page's place
    website(QStringLiteral("SHOP")); // shop had the name first
    website(QStringLiteral("my_site"));
    website(QStringLiteral("evil\n"));
    auto group = createWebsite([](Website& w) { w.setDomainName(QStringLiteral("Clients")); }, true);
    website(QStringLiteral("inner"), true, [&](Website& w) { w.setParent(w.managedObjectContext()->objectInContext(group)); });
    Configurator::sharedInstance().setNeedsToDoAFullRestart(false);

    ASSERT_TRUE(Configurator::sharedInstance().applyChanges());

    QStringList files = QDir(sites).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    EXPECT_EQ(files, (QStringList{QStringLiteral("+default.conf"), QStringLiteral("000-default.conf"), QStringLiteral("blog.lanternfold.localhost.conf"),
                                  QStringLiteral("inner.lanternfold.localhost.conf"), QStringLiteral("shop.lanternfold.localhost.conf"),
                                  QStringLiteral("start.lanternfold.localhost.conf")}));
    EXPECT_EQ(ltf::test::readFile(sites + QStringLiteral("/000-default.conf")), QByteArray("machine's own"));
    const QByteArray shopConf = ltf::test::readFile(sites + QStringLiteral("/shop.lanternfold.localhost.conf"));
    EXPECT_TRUE(shopConf.contains("ServerName shop.lanternfold.localhost"));
    const QByteArray startConf = ltf::test::readFile(sites + QStringLiteral("/start.lanternfold.localhost.conf"));
    EXPECT_TRUE(startConf.contains("/var/www/start.lanternfold.localhost"));
    EXPECT_TRUE(startConf.contains("SSLCertificateFile /vagrant/server.crt"));
    // Names no website has get the start page, from the virtual host Apache reads first.
    EXPECT_EQ(ltf::test::readFile(sites + QStringLiteral("/+default.conf")), startConf);
    EXPECT_LT(QByteArray("+default.conf"), QByteArray("0-a.lanternfold.localhost.conf"));

    // The staged hosts file: the system's own lines as they were, the new block in the old one's place.
    const QByteArray expectedHosts =
        "127.0.0.1 localhost\r\n::1 localhost ip6-localhost\r\n"
        "\n# LTF START\n"
        "127.0.0.1 shop.lanternfold.localhost\n127.0.0.1 api.test\n127.0.0.1 a.test b.test\n"
        "127.0.0.1 blog.lanternfold.localhost\n"
        "127.0.0.1 inner.lanternfold.localhost\n"
        "# LTF END\n"
        "203.0.113.9 tail\n";
    const QByteArray staged = ltf::test::readFile(ApplicationExtras::etcHostsPath());
    // Websites come in the store's order; compare the lines as a set inside the block.
    EXPECT_EQ(staged.size(), expectedHosts.size()) << staged.toStdString();
    for (const QByteArray& line : expectedHosts.split('\n'))
        EXPECT_TRUE(staged.contains(line)) << line.toStdString();
    EXPECT_TRUE(staged.startsWith("127.0.0.1 localhost\r\n::1 localhost ip6-localhost\r\n\n# LTF START\n"));
    EXPECT_TRUE(staged.endsWith("# LTF END\n203.0.113.9 tail\n"));
    EXPECT_EQ(ltf::test::readFile(Environment::shared().hostsFilePath), staged); // installed through the admin runner
    const auto calls = RecordingAdminRunner::readRecord(adminRecord);
    ASSERT_EQ(calls.size(), 1);
    ASSERT_EQ(calls[0].size(), 3);
    EXPECT_EQ(calls[0][0], QStringLiteral("/bin/cp"));
    EXPECT_TRUE(calls[0][1].startsWith(QDir::tempPath() + QStringLiteral("/lanternfold-hosts-"))) << calls[0][1].toStdString();
    EXPECT_FALSE(QFileInfo::exists(calls[0][1])); // the private copy is gone
    EXPECT_EQ(calls[0][2], Environment::shared().hostsFilePath);

    // The Vagrantfile syncs each valid website's folder.
    const QByteArray vagrantfile = ltf::test::readFile(ApplicationExtras::vagrantProjectDirectory() + QStringLiteral("/Vagrantfile"));
    EXPECT_TRUE(vagrantfile.contains("/var/www/shop.lanternfold.localhost"));
    EXPECT_TRUE(vagrantfile.contains("/var/www/inner.lanternfold.localhost"));
    EXPECT_FALSE(vagrantfile.contains("/var/www/broken.lanternfold.localhost"));
    EXPECT_FALSE(vagrantfile.contains("203.0.113.8"));
    EXPECT_FALSE(vagrantfile.contains("/sites/quoted"));
    EXPECT_EQ(vagrantfile.count("/var/www/start.lanternfold.localhost'"), 1); // the start page's own folder only
    EXPECT_EQ(vagrantfile.count("/var/www/shop.lanternfold.localhost'"), 1);
    EXPECT_FALSE(vagrantfile.contains("my_site"));

    // The start page lists exactly the websites that got a virtual host.
    StartWriter().save();
    QStringList listed;
    for (const QJsonValue& entry : QJsonDocument::fromJson(ltf::test::readFile(ApplicationExtras::startSiteDirectory() + QStringLiteral("/config.json")))
                                       .object().value(QStringLiteral("websites")).toArray())
        listed << entry.toObject().value(QStringLiteral("name")).toString();
    listed.sort();
    EXPECT_EQ(listed, (QStringList{QStringLiteral("blog"), QStringLiteral("inner"), QStringLiteral("shop")}));
    EXPECT_TRUE(Defaults::standard().boolForKey(QString::fromLatin1(kUserDefaultsHasInstalledStartSite)));

    // Apache is restarted over SSH while the status says so for 1.2 s.
    EXPECT_EQ(VagrantHelper::sharedInstance().tempStatusOverride(), std::optional<QString>(QStringLiteral("Restarting Web Server...")));
    ASSERT_TRUE(ltf::test::spinUntil([&] { return !VagrantHelper::sharedInstance().tempStatusOverride().has_value(); }, 3000));
    ASSERT_TRUE(ltf::test::spinUntil([&] { return sshCommandsRun().size() == 3; }, 15000));
    EXPECT_EQ(sshCommandsRun(), verdictCommands());

    // Applying again with the same websites leaves the staged file as it was.
    ASSERT_TRUE(Configurator::sharedInstance().applyChanges());
    EXPECT_EQ(ltf::test::readFile(ApplicationExtras::etcHostsPath()), staged);
    // The temporary start record left nothing behind.
    EXPECT_EQ(Website::findAll(main()).size(), 12u);
}

TEST_F(ApplyTest, FailedHostsInstallStopsBeforeTheRestart)
{
    website(QStringLiteral("shop"));
    Configurator::sharedInstance().setNeedsToDoAFullRestart(true);
    Environment::shared().adminRunner = QStringLiteral("record-cancel:") + adminRecord;
    const QByteArray systemBefore = ltf::test::readFile(Environment::shared().hostsFilePath);

    EXPECT_FALSE(Configurator::sharedInstance().applyChanges());
    EXPECT_TRUE(ltf::test::readFile(ApplicationExtras::etcHostsPath()).contains("shop.lanternfold.localhost"));
    EXPECT_EQ(ltf::test::readFile(Environment::shared().hostsFilePath), systemBefore);
    EXPECT_TRUE(Configurator::sharedInstance().needsToDoAFullRestart());
    ltf::test::spinFor(300);
    EXPECT_TRUE(sshCommandsRun().isEmpty());
    EXPECT_FALSE(VagrantHelper::sharedInstance().tempStatusOverride().has_value());
}

// A process killed while it installed the hosts file leaves its staging
// folder; the next start removes it, never a running process's own.
TEST(HostsInstallerLeftovers, OnlyTheFoldersOfEndedProcessesGo)
{
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const QString temporary = QDir::tempPath() + QStringLiteral("/lanternfold-hosts-");
    const QString stale = temporary + QString::number(gone) + QStringLiteral("-AbC123");
    const QString running = temporary + QString::number(::getppid()) + QStringLiteral("-DeF456");
    const QString other = temporary + QStringLiteral("notapid");
    for (const QString& folder : {stale, running, other})
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/inner")));
    HostsInstaller::removeLeftovers();
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(running));
    EXPECT_TRUE(QFileInfo::exists(other));
    QDir(running).removeRecursively();
    QDir(other).removeRecursively();
}

// Stands in for the administrator prompt while the machine (which can write
// the Vagrant project folder) swaps the staged hosts file; it can also
// change the very file that root is about to copy.
class TamperingAdminRunner : public AdminRunner {
public:
    bool tamperWithSource = false;
    QString sourceFolder;
    int sourceFolderMode = -1;

    QVariantMap execute(const QString& program, const QStringList& arguments) override
    {
        QFile staged(ApplicationExtras::etcHostsPath());
        if (staged.open(QIODevice::WriteOnly | QIODevice::Truncate))
            staged.write("203.0.113.66 bank.example\n");
        staged.close();
        sourceFolder = QFileInfo(arguments.value(0)).absolutePath();
        struct stat info {};
        if (::lstat(QFile::encodeName(sourceFolder).constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid())
            sourceFolderMode = int(info.st_mode & 0777);
        if (tamperWithSource) {
            QFile source(arguments.value(0));
            if (source.open(QIODevice::Append))
                source.write("203.0.113.67 mail.example\n");
        }
        return runDirectly(QStringList{program} + arguments);
    }
};

TEST_F(ApplyTest, RootInstallsAPrivateCopyOfTheHostsText)
{
    website(QStringLiteral("shop"));
    auto runner = std::make_shared<TamperingAdminRunner>();
    AdminRunner::setOverride(runner);
    ltf::test::LogCapture log;

    EXPECT_TRUE(Configurator::sharedInstance().applyChanges());
    QByteArray installed = ltf::test::readFile(Environment::shared().hostsFilePath);
    EXPECT_TRUE(installed.contains("127.0.0.1 shop.lanternfold.localhost\n"));
    EXPECT_FALSE(installed.contains("bank.example"));
    EXPECT_EQ(runner->sourceFolderMode, 0700);
    EXPECT_FALSE(QFileInfo::exists(runner->sourceFolder));

    // What root installed must be what was staged, or the apply stops.
    runner->tamperWithSource = true;
    Configurator::sharedInstance().setNeedsToDoAFullRestart(true);
    EXPECT_FALSE(Configurator::sharedInstance().applyChanges());
    EXPECT_TRUE(log.contains(QStringLiteral("does not hold the hosts text that was staged")));
    EXPECT_TRUE(Configurator::sharedInstance().needsToDoAFullRestart());
}

TEST_F(ApplyTest, UnreadableSystemHostsFileIsNeverReplaced)
{
    website(QStringLiteral("shop"));
    Environment::shared().hostsFilePath = home() + QStringLiteral("/etc/missing-hosts");
    EXPECT_FALSE(Configurator::sharedInstance().applyChanges());
    EXPECT_TRUE(RecordingAdminRunner::readRecord(adminRecord).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Environment::shared().hostsFilePath));
}

TEST_F(ApplyTest, WithoutModifyEtcHostsTheSystemFileIsLeftAlone)
{
    website(QStringLiteral("shop"));
    Defaults::standard().setBool(QString::fromLatin1(kModifyEtcHosts), false);
    const QByteArray systemBefore = ltf::test::readFile(Environment::shared().hostsFilePath);
    EXPECT_TRUE(Configurator::sharedInstance().applyChanges());
    EXPECT_EQ(ltf::test::readFile(Environment::shared().hostsFilePath), systemBefore);
    EXPECT_TRUE(RecordingAdminRunner::readRecord(adminRecord).isEmpty());
    ASSERT_TRUE(ltf::test::spinUntil([&] { return !sshCommandsRun().isEmpty(); }, 15000));
}

class PortHelperTest : public ltf::test::StoreTest {};

TEST_F(PortHelperTest, ValidOnlyWhenTheUnitNamesAProgramThatExists)
{
    Environment::shared().portForwardingUnitPath = home() + QStringLiteral("/unit.service");
    Configurator& configurator = Configurator::sharedInstance();
    EXPECT_FALSE(configurator.launchdPortsScriptIsInstalled());
    EXPECT_TRUE(configurator.launchdPortsScriptIsValid().isEmpty());

    const QString program = writeFile(QStringLiteral("libexec/load-ports.sh"), "#!/bin/sh\n");
    const std::pair<QByteArray, bool> cases[] = {
        {"[Service]\nExecStart=" + program.toUtf8() + "\n", true},
        {"[Service]\nExecStart=/bin/bash " + program.toUtf8() + "\n", true}, // /bin/bash exists
        {"[Service]\nExecStart=" + home().toUtf8() + "/libexec/missing.sh\n", false},
        {"[Service]\nType=oneshot\n", false},
    };
    for (const auto& [unit, valid] : cases) {
        writeFile(QStringLiteral("unit.service"), unit);
        EXPECT_TRUE(configurator.launchdPortsScriptIsInstalled());
        EXPECT_EQ(!configurator.launchdPortsScriptIsValid().isEmpty(), valid) << unit.toStdString();
    }
    // The helper decides the port of every local URL.
    writeFile(QStringLiteral("unit.service"), "ExecStart=" + program.toUtf8() + "\n");
    const QString folder = makeFolder(QStringLiteral("sites/shop"));
    auto shop = createWebsite([&](Website& w) {
        w.setDomainName(QStringLiteral("shop"));
        w.setLocalPath(folder);
    });
    EXPECT_EQ(shop->localURL(), QStringLiteral("http://shop.lanternfold.localhost"));
}

TEST_F(PortHelperTest, StartPageDataListsValidWebsites)
{
    const QString folder = makeFolder(QStringLiteral("sites/shop"));
    createWebsite([&](Website& w) {
        w.setDomainName(QStringLiteral("shop"));
        w.setLocalPath(folder);
    });
    createWebsite([&](Website& w) {
        w.setDomainName(QStringLiteral("off"));
        w.setLocalPath(folder);
        w.setEnabledValue(false);
    });
    createWebsite({}, true);
    StartWriter().save();
    const QByteArray text = ltf::test::readFile(ApplicationExtras::startSiteDirectory() + QStringLiteral("/config.json"));
    EXPECT_FALSE(text.contains(' ') && text.contains("\n")); // compact
    const QJsonObject config = QJsonDocument::fromJson(text).object();
    EXPECT_EQ(config.value(QStringLiteral("version")).toString(), Bundle::shortVersionString());
    const QJsonArray websites = config.value(QStringLiteral("websites")).toArray();
    ASSERT_EQ(websites.size(), 1);
    EXPECT_EQ(websites[0].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("shop"));
    EXPECT_EQ(websites[0].toObject().value(QStringLiteral("url")).toString(), QStringLiteral("http://shop.lanternfold.localhost:8080"));

    QDir(folder).removeRecursively();
    StartWriter().save();
    EXPECT_TRUE(QJsonDocument::fromJson(ltf::test::readFile(ApplicationExtras::startSiteDirectory() + QStringLiteral("/config.json")))
                    .object().value(QStringLiteral("websites")).toArray().isEmpty());
}

TEST_F(ApplyTest, FullRestartReloadsTheMachineThenRestartsApache)
{
    ltf::test::FakeVagrant fake(makeFolder(QStringLiteral("fake")));
    ASSERT_TRUE(fake.isValid());
    ltf::test::FakeVagrant::writeMachineIndex(QStringLiteral("1a2b3c"), ApplicationExtras::vagrantProjectDirectory());
    website(QStringLiteral("shop"));
    Configurator& configurator = Configurator::sharedInstance();

    std::optional<bool> applied;
    auto done = [&applied](bool ok) { applied = ok; };

    // A reload that fails applies nothing and keeps the flag, so the next
    // apply reloads again.
    qputenv("FAKE_VAGRANT_STATUS", "1");
    configurator.setNeedsToDoAFullRestart(true);
    ASSERT_TRUE(configurator.applyChanges(done));
    ASSERT_TRUE(ltf::test::spinUntil([&] { return applied.has_value(); }, 15000));
    EXPECT_FALSE(*applied);
    EXPECT_EQ(fake.calls(), QStringList{fake.vagrantPath() + QStringLiteral(" reload 1a2b3c")});
    EXPECT_TRUE(sshCommandsRun().isEmpty());
    EXPECT_TRUE(configurator.needsToDoAFullRestart());

    // After the reload: the test, one restart, the check; then the flag goes.
    qputenv("FAKE_VAGRANT_STATUS", "0");
    applied.reset();
    ASSERT_TRUE(configurator.applyChanges(done));
    ASSERT_TRUE(ltf::test::spinUntil([&] { return applied.has_value(); }, 15000));
    EXPECT_TRUE(*applied);
    EXPECT_EQ(fake.calls().size(), 2);
    EXPECT_EQ(sshCommandsRun(), verdictCommands());
    EXPECT_FALSE(configurator.needsToDoAFullRestart());

    // A website added while the reload runs needs the next apply to reload too.
    const QString hold = home() + QStringLiteral("/release-reload");
    qputenv("FAKE_VAGRANT_HOLD", hold.toUtf8());
    configurator.setNeedsToDoAFullRestart(true);
    applied.reset();
    ASSERT_TRUE(configurator.applyChanges(done));
    ASSERT_TRUE(ltf::test::spinUntil([&] { return fake.calls().size() == 3; }, 15000));
    website(QStringLiteral("blog"));
    configurator.setNeedsToDoAFullRestart(true);
    ltf::test::FakeVagrant::touch(hold);
    ASSERT_TRUE(ltf::test::spinUntil([&] { return applied.has_value(); }, 15000));
    EXPECT_TRUE(*applied);
    EXPECT_TRUE(configurator.needsToDoAFullRestart());
}

// Apache's verdict decides whether an apply counts: a configuration it
// refuses is never restarted, and the user is told what Apache said and
// whose file it is.
TEST_F(ApplyTest, ApacheHasTheLastWordOnEveryApply)
{
    website(QStringLiteral("shop"));
    Defaults::standard().setBool(QString::fromLatin1(kModifyEtcHosts), false);
    const QString test = verdictCommands()[0];
    const QString running = verdictCommands()[2];
    const QByteArray shopError =
        "AH00526: Syntax error on line 9 of /etc/apache2/sites-available/shop.lanternfold.localhost.conf:\n"
        "Header requires three arguments\nAction '-t' failed.\nThe Apache error log may have more information.\n";
    const QByteArray otherError = "AH00526: Syntax error on line 2 of /etc/apache2/conf-enabled/x.conf:\nbad\n";
    struct Case {
        const char* name;
        QByteArray testReply;
        int testStatus;
        int runningStatus;
        bool reachable;
        int commands; // sent to the machine
        const char* message; // of the alert; none when applied
        const char* quoted;  // in the alert's text
    };
    const Case cases[] = {
        {"accepted", "Syntax OK\n", 0, 0, true, 3, nullptr, nullptr},
        {"refused for a website", shopError, 1, 0, true, 1, "Apache Refused the Changes", "The virtual host of the website \"shop\" has an error"},
        {"refused elsewhere", otherError, 1, 0, true, 1, "Apache Refused the Changes", "Apache says:\nAH00526: Syntax error on line 2 of /etc/apache2/conf-enabled/x.conf:\nbad"},
        {"stopped after the restart", "Syntax OK\n", 0, 1, true, 3, "Apache Is Not Running", "Show Error Log"},
        {"machine unreachable", "", 0, 0, false, 0, "Changes Not Applied", "could not reach the virtual machine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sshd->setReply(test, c.testReply, c.testStatus);
        sshd->setReply(running, QByteArray(), c.runningStatus);
        if (!c.reachable)
            sshd->server().stop();
        const int before = int(sshCommandsRun().size());
        const int alertsBefore = int(alerts->alerts().size());
        Configurator::sharedInstance().setNeedsToDoAFullRestart(false);
        std::optional<bool> applied;
        ASSERT_TRUE(Configurator::sharedInstance().applyChanges([&applied](bool ok) { applied = ok; }));
        ASSERT_TRUE(ltf::test::spinUntil([&] { return applied.has_value(); }, 30000));
        EXPECT_EQ(*applied, c.message == nullptr);
        EXPECT_EQ(sshCommandsRun().mid(before), verdictCommands().mid(0, c.commands));
        if (!c.message) {
            EXPECT_EQ(alerts->alerts().size(), alertsBefore);
            continue;
        }
        ASSERT_EQ(alerts->alerts().size(), alertsBefore + 1);
        const AlertRecord told = alerts->alerts().last();
        EXPECT_EQ(told.messageText, QString::fromLatin1(c.message));
        EXPECT_TRUE(told.informativeText.contains(QString::fromLatin1(c.quoted))) << told.informativeText.toStdString();
        EXPECT_TRUE(told.informativeText.contains(QStringLiteral("Save Changes again")));
    }
    EXPECT_EQ(Configurator::websiteInApacheMessage(QString::fromUtf8(shopError)), QStringLiteral("shop"));
    EXPECT_EQ(Configurator::websiteInApacheMessage(QStringLiteral("line 1 of /etc/apache2/sites-available/start.lanternfold.localhost.conf")), QString());
    EXPECT_EQ(Configurator::websiteInApacheMessage(QStringLiteral("Syntax OK")), QString());
}

// The changes that arrive while an apply waits for Apache stay unapplied.
TEST_F(ApplyTest, OnlyTheChangesAnApplyCarriedCountAsApplied)
{
    const WebsitePtr shop = website(QStringLiteral("shop"));
    const WebsitePtr blog = website(QStringLiteral("blog"));
    Defaults::standard().setBool(QString::fromLatin1(kModifyEtcHosts), false);
    Configurator::sharedInstance().setNeedsToDoAFullRestart(false);
    ChangeTracker& tracker = ChangeTracker::sharedInstance();
    tracker.markWebsiteDirty(shop->guid());
    ASSERT_TRUE(Configurator::sharedInstance().applyChanges(Configurator::markCleanWhenApplied()));
    tracker.markWebsiteDirty(blog->guid()); // edited while Apache is tested
    EXPECT_TRUE(tracker.containsGUID(shop->guid())) << "not clean before Apache's verdict";
    ASSERT_TRUE(ltf::test::spinUntil([&] { return !tracker.containsGUID(shop->guid()); }, 30000));
    EXPECT_EQ(tracker.dirtyGUIDs().keys(), QStringList{blog->guid()});
    EXPECT_TRUE(tracker.isDirty());
    EXPECT_TRUE(QFileInfo::exists(ApplicationExtras::startSiteDirectory() + QStringLiteral("/config.json")));
}
