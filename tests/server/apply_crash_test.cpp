// An apply killed at any moment leaves every virtual-host file whole, never
// a Vagrantfile that mounts a website's folder before that website's virtual
// host is in place, and what it left half done is finished at the next
// start.
#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/environment.h"
#include "server/configuration_batch.h"
#include "server/configurator.h"
#include "server/keys.h"
#include "store/keys.h"
#include "store/application_extras.h"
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

} // namespace

// Run by the test below in a child process of its own: renames the first
// websites and applies, over and over, until it is killed.
TEST(ApplyCrashChild, Applier)
{
    if (qEnvironmentVariableIsEmpty("LTF_CRASH_APPLY"))
        GTEST_SKIP() << "started by ApplyCrash.KilledApplyKeepsEveryServedWebsite";
    ltf::test::resetProcessState();
    Alerts::setPresenter(std::make_shared<ScriptedAlertPresenter>());
    RecordStore* store = WebsiteStore::open();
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

class ApplyCrash : public ltf::test::StoreTest {};

TEST_F(ApplyCrash, KilledApplyKeepsEveryServedWebsite)
{
    const QString hosts = writeFile(QStringLiteral("etc/hosts"), "127.0.0.1 localhost\n");
    Environment& environment = Environment::shared();
    environment.hostsFilePath = hosts;
    Defaults::standard().setBool(QString::fromLatin1(kModifyEtcHosts), false);
    Defaults::standard().setBool(QString::fromLatin1(kNeedsToDoAFullRestart), false);
    Defaults::standard().synchronize();
    ASSERT_TRUE(QFile::copy(Bundle::pathForResource(QStringLiteral("VirtualHost"), QStringLiteral("conf")),
                            ApplicationExtras::templatesDirectory() + QStringLiteral("/VirtualHost.conf")));
    ASSERT_TRUE(QFile::copy(Bundle::pathForResource(QStringLiteral("Lanternfold"), QStringLiteral("wendle")),
                            ApplicationExtras::wendleFilePath()));
    ltf::test::RecordingSshd machine;
    QString reason;
    if (!machine.start(&reason))
        GTEST_SKIP() << reason.toStdString();
    store->saveWithBlockAndWait([&](RecordContext& context) {
        for (int i = 0; i < kWebsites; ++i) {
            auto website = Website::create(context);
            website->setDomainName(QStringLiteral("site%1").arg(i));
            website->setLocalPath(makeFolder(QStringLiteral("sites/site%1").arg(i)));
        }
    });
    Alerts::setPresenter(std::make_shared<ScriptedAlertPresenter>());
    auto applied = std::make_shared<std::optional<bool>>();
    Configurator::sharedInstance().applyChanges([applied](bool ok) { *applied = ok; });
    ASSERT_TRUE(ltf::test::spinUntil([&] { return applied->has_value(); }));
    ASSERT_TRUE(**applied);
    ASSERT_EQ(QDir(liveFolder()).entryList({QStringLiteral("*.conf")}, QDir::Files).size(), kWebsites + 2); // with the start page's two

    QProcessEnvironment childEnvironment = QProcessEnvironment::systemEnvironment();
    childEnvironment.insert(QStringLiteral("LTF_CRASH_APPLY"), QStringLiteral("1"));
    childEnvironment.insert(QStringLiteral("LTF_TEST_KEEP_HOME"), QStringLiteral("1"));
    childEnvironment.insert(QStringLiteral("LTF_HOSTS_FILE"), hosts);
    childEnvironment.insert(QStringLiteral("LTF_SSH_HOST"), environment.sshHost);
    childEnvironment.insert(QStringLiteral("LTF_SSH_PORT"), QString::number(environment.sshPort));
    childEnvironment.insert(QStringLiteral("LTF_SSH_USER"), environment.sshUser);
    childEnvironment.insert(QStringLiteral("LTF_SSH_KEY"), environment.sshKeyPath);
    childEnvironment.insert(QStringLiteral("LTF_MACHINE_PROJECT_DIR"), environment.machineProjectFolder);
    childEnvironment.insert(QStringLiteral("LTF_MACHINE_APACHE_DIR"), environment.machineApacheFolder);
    int interrupted = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE(kill);
        QProcess child;
        child.setProcessEnvironment(childEnvironment);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=ApplyCrashChild.Applier")});
        ASSERT_TRUE(child.waitForStarted());
        QByteArray output;
        ASSERT_TRUE(ltf::test::spinUntil([&] {
            child.waitForReadyRead(20);
            output += child.readAllStandardOutput();
            return output.contains("ready\n");
        })) << output.toStdString();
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

    applied->reset();
    Configurator::sharedInstance().applyChanges([applied](bool ok) { *applied = ok; });
    ASSERT_TRUE(ltf::test::spinUntil([&] { return applied->has_value(); }));
    EXPECT_TRUE(**applied);
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(QDir(liveFolder()).entryList({QStringLiteral("*.conf")}, QDir::Files).size(), kWebsites + 2);
    Alerts::setPresenter(nullptr);
}
