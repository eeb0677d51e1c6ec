// An apply killed at any moment leaves every website that was served with a
// whole virtual-host file, and the next apply removes what it left behind.
#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/environment.h"
#include "server/configurator.h"
#include "server/keys.h"
#include "store/application_extras.h"
#include "support/spin.h"
#include "support/sshd_fixture.h"
#include "support/store_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <csignal>
#include <cstdio>

using namespace ltf;

namespace {

constexpr int kWebsites = 300;
constexpr int kKills = 10;

QStringList leftovers(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.conf.*")}, QDir::Files | QDir::Hidden);
}

} // namespace

// Run by the test below in a child process of its own: applies the stored
// websites over and over until it is killed.
TEST(ApplyCrashChild, Applier)
{
    if (qEnvironmentVariableIsEmpty("LTF_CRASH_APPLY"))
        GTEST_SKIP() << "started by ApplyCrash.KilledApplyKeepsEveryServedWebsite";
    ltf::test::resetProcessState();
    Alerts::setPresenter(std::make_shared<ScriptedAlertPresenter>());
    ASSERT_NE(WebsiteStore::open(), nullptr);
    std::printf("ready\n");
    std::fflush(stdout);
    for (int n = 1;; ++n) {
        Configurator::sharedInstance().applyChanges();
        QCoreApplication::processEvents();
        std::printf("applied %d\n", n);
        std::fflush(stdout);
    }
}

class ApplyCrash : public ltf::test::StoreTest {};

TEST_F(ApplyCrash, KilledApplyKeepsEveryServedWebsite)
{
    // The machine is not reached: the verdict does not matter here.
    const int closedPort = ltf::test::freeLoopbackPort();
    const QString hosts = writeFile(QStringLiteral("etc/hosts"), "127.0.0.1 localhost\n");
    Environment& environment = Environment::shared();
    environment.hostsFilePath = hosts;
    environment.sshHost = QStringLiteral("127.0.0.1");
    environment.sshPort = closedPort;
    Defaults::standard().setBool(QString::fromLatin1(kModifyEtcHosts), false);
    Defaults::standard().synchronize();
    ASSERT_TRUE(QFile::copy(Bundle::pathForResource(QStringLiteral("VirtualHost"), QStringLiteral("conf")),
                            ApplicationExtras::templatesDirectory() + QStringLiteral("/VirtualHost.conf")));
    ASSERT_TRUE(QFile::copy(Bundle::pathForResource(QStringLiteral("Lanternfold"), QStringLiteral("wendle")),
                            ApplicationExtras::wendleFilePath()));
    store->saveWithBlockAndWait([&](RecordContext& context) {
        for (int i = 0; i < kWebsites; ++i) {
            auto website = Website::create(context);
            website->setDomainName(QStringLiteral("site%1").arg(i));
            website->setLocalPath(makeFolder(QStringLiteral("sites/site%1").arg(i)));
        }
    });
    Alerts::setPresenter(std::make_shared<ScriptedAlertPresenter>());
    ASSERT_TRUE(Configurator::sharedInstance().applyChanges());
    const QString sites = ApplicationExtras::localSitesAvailableDirectory();
    std::map<QString, QByteArray> served;
    for (const QString& name : QDir(sites).entryList({QStringLiteral("*.conf")}, QDir::Files))
        served[name] = ltf::test::readFile(sites + QLatin1Char('/') + name);
    ASSERT_EQ(served.size(), size_t(kWebsites + 2)); // with the start page's two

    QProcessEnvironment childEnvironment = QProcessEnvironment::systemEnvironment();
    childEnvironment.insert(QStringLiteral("LTF_CRASH_APPLY"), QStringLiteral("1"));
    childEnvironment.insert(QStringLiteral("LTF_TEST_KEEP_HOME"), QStringLiteral("1"));
    childEnvironment.insert(QStringLiteral("LTF_HOSTS_FILE"), hosts);
    childEnvironment.insert(QStringLiteral("LTF_SSH_HOST"), QStringLiteral("127.0.0.1"));
    childEnvironment.insert(QStringLiteral("LTF_SSH_PORT"), QString::number(closedPort));
    int leftBehind = 0;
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
        }, 30000)) << output.toStdString();
        // Somewhere in the first few applies.
        ltf::test::spinFor(int(QRandomGenerator::global()->bounded(400)));
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        child.waitForFinished();

        for (const auto& [name, contents] : served)
            ASSERT_EQ(ltf::test::readFile(sites + QLatin1Char('/') + name), contents) << name.toStdString();
        leftBehind += int(leftovers(sites).size());
    }
    std::printf("kills that left temporary files behind: %d of %d\n", leftBehind, kKills);

    ASSERT_TRUE(Configurator::sharedInstance().applyChanges());
    EXPECT_TRUE(leftovers(sites).isEmpty()) << leftovers(sites).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(QDir(sites).entryList({QStringLiteral("*.conf")}, QDir::Files).size(), kWebsites + 2);
    Alerts::setPresenter(nullptr);
}
