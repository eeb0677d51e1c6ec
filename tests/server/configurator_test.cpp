#include "platform/admin_runner.h"
#include "platform/alerts.h"
#include "support/temp_home.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/environment.h"
#include "server/configuration_batch.h"
#include "server/configurator.h"
#include "server/hosts_installer.h"
#include "server/keys.h"
#include "server/start_writer.h"
#include "server/vagrant_helper.h"
#include "server/wendle_compiler.h"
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
        // A new website's folder is mounted by a reload of the machine.
        fake = std::make_unique<ltf::test::FakeVagrant>(makeFolder(QStringLiteral("fake")));
        ASSERT_TRUE(fake->isValid());
        ltf::test::FakeVagrant::writeMachineIndex(QStringLiteral("1a2b3c"), ApplicationExtras::vagrantProjectDirectory());
    }
    void TearDown() override
    {
        AdminRunner::setOverride(nullptr);
        fake.reset();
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
    // What the machine's tools were asked, in short: "test batch" (Apache's
    // test of the new files where they wait), "test" (of the files in
    // place), "restart", "is-active", "journal".
    QStringList machineSteps() const
    {
        QStringList steps;
        for (const QString& call : sshd->machineCalls()) {
            if (call.startsWith(QStringLiteral("apache2ctl -t -d ")))
                steps << QStringLiteral("test batch");
            else if (call == QStringLiteral("apache2ctl -t"))
                steps << QStringLiteral("test");
            else if (call == QStringLiteral("systemctl restart apache2"))
                steps << QStringLiteral("restart");
            else if (call.startsWith(QStringLiteral("systemctl is-active")))
                steps << QStringLiteral("is-active");
            else if (call.startsWith(QStringLiteral("journalctl")))
                steps << QStringLiteral("journal");
            else
                steps << call;
        }
        return steps;
    }
    // What an apply asks of the machine when Apache takes the new files.
    static QStringList acceptedSteps()
    {
        return {QStringLiteral("test batch"), QStringLiteral("test"), QStringLiteral("restart"), QStringLiteral("is-active")};
    }
    // Applies, and answers Apache's verdict once it is known.
    static std::optional<bool> apply()
    {
        auto applied = std::make_shared<std::optional<bool>>();
        Configurator::sharedInstance().applyChanges([applied](bool ok) { *applied = ok; });
        ltf::test::spinUntil([&] { return applied->has_value(); });
        return *applied;
    }
    QStringList messagesTold() const
    {
        QStringList messages;
        for (const AlertRecord& alert : alerts->alerts())
            messages << alert.messageText;
        return messages;
    }
    static QStringList liveFiles()
    {
        return QDir(ApplicationExtras::localSitesAvailableDirectory()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    }
    static QByteArray liveFile(const QString& name)
    {
        return ltf::test::readFile(ApplicationExtras::localSitesAvailableDirectory() + QLatin1Char('/') + name
                                   + QStringLiteral(".lanternfold.localhost.conf"));
    }
    static QByteArray vagrantfile()
    {
        return ltf::test::readFile(ApplicationExtras::vagrantProjectDirectory() + QStringLiteral("/Vagrantfile"));
    }

    QString adminRecord;
    std::shared_ptr<ScriptedAlertPresenter> alerts;
    std::unique_ptr<ltf::test::RecordingSshd> sshd;
    std::unique_ptr<ltf::test::FakeVagrant> fake;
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
    // The machine already mounts these websites' folders: no reload.
    WendleCompiler(ApplicationExtras::wendleFilePath()).compile();

    auto applied = std::make_shared<std::optional<bool>>();
    Configurator::sharedInstance().applyChanges([applied](bool ok) { *applied = ok; });
    // Apache is restarted while the status says so for 1.2 s.
    EXPECT_EQ(VagrantHelper::sharedInstance().tempStatusOverride(), std::optional<QString>(QStringLiteral("Restarting Web Server...")));
    ASSERT_TRUE(ltf::test::spinUntil([&] { return applied->has_value(); }));
    ASSERT_TRUE(**applied);
    EXPECT_EQ(machineSteps(), acceptedSteps());
    EXPECT_TRUE(messagesTold().isEmpty());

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
    // Names no website has get the start page, from the virtual host Apache
    // reads first, and so does the local domain itself.
    EXPECT_EQ(ltf::test::readFile(sites + QStringLiteral("/+default.conf")), startConf);
    EXPECT_EQ(startConf.count("\tServerAlias lanternfold.localhost\n"), 2);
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

    ASSERT_TRUE(ltf::test::spinUntil([&] { return !VagrantHelper::sharedInstance().tempStatusOverride().has_value(); }));
    // One login for Apache's test of the new files, one for its restart.
    EXPECT_EQ(sshCommandsRun().size(), 2);

    // Applying again with the same websites leaves the staged file as it was.
    ASSERT_EQ(apply(), true);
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

    EXPECT_EQ(apply(), false);
    EXPECT_EQ(messagesTold(), QStringList{QStringLiteral("Changes Not Applied")});
    EXPECT_TRUE(ltf::test::readFile(ApplicationExtras::etcHostsPath()).contains("shop.lanternfold.localhost"));
    EXPECT_EQ(ltf::test::readFile(Environment::shared().hostsFilePath), systemBefore);
    EXPECT_TRUE(Configurator::sharedInstance().needsToDoAFullRestart());
    EXPECT_TRUE(liveFiles().isEmpty());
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

    EXPECT_EQ(apply(), true);
    QByteArray installed = ltf::test::readFile(Environment::shared().hostsFilePath);
    EXPECT_TRUE(installed.contains("127.0.0.1 shop.lanternfold.localhost\n"));
    EXPECT_FALSE(installed.contains("bank.example"));
    EXPECT_EQ(runner->sourceFolderMode, 0700);
    EXPECT_FALSE(QFileInfo::exists(runner->sourceFolder));

    // What root installed must be what was staged, or the apply stops.
    runner->tamperWithSource = true;
    Configurator::sharedInstance().setNeedsToDoAFullRestart(true);
    EXPECT_EQ(apply(), false);
    EXPECT_TRUE(log.contains(QStringLiteral("does not hold the hosts text that was staged")));
    EXPECT_TRUE(Configurator::sharedInstance().needsToDoAFullRestart());
}

TEST_F(ApplyTest, UnreadableSystemHostsFileIsNeverReplaced)
{
    website(QStringLiteral("shop"));
    Environment::shared().hostsFilePath = home() + QStringLiteral("/etc/missing-hosts");
    EXPECT_EQ(apply(), false);
    EXPECT_TRUE(RecordingAdminRunner::readRecord(adminRecord).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Environment::shared().hostsFilePath));
}

TEST_F(ApplyTest, WithoutModifyEtcHostsTheSystemFileIsLeftAlone)
{
    website(QStringLiteral("shop"));
    Defaults::standard().setBool(QString::fromLatin1(kModifyEtcHosts), false);
    const QByteArray systemBefore = ltf::test::readFile(Environment::shared().hostsFilePath);
    EXPECT_EQ(apply(), true);
    EXPECT_EQ(ltf::test::readFile(Environment::shared().hostsFilePath), systemBefore);
    EXPECT_TRUE(RecordingAdminRunner::readRecord(adminRecord).isEmpty());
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

// The reload road: Apache tests the new files before the machine reloads;
// the files and then the Vagrantfile are in place when it reloads.
TEST_F(ApplyTest, FullRestartReloadsTheMachineThenRestartsApache)
{
    ltf::test::FakeVagrant& fake = *this->fake;
    Defaults::standard().setBool(QString::fromLatin1(kModifyEtcHosts), false);
    WendleCompiler(ApplicationExtras::wendleFilePath()).compile(); // the machine's set-up
    const WebsitePtr shop = website(QStringLiteral("shop"));
    Configurator& configurator = Configurator::sharedInstance();
    // What the reload found in place, as the machine would read it.
    const QString seen = home() + QStringLiteral("/seen-at-reload");
    qputenv("FAKE_VAGRANT_LINES", "0");
    const QString snapshot = writeFile(QStringLiteral("bin/snapshot"),
        QStringLiteral("#!/bin/sh\nls '%1' > '%2'\ngrep -o \"/var/www/[a-z.]*\" '%3' >> '%2'\n")
            .arg(ApplicationExtras::localSitesAvailableDirectory(), seen,
                 ApplicationExtras::vagrantProjectDirectory() + QStringLiteral("/Vagrantfile")).toUtf8());
    QFile::setPermissions(snapshot, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile script(fake.vagrantPath());
    ASSERT_TRUE(script.open(QIODevice::ReadWrite));
    QByteArray text = script.readAll();
    text.replace("exit \"${FAKE_VAGRANT_STATUS:-0}\"", "'" + snapshot.toUtf8() + "'\nexit \"${FAKE_VAGRANT_STATUS:-0}\"");
    script.seek(0);
    script.write(text);
    script.close();

    // A reload that fails applies nothing: the previous files are put back
    // and Apache restarted with them; the flag stays for the next apply.
    qputenv("FAKE_VAGRANT_STATUS", "1");
    configurator.setNeedsToDoAFullRestart(true);
    EXPECT_EQ(apply(), false);
    EXPECT_EQ(fake.calls(), QStringList{fake.vagrantPath() + QStringLiteral(" reload 1a2b3c")});
    EXPECT_EQ(machineSteps(), (QStringList{QStringLiteral("test batch"), QStringLiteral("test"), QStringLiteral("restart"),
                                           QStringLiteral("is-active")}));
    EXPECT_EQ(messagesTold(), QStringList{QStringLiteral("Changes Not Applied")});
    EXPECT_TRUE(configurator.needsToDoAFullRestart());
    EXPECT_TRUE(liveFiles().isEmpty());
    EXPECT_FALSE(vagrantfile().contains("/var/www/shop.lanternfold.localhost"));

    // Reloaded: Apache tested the files first; the reload found them in
    // place with the Vagrantfile that mounts their folders; then Apache's
    // unit restarted, and the flag goes.
    qputenv("FAKE_VAGRANT_STATUS", "0");
    const int stepsBefore = int(machineSteps().size());
    EXPECT_EQ(apply(), true);
    EXPECT_EQ(fake.calls().size(), 2);
    EXPECT_EQ(machineSteps().mid(stepsBefore), acceptedSteps());
    const QByteArray atReload = ltf::test::readFile(seen);
    EXPECT_TRUE(atReload.contains("shop.lanternfold.localhost.conf\n")) << atReload.toStdString();
    EXPECT_TRUE(atReload.contains("/var/www/shop.lanternfold.localhost\n")) << atReload.toStdString();
    EXPECT_FALSE(configurator.needsToDoAFullRestart());

    // What a reload reads is the same: no reload, whatever the flag says,
    // and with no file changed, no restart either.
    configurator.setNeedsToDoAFullRestart(true);
    edit(shop, [](Website& w) { w.setVirtualHostDirectives(QStringLiteral("Header set X-Shop 1")); });
    EXPECT_EQ(apply(), true);
    EXPECT_EQ(fake.calls().size(), 2);
    EXPECT_EQ(machineSteps().mid(stepsBefore), acceptedSteps() + acceptedSteps());
    EXPECT_FALSE(configurator.needsToDoAFullRestart());
    EXPECT_EQ(apply(), true);
    EXPECT_EQ(fake.calls().size(), 2);
    EXPECT_EQ(machineSteps().mid(stepsBefore), acceptedSteps() + acceptedSteps());

    // A website added while the reload runs needs the next apply to reload too.
    const QString hold = home() + QStringLiteral("/release-reload");
    qputenv("FAKE_VAGRANT_HOLD", hold.toUtf8());
    edit(shop, [](Website& w) { w.setDomainName(QStringLiteral("store")); });
    configurator.setNeedsToDoAFullRestart(true);
    auto applied = std::make_shared<std::optional<bool>>();
    configurator.applyChanges([applied](bool ok) { *applied = ok; });
    ASSERT_TRUE(ltf::test::spinUntil([&] { return fake.calls().size() == 3; }));
    website(QStringLiteral("blog"));
    configurator.setNeedsToDoAFullRestart(true);
    ltf::test::FakeVagrant::touch(hold);
    ASSERT_TRUE(ltf::test::spinUntil([&] { return applied->has_value(); }));
    EXPECT_TRUE(**applied);
    EXPECT_TRUE(configurator.needsToDoAFullRestart());
    qunsetenv("FAKE_VAGRANT_HOLD");
    EXPECT_EQ(apply(), true);
    EXPECT_EQ(fake.calls().size(), 4);
    EXPECT_TRUE(vagrantfile().contains("/var/www/blog.lanternfold.localhost"));
}

// A refused batch changes nothing that Apache or the machine read when they
// start: the files in place stay the ones Apache accepted, the refused ones
// wait aside, and the user reads Apache's words and whose file it is.
TEST_F(ApplyTest, ARefusedBatchStaysAsideAndTheAcceptedFilesStayInPlace)
{
    const WebsitePtr shop = website(QStringLiteral("shop"));
    Defaults::standard().setBool(QString::fromLatin1(kModifyEtcHosts), false);
    Configurator::sharedInstance().setNeedsToDoAFullRestart(false);
    ASSERT_EQ(apply(), true);
    const QStringList accepted = liveFiles();
    const QByteArray acceptedVagrantfile = vagrantfile();
    const auto refused = [&](const char* quoted) {
        const int stepsBefore = int(machineSteps().size());
        const int alertsBefore = int(alerts->alerts().size());
        EXPECT_EQ(apply(), false);
        EXPECT_EQ(machineSteps().mid(stepsBefore), QStringList{QStringLiteral("test batch")});
        ASSERT_EQ(alerts->alerts().size(), alertsBefore + 1);
        const AlertRecord told = alerts->alerts().last();
        EXPECT_EQ(told.messageText, QStringLiteral("Apache Refused the Changes"));
        EXPECT_TRUE(told.informativeText.contains(QString::fromUtf8(quoted))) << told.informativeText.toStdString();
        // Apache's words name the file as if it were in place.
        EXPECT_TRUE(told.informativeText.contains(QStringLiteral("Apache says:\nAH00526: Syntax error on line ")))
            << told.informativeText.toStdString();
        EXPECT_TRUE(told.informativeText.contains(Environment::shared().machineApacheFolder + QStringLiteral("/sites-available/")));
        // The folder Apache was pointed at for its test is named as the
        // machine's own, never as a temporary one.
        EXPECT_TRUE(told.informativeText.contains(
            QStringLiteral("Action '-t -d %1' failed.").arg(Environment::shared().machineApacheFolder)))
            << told.informativeText.toStdString();
        EXPECT_TRUE(told.informativeText.contains(QStringLiteral("Save Changes again")));
        // What Apache and the machine read at their next start is what
        // Apache accepted.
        EXPECT_EQ(liveFiles(), accepted);
        EXPECT_EQ(vagrantfile(), acceptedVagrantfile);
        EXPECT_TRUE(sshd->apacheRuns());
    };

    {
        SCOPED_TRACE("a website's directive, with a rename");
        sshd->refuseDirective(QStringLiteral("Header set X-Shop"));
        edit(shop, [](Website& w) {
            w.setDomainName(QStringLiteral("store"));
            w.setVirtualHostDirectives(QStringLiteral("Header set X-Shop"));
        });
        refused("The virtual host of the website \"store\" has an error");
        // The refused files wait aside until the next apply.
        EXPECT_TRUE(QFileInfo::exists(ApplicationExtras::vagrantProjectDirectory()
                                      + QStringLiteral("/apply/staged/sites-available/store.lanternfold.localhost.conf")));
    }
    // At the machine's next start Apache takes what is in place.
    Configurator::sharedInstance().restartApache();
    ASSERT_TRUE(ltf::test::spinUntil([&] { return machineSteps().endsWith(QStringLiteral("is-active")); }));
    EXPECT_TRUE(sshd->apacheRuns());
    EXPECT_EQ(alerts->alerts().size(), 1);
    {
        SCOPED_TRACE("elsewhere");
        sshd->refuseDirective(QStringLiteral("ServerAlias lanternfold.localhost")); // the start page's
        edit(shop, [](Website& w) { w.setVirtualHostDirectives(QString()); });
        refused("Apache's configuration has an error");
    }
}

// Apache stops when it loads a file that its configuration test does not
// read (a key given as a certificate).  The unit's restart reports success
// and then the unit is not active, or the restart fails outright: either
// way the previous files are put back and Apache restarted with them, and
// the user reads why.  When the previous files stop Apache too, the user
// reads that Apache does not run.
TEST_F(ApplyTest, ApacheThatDoesNotStartWithTheChangesGetsThePreviousFilesBack)
{
    const WebsitePtr shop = website(QStringLiteral("shop"));
    Defaults::standard().setBool(QString::fromLatin1(kModifyEtcHosts), false);
    Configurator::sharedInstance().setNeedsToDoAFullRestart(false);
    ASSERT_EQ(apply(), true);
    const QByteArray accepted = liveFile(QStringLiteral("shop"));
    const QString badCertificate = QStringLiteral("SSLCertificateFile /vagrant/server.key");
    ChangeTracker& tracker = ChangeTracker::sharedInstance();
    edit(shop, [&](Website& w) { w.setVirtualHostDirectives(badCertificate); });

    for (const bool restartReportsFailure : {false, true}) {
        SCOPED_TRACE(restartReportsFailure ? "the restart fails" : "the restart succeeds, then the unit is not active");
        sshd->failAtStartWith(badCertificate, restartReportsFailure);
        tracker.markWebsiteDirty(shop->guid());
        const int stepsBefore = int(machineSteps().size());
        EXPECT_EQ(apply(), false);
        QStringList expected{QStringLiteral("test batch"), QStringLiteral("test"), QStringLiteral("restart")};
        if (!restartReportsFailure)
            expected << QStringLiteral("is-active"); // the check after a restart that said it worked
        expected << QStringLiteral("is-active") << QStringLiteral("journal") // why
                 << QStringLiteral("test") << QStringLiteral("restart") << QStringLiteral("is-active"); // the previous files
        EXPECT_EQ(machineSteps().mid(stepsBefore), expected);
        const AlertRecord told = alerts->alerts().last();
        EXPECT_EQ(told.messageText, QStringLiteral("Apache Did Not Start With the Changes"));
        EXPECT_TRUE(told.informativeText.startsWith(QStringLiteral("Apache stopped when it was restarted with your changes, so "
                                                                   "Lanternfold put the previous configuration back")));
        EXPECT_TRUE(told.informativeText.contains(QStringLiteral(
            "Apache says:\n[ssl:emerg] AH02562: Failed to configure certificate (with chain), check /vagrant/server.key\n"
            "apache2.service is failed\nAH00016: Configuration Failed"))) << told.informativeText.toStdString();
        EXPECT_EQ(liveFile(QStringLiteral("shop")), accepted);
        EXPECT_TRUE(sshd->apacheRuns());
        EXPECT_EQ(tracker.dirtyGUIDs().keys(), QStringList{shop->guid()});
    }

    // The files in place stop Apache too (what they name broke meanwhile).
    writeFile(QDir(home()).relativeFilePath(ApplicationExtras::localSitesAvailableDirectory()) + QStringLiteral("/shop.lanternfold.localhost.conf"),
              accepted + "\n\t" + badCertificate.toUtf8() + "\n");
    EXPECT_EQ(apply(), false);
    const AlertRecord told = alerts->alerts().last();
    EXPECT_EQ(told.messageText, QStringLiteral("Apache Is Not Running"));
    EXPECT_TRUE(told.informativeText.contains(QStringLiteral("so your websites are not served"))) << told.informativeText.toStdString();
    EXPECT_TRUE(told.informativeText.contains(QStringLiteral("AH02562"))) << told.informativeText.toStdString();
    EXPECT_FALSE(sshd->apacheRuns());
    EXPECT_EQ(tracker.dirtyGUIDs().keys(), QStringList{shop->guid()});
}

TEST_F(ApplyTest, AnUnreachableMachineChangesNothing)
{
    website(QStringLiteral("shop"));
    Defaults::standard().setBool(QString::fromLatin1(kModifyEtcHosts), false);
    Configurator::sharedInstance().setNeedsToDoAFullRestart(false);
    sshd->server().stop();
    EXPECT_EQ(apply(), false);
    EXPECT_EQ(messagesTold(), QStringList{QStringLiteral("Changes Not Applied")});
    EXPECT_TRUE(alerts->alerts().last().informativeText.contains(QStringLiteral("could not reach the virtual machine")));
    EXPECT_TRUE(liveFiles().isEmpty());
}

// Applies run one at a time: a Save made while one waits for a machine slow
// to answer joins the next apply, which reads the websites as they are then;
// each apply counts only for what Apache took.
TEST_F(ApplyTest, AppliesRunOneAtATime)
{
    const WebsitePtr shop = website(QStringLiteral("shop"));
    const WebsitePtr blog = website(QStringLiteral("blog"));
    Defaults::standard().setBool(QString::fromLatin1(kModifyEtcHosts), false);
    Configurator::sharedInstance().setNeedsToDoAFullRestart(false);
    ChangeTracker& tracker = ChangeTracker::sharedInstance();
    sshd->refuseDirective(QStringLiteral("Header set X-Blog"));

    tracker.markWebsiteDirty(shop->guid());
    sshd->holdBatchTests(true);
    auto first = std::make_shared<std::optional<bool>>();
    Configurator& configurator = Configurator::sharedInstance();
    configurator.applyChanges([first](bool ok) { *first = ok; });
    ASSERT_TRUE(ltf::test::spinUntil([&] { return machineSteps().contains(QStringLiteral("test batch")); }));

    // Meanwhile blog gets a directive Apache refuses, saved twice.
    edit(blog, [](Website& w) { w.setVirtualHostDirectives(QStringLiteral("Header set X-Blog")); });
    tracker.markWebsiteDirty(blog->guid());
    auto second = std::make_shared<std::vector<bool>>();
    for (int save = 0; save < 2; ++save)
        configurator.applyChanges([second](bool ok) { second->push_back(ok); });
    ltf::test::spinFor(300);
    EXPECT_EQ(machineSteps(), QStringList{QStringLiteral("test batch")}) << "the second apply waits";
    EXPECT_TRUE(configurator.isBusy());
    sshd->holdBatchTests(false);

    ASSERT_TRUE(ltf::test::spinUntil([&] { return second->size() == 2; }));
    ASSERT_TRUE(first->has_value());
    // The first carried its own files, tested as they were when it began.
    EXPECT_TRUE(**first);
    EXPECT_EQ(*second, (std::vector<bool>{false, false}));
    EXPECT_EQ(machineSteps(), acceptedSteps() + QStringList{QStringLiteral("test batch")});
    EXPECT_EQ(messagesTold(), QStringList{QStringLiteral("Apache Refused the Changes")});
    EXPECT_FALSE(liveFile(QStringLiteral("blog")).contains("X-Blog"));
    EXPECT_EQ(tracker.dirtyGUIDs().keys(), QStringList{blog->guid()});
    EXPECT_FALSE(configurator.isBusy());
}

// A restart for start-up or a machine action tests the files in place,
// restarts Apache's unit and checks it; what goes wrong is told.
TEST_F(ApplyTest, RestartsGoThroughTheUnitAndSayWhatWentWrong)
{
    const WebsitePtr shop = website(QStringLiteral("shop"));
    Defaults::standard().setBool(QString::fromLatin1(kModifyEtcHosts), false);
    Configurator::sharedInstance().setNeedsToDoAFullRestart(false);
    ASSERT_EQ(apply(), true);
    const auto restart = [&] {
        const int before = int(sshCommandsRun().size());
        Configurator::sharedInstance().restartApache();
        ltf::test::spinUntil([&] { return sshCommandsRun().size() > before && !Configurator::sharedInstance().isBusy(); });
    };
    const int stepsBefore = int(machineSteps().size());
    restart();
    EXPECT_EQ(machineSteps().mid(stepsBefore), (QStringList{QStringLiteral("test"), QStringLiteral("restart"), QStringLiteral("is-active")}));
    EXPECT_TRUE(alerts->alerts().isEmpty());

    // Files in place that the machine's Apache refuses or that stop it.
    const QString file = QDir(home()).relativeFilePath(ApplicationExtras::localSitesAvailableDirectory()) + QStringLiteral("/shop.lanternfold.localhost.conf");
    const QByteArray good = liveFile(QStringLiteral("shop"));
    sshd->refuseDirective(QStringLiteral("Header set X-Refused"));
    sshd->failAtStartWith(QStringLiteral("SSLCertificateFile /vagrant/server.key"));
    const struct {
        const char* line;
        const char* message;
        const char* quoted;
    } cases[] = {
        {"Header set X-Refused", "Apache Refused Its Configuration", "AH00526: Syntax error"},
        {"SSLCertificateFile /vagrant/server.key", "Apache Is Not Running", "AH02562"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        writeFile(file, good + "\n" + c.line + "\n");
        restart();
        ASSERT_FALSE(alerts->alerts().isEmpty());
        EXPECT_EQ(alerts->alerts().last().messageText, QString::fromLatin1(c.message));
        EXPECT_TRUE(alerts->alerts().last().informativeText.contains(QString::fromLatin1(c.quoted)))
            << alerts->alerts().last().informativeText.toStdString();
    }
    sshd->server().stop();
    restart();
    EXPECT_EQ(alerts->alerts().last().messageText, QStringLiteral("Apache's Restart Not Confirmed"));
    // No command ever restarted Apache outside its unit.
    for (const QString& command : sshCommandsRun())
        EXPECT_FALSE(command.contains(QStringLiteral("-k restart"))) << command.toStdString();
}

// A promotion killed part way is finished at the next start: the files are
// all the new ones, and the Vagrantfile follows them.
TEST_F(ApplyTest, APromotionAKillInterruptedIsFinishedAtTheNextStart)
{
    const WebsitePtr shop = website(QStringLiteral("shop"));
    Defaults::standard().setBool(QString::fromLatin1(kModifyEtcHosts), false);
    Configurator::sharedInstance().setNeedsToDoAFullRestart(false);
    ASSERT_EQ(apply(), true);
    // A batch of a rename, left aside by a refusal.
    sshd->refuseDirective(QStringLiteral("Header set X-Wait"));
    edit(shop, [](Website& w) {
        w.setDomainName(QStringLiteral("store"));
        w.setVirtualHostDirectives(QStringLiteral("Header set X-Wait"));
    });
    ASSERT_EQ(apply(), false);
    // As if Apache had accepted it, and the apply had written its marker
    // and moved one file when it was killed.
    const QString staged = ApplicationExtras::vagrantProjectDirectory() + QStringLiteral("/apply/staged");
    const QString live = ApplicationExtras::localSitesAvailableDirectory();
    const QStringList batch = QDir(staged + QStringLiteral("/sites-available")).entryList(QDir::Files, QDir::Name);
    ASSERT_TRUE(batch.contains(QStringLiteral("store.lanternfold.localhost.conf")));
    writeFile(QDir(home()).relativeFilePath(staged) + QStringLiteral("/promoting"), batch.join(QLatin1Char('\n')).toUtf8() + "\n../../escape\n");
    ASSERT_TRUE(QFile::rename(staged + QStringLiteral("/sites-available/store.lanternfold.localhost.conf"),
                              live + QStringLiteral("/store.lanternfold.localhost.conf")));
    writeFile(QStringLiteral("escape"), "stays");

    ConfigurationBatch::finishInterruptedPromotions();
    EXPECT_EQ(liveFiles(), batch);
    EXPECT_TRUE(vagrantfile().contains("/var/www/store.lanternfold.localhost"));
    EXPECT_FALSE(vagrantfile().contains("/var/www/shop.lanternfold.localhost"));
    EXPECT_FALSE(QFileInfo::exists(staged + QStringLiteral("/promoting")));
    EXPECT_EQ(ltf::test::readFile(home() + QStringLiteral("/escape")), QByteArray("stays"));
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
    Configurator::sharedInstance().applyChanges(Configurator::writeStartPageWhenApplied());
    tracker.markWebsiteDirty(blog->guid()); // edited while Apache is tested
    EXPECT_TRUE(tracker.containsGUID(shop->guid())) << "not clean before Apache's verdict";
    ASSERT_TRUE(ltf::test::spinUntil([&] { return !tracker.containsGUID(shop->guid()); }));
    EXPECT_EQ(tracker.dirtyGUIDs().keys(), QStringList{blog->guid()});
    EXPECT_TRUE(tracker.isDirty());
    EXPECT_TRUE(QFileInfo::exists(ApplicationExtras::startSiteDirectory() + QStringLiteral("/config.json")));
}
