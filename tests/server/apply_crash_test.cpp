// An apply killed at any moment leaves every virtual-host file whole, never
// a Vagrantfile that mounts a website's folder before that website's virtual
// host is in place, and what it left half done is finished at the next
// start.  An apply killed after its restart reached the machine and before
// Apache's verdict came back is checked at the next start: Apache runs with
// its files, or with the files it ran before, and only then do the changes
// count as applied.
#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/environment.h"
#include "server/configuration_batch.h"
#include "server/configurator.h"
#include "server/keys.h"
#include "store/application_extras.h"
#include "store/change_tracker.h"
#include "store/keys.h"
#include "support/fake_vagrant_fixture.h"
#include "support/recording_sshd.h"
#include "support/spin.h"
#include "support/sshd_fixture.h"
#include "support/store_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <csignal>
#include <cstdio>

using namespace ltf;

namespace {

constexpr int kWebsites = 300;
constexpr int kRenamed = 10; // the first websites change their names at every apply
constexpr int kKills = 10;
constexpr int kVerdictKills = 6;

QString liveFolder() { return ApplicationExtras::localSitesAvailableDirectory(); }

QStringList leftovers()
{
    return QDir(liveFolder()).entryList({QStringLiteral("*.conf.*")}, QDir::Files | QDir::Hidden);
}

// The websites whose folders the Vagrantfile mounts.
QStringList mountedWebsites()
{
    static const QRegularExpression mount(QStringLiteral("'/var/www/([^']+)\\.lanternfold\\.localhost'"));
    const QString vagrantfile = QString::fromUtf8(
        ltf::test::readFile(ApplicationExtras::vagrantProjectDirectory() + QStringLiteral("/Vagrantfile")));
    QStringList names;
    for (auto it = mount.globalMatch(vagrantfile); it.hasNext();)
        names << it.next().captured(1);
    return names;
}

// What a child of the tests below needs to reach the same machine and
// Vagrant as the test.
QProcessEnvironment childEnvironment(const char* role, const ltf::test::FakeVagrant& vagrant)
{
    const Environment& environment = Environment::shared();
    QProcessEnvironment child = QProcessEnvironment::systemEnvironment();
    child.insert(QString::fromLatin1(role), QStringLiteral("1"));
    child.insert(QStringLiteral("LTF_TEST_KEEP_HOME"), QStringLiteral("1"));
    child.insert(QStringLiteral("LTF_HOSTS_FILE"), environment.hostsFilePath);
    child.insert(QStringLiteral("LTF_SSH_HOST"), environment.sshHost);
    child.insert(QStringLiteral("LTF_SSH_PORT"), QString::number(environment.sshPort));
    child.insert(QStringLiteral("LTF_SSH_USER"), environment.sshUser);
    child.insert(QStringLiteral("LTF_SSH_KEY"), environment.sshKeyPath);
    child.insert(QStringLiteral("LTF_MACHINE_PROJECT_DIR"), environment.machineProjectFolder);
    child.insert(QStringLiteral("LTF_MACHINE_APACHE_DIR"), environment.machineApacheFolder);
    child.insert(QStringLiteral("LTF_VAGRANT_PATHS"), vagrant.binFolder());
    child.insert(QStringLiteral("LTF_MODULES_FILE"), vagrant.moduleList());
    return child;
}

// Starts this test program as a child running one case; answers once it
// printed ready, with what it printed until then.
void startChild(QProcess& child, const QProcessEnvironment& environment, const char* testCase, QByteArray* printed = nullptr)
{
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + QString::fromLatin1(testCase)});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray output;
    ASSERT_TRUE(ltf::test::spinUntil([&] {
        child.waitForReadyRead(20);
        output += child.readAllStandardOutput();
        return output.contains("ready\n");
    })) << output.toStdString();
    if (printed)
        *printed = output;
}

// A child's start: the store and the alerts of a program.
RecordStore* startAsAChild()
{
    ltf::test::resetProcessState();
    Alerts::setPresenter(std::make_shared<ScriptedAlertPresenter>());
    return WebsiteStore::open();
}

} // namespace

// Run by the test below in a child process of its own: renames the first
// websites and applies, over and over, until it is killed.
TEST(ApplyCrashChild, Applier)
{
    if (qEnvironmentVariableIsEmpty("LTF_CRASH_APPLY"))
        GTEST_SKIP() << "started by ApplyCrash.KilledApplyKeepsEveryServedWebsite";
    RecordStore* store = startAsAChild();
    ASSERT_NE(store, nullptr);
    std::printf("ready\n");
    std::fflush(stdout);
    for (int n = 1;; ++n) {
        store->saveWithBlockAndWait([n](RecordContext& context) {
            for (const WebsitePtr& website : Website::findAll(context))
                for (int i = 0; i < kRenamed; ++i)
                    if (website->localPath().endsWith(QStringLiteral("/sites/site%1").arg(i)))
                        website->setDomainName(QStringLiteral("site%1%2").arg(i).arg(n % 2 ? QStringLiteral("-b") : QString()));
        });
        auto done = std::make_shared<bool>(false);
        Configurator::sharedInstance().applyChanges([done](bool) { *done = true; });
        ltf::test::spinUntil([&] { return *done; });
        std::printf("applied %d\n", n);
        std::fflush(stdout);
    }
}

// Run by ApplyCrash.AKillBeforeApachesVerdictIsCheckedAtTheNextStart: gives
// the website the directives LTF_CRASH_DIRECTIVES and applies, until it is
// killed.
TEST(ApplyCrashChild, ApplyAwaitingTheVerdict)
{
    if (qEnvironmentVariableIsEmpty("LTF_CRASH_VERDICT"))
        GTEST_SKIP() << "started by ApplyCrash.AKillBeforeApachesVerdictIsCheckedAtTheNextStart";
    RecordStore* store = startAsAChild();
    ASSERT_NE(store, nullptr);
    QString guid;
    store->saveWithBlockAndWait([&guid](RecordContext& context) {
        const WebsitePtr website = Website::findAll(context).front();
        website->setVirtualHostDirectives(qEnvironmentVariable("LTF_CRASH_DIRECTIVES"));
        guid = website->guid();
    });
    ChangeTracker::sharedInstance().markWebsiteDirty(guid);
    Configurator::sharedInstance().applyChanges();
    std::printf("ready\n");
    std::fflush(stdout);
    ltf::test::spinUntil([] { return false; });
}

// Run by the same test: the program's start after the kill, with its
// machine running (and, with LTF_CRASH_APPLY_AT_START, an apply asked for
// before the start-up restart); prints the websites still to apply and what
// the user was told.
TEST(ApplyCrashChild, NextStart)
{
    if (qEnvironmentVariableIsEmpty("LTF_CRASH_NEXT_START"))
        GTEST_SKIP() << "started by ApplyCrash.AKillBeforeApachesVerdictIsCheckedAtTheNextStart";
    ASSERT_NE(startAsAChild(), nullptr);
    auto alerts = std::make_shared<ScriptedAlertPresenter>();
    Alerts::setPresenter(alerts);
    Configurator& configurator = Configurator::sharedInstance();
    configurator.recoverInterruptedApply(true);
    if (!qEnvironmentVariableIsEmpty("LTF_CRASH_APPLY_AT_START"))
        configurator.applyChanges();
    configurator.restartApache();
    ASSERT_TRUE(ltf::test::spinUntil([&] { return !configurator.isBusy(); }));
    std::printf("dirty: %s\n", qPrintable(ChangeTracker::sharedInstance().dirtyGUIDs().keys().join(QLatin1Char(' '))));
    for (const AlertRecord& alert : alerts->alerts())
        std::printf("told: %s\n", qPrintable(alert.messageText));
    std::printf("ready\n");
    std::fflush(stdout);
}

class ApplyCrash : public ltf::test::StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        Environment::shared().hostsFilePath = writeFile(QStringLiteral("etc/hosts"), "127.0.0.1 localhost\n");
        Defaults::standard().setBool(QString::fromLatin1(kModifyEtcHosts), false);
        Defaults::standard().setBool(QString::fromLatin1(kNeedsToDoAFullRestart), false);
        Defaults::standard().synchronize();
        ASSERT_TRUE(QFile::copy(Bundle::pathForResource(QStringLiteral("VirtualHost"), QStringLiteral("conf")),
                                ApplicationExtras::templatesDirectory() + QStringLiteral("/VirtualHost.conf")));
        ASSERT_TRUE(QFile::copy(Bundle::pathForResource(QStringLiteral("Lanternfold"), QStringLiteral("wendle")),
                                ApplicationExtras::wendleFilePath()));
        machine = std::make_unique<ltf::test::RecordingSshd>();
        QString reason;
        if (!machine->start(&reason))
            GTEST_SKIP() << reason.toStdString();
        // A website's new name or folder reloads the machine.
        vagrant = std::make_unique<ltf::test::FakeVagrant>(makeFolder(QStringLiteral("vagrant")));
        ASSERT_TRUE(vagrant->isValid());
        ltf::test::FakeVagrant::writeMachineIndex(QStringLiteral("1a2b3c"), ApplicationExtras::vagrantProjectDirectory());
        Alerts::setPresenter(std::make_shared<ScriptedAlertPresenter>());
    }
    void TearDown() override
    {
        StoreTest::TearDown();
        Alerts::setPresenter(nullptr);
        vagrant.reset();
        machine.reset();
    }

    static std::optional<bool> apply()
    {
        auto applied = std::make_shared<std::optional<bool>>();
        Configurator::sharedInstance().applyChanges([applied](bool ok) { *applied = ok; });
        ltf::test::spinUntil([&] { return applied->has_value(); });
        return *applied;
    }

    std::unique_ptr<ltf::test::RecordingSshd> machine;
    std::unique_ptr<ltf::test::FakeVagrant> vagrant;
};

TEST_F(ApplyCrash, KilledApplyKeepsEveryServedWebsite)
{
    store->saveWithBlockAndWait([&](RecordContext& context) {
        for (int i = 0; i < kWebsites; ++i) {
            auto website = Website::create(context);
            website->setDomainName(QStringLiteral("site%1").arg(i));
            website->setLocalPath(makeFolder(QStringLiteral("sites/site%1").arg(i)));
        }
    });
    ASSERT_EQ(apply(), true);
    ASSERT_EQ(QDir(liveFolder()).entryList({QStringLiteral("*.conf")}, QDir::Files).size(), kWebsites + 2); // with the start page's two

    const QProcessEnvironment environment = childEnvironment("LTF_CRASH_APPLY", *vagrant);
    int interrupted = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE(kill);
        QProcess child;
        startChild(child, environment, "ApplyCrashChild.Applier");
        // Somewhere in the first few applies.
        ltf::test::spinFor(int(QRandomGenerator::global()->bounded(1500)));
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        child.waitForFinished();

        // Every file in place is whole, and every website the Vagrantfile
        // mounts has its virtual host: a reload now serves each of them.
        for (const QString& name : QDir(liveFolder()).entryList({QStringLiteral("*.conf")}, QDir::Files))
            ASSERT_TRUE(ltf::test::readFile(liveFolder() + QLatin1Char('/') + name).endsWith("</IfModule>\n")) << name.toStdString();
        for (const QString& website : mountedWebsites())
            ASSERT_TRUE(QFile::exists(liveFolder() + QStringLiteral("/%1.lanternfold.localhost.conf").arg(website)))
                << website.toStdString();

        // The next start finishes what the kill left half done.
        interrupted += QFile::exists(ConfigurationBatch::staged().folder() + QStringLiteral("/promoting")) ? 1 : 0;
        ConfigurationBatch::finishInterruptedPromotions();
        EXPECT_FALSE(QFile::exists(ConfigurationBatch::staged().folder() + QStringLiteral("/promoting")));
        QStringList expected;
        for (const QString& website : mountedWebsites())
            expected << website + QStringLiteral(".lanternfold.localhost.conf");
        expected << QStringLiteral("+default.conf");
        expected.sort();
        QStringList inPlace = QDir(liveFolder()).entryList({QStringLiteral("*.conf")}, QDir::Files, QDir::Name);
        inPlace.sort();
        EXPECT_EQ(inPlace, expected);
    }
    std::printf("kills that interrupted a promotion: %d of %d\n", interrupted, kKills);

    EXPECT_EQ(apply(), true);
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(QDir(liveFolder()).entryList({QStringLiteral("*.conf")}, QDir::Files).size(), kWebsites + 2);
}

// Kills aimed between the restart that reached the machine and Apache's
// verdict, each followed by a start.  Two changes in three stop Apache (a
// key given as a certificate, which Apache's test does not read): the start
// finds Apache stopped, puts back the files it ran with and restarts it, and
// the change stays to apply.  The third Apache runs with: the start sees it
// run and counts it as applied.  Every other start is asked for an apply at
// once, before its restart: that apply never keeps the files it was not seen
// to run with as the ones to put back.
TEST_F(ApplyCrash, AKillBeforeApachesVerdictIsCheckedAtTheNextStart)
{
    const QString folder = makeFolder(QStringLiteral("sites/ed"));
    QString guid;
    store->saveWithBlockAndWait([&](RecordContext& context) {
        auto website = Website::create(context);
        website->setDomainName(QStringLiteral("ed"));
        website->setLocalPath(folder);
        guid = website->guid();
    });
    ASSERT_EQ(apply(), true);
    const QString live = liveFolder() + QStringLiteral("/ed.lanternfold.localhost.conf");
    const QString kept = ConfigurationBatch::previous().sitesFolder() + QStringLiteral("/ed.lanternfold.localhost.conf");
    const QString unverified = ApplicationExtras::vagrantProjectDirectory() + QStringLiteral("/apply/unverified");
    QByteArray ran = ltf::test::readFile(live);
    const QString badCertificate = QStringLiteral("SSLCertificateFile /vagrant/server.key");
    machine->failAtStartWith(badCertificate);

    for (int round = 0; round < kVerdictKills; ++round) {
        SCOPED_TRACE(round);
        const bool stops = round % 3 != 2;
        const bool applyAtStart = round % 2 == 1;
        QProcessEnvironment environment = childEnvironment("LTF_CRASH_VERDICT", *vagrant);
        environment.insert(QStringLiteral("LTF_CRASH_DIRECTIVES"),
                           stops ? badCertificate : QStringLiteral("Header always set X-V \"%1\"").arg(round));
        machine->holdRestarts(true);
        QProcess child;
        startChild(child, environment, "ApplyCrashChild.ApplyAwaitingTheVerdict");
        ASSERT_TRUE(ltf::test::spinUntil([&] { return machine->restartHeld(); }));
        ltf::test::spinFor(int(QRandomGenerator::global()->bounded(500)));
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        child.waitForFinished();
        // The restart goes on in the machine without anyone to hear its end.
        machine->holdRestarts(false);
        ASSERT_TRUE(ltf::test::spinUntil([&] { return !machine->restartHeld(); }));
        ASSERT_EQ(machine->apacheRuns(), !stops);
        EXPECT_TRUE(QFile::exists(unverified));

        QProcessEnvironment nextStart = childEnvironment("LTF_CRASH_NEXT_START", *vagrant);
        if (applyAtStart)
            nextStart.insert(QStringLiteral("LTF_CRASH_APPLY_AT_START"), QStringLiteral("1"));
        QProcess start;
        QByteArray said;
        startChild(start, nextStart, "ApplyCrashChild.NextStart", &said);
        start.waitForFinished();
        EXPECT_TRUE(machine->apacheRuns()) << said.toStdString();
        if (stops) {
            EXPECT_EQ(ltf::test::readFile(live), ran);
            EXPECT_TRUE(said.contains(("dirty: " + guid + "\n").toUtf8())) << said.toStdString();
            EXPECT_TRUE(said.contains("told: Apache Did Not Start With the Changes\n")) << said.toStdString();
        } else {
            EXPECT_TRUE(ltf::test::readFile(live).contains(QStringLiteral("X-V \"%1\"").arg(round).toUtf8()));
            EXPECT_TRUE(said.contains("dirty: \n")) << said.toStdString();
            ran = ltf::test::readFile(live);
        }
        // What is kept to be put back is what Apache ran with last.
        EXPECT_EQ(ltf::test::readFile(kept), ran);
        EXPECT_FALSE(QFile::exists(unverified));
    }
}
