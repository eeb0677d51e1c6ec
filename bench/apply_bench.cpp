// Applying the websites to the web server (the new batch of virtual-host
// files, Vagrantfile and bootstrap.sh, the hosts block; no administrator
// copy, no wait for Apache's verdict) for 100, 1,000 and 10,000 valid
// websites, beside a plain loop that writes the same bytes to the same
// number of files.
#include "bench_main.h"

#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/environment.h"
#include "server/configuration_batch.h"
#include "server/configurator.h"
#include "server/keys.h"
#include "store/application_extras.h"
#include "store/website.h"
#include "store/website_store.h"
#include "support/spin.h"
#include "support/sshd_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace ltf;

namespace {

// A fresh home holding n valid websites and the installed templates.
void prepare(int n)
{
    WebsiteStore::close();
    ltf::test::resetProcessState();
    static std::unique_ptr<QTemporaryDir> home;
    home = std::make_unique<QTemporaryDir>();
    ltf::test::isolateHome(home->path());
    ltf::test::resetProcessState();

    Environment& environment = Environment::shared();
    environment.sshHost = QStringLiteral("127.0.0.1");
    environment.sshPort = ltf::test::freeLoopbackPort(); // Apache's test goes nowhere
    environment.sshConnectTimeoutMs = 200;
    environment.hostsFilePath = home->path() + QStringLiteral("/hosts");
    QFile hosts(environment.hostsFilePath);
    hosts.open(QIODevice::WriteOnly);
    hosts.write("127.0.0.1 localhost\n::1 localhost\n");
    hosts.close();
    Defaults::standard().setBool(QString::fromLatin1(kModifyEtcHosts), false);
    Alerts::setPresenter(std::make_shared<ScriptedAlertPresenter>());
    QFile::copy(Bundle::pathForResource(QStringLiteral("VirtualHost"), QStringLiteral("conf")),
                ApplicationExtras::templatesDirectory() + QStringLiteral("/VirtualHost.conf"));
    QFile::copy(Bundle::pathForResource(QStringLiteral("Lanternfold"), QStringLiteral("wendle")), ApplicationExtras::wendleFilePath());

    RecordStore* store = WebsiteStore::open();
    const QString sites = home->path() + QStringLiteral("/sites");
    store->saveWithBlockAndWait([&](RecordContext& context) {
        for (int i = 0; i < n; ++i) {
            const QString folder = sites + QStringLiteral("/site%1").arg(i);
            QDir().mkpath(folder);
            auto website = Website::create(context);
            website->setDomainName(QStringLiteral("site%1").arg(i));
            website->setLocalPath(folder);
        }
    });
    Website::findAll(store->mainContext()); // the main context holds them, as in the running program
}

// Applies, up to the question to the machine, which finds nobody there; the
// verdict is waited for outside the timing.
void applyUntilAsked(benchmark::State& state)
{
    auto done = std::make_shared<bool>(false);
    Configurator::sharedInstance().applyChanges([done](bool) { *done = true; });
    state.PauseTiming();
    ltf::test::spinUntil([&] { return *done; });
    state.ResumeTiming();
}

// What one apply writes: every file of its batch (virtual hosts, Vagrantfile,
// bootstrap.sh) and the staged hosts file.
std::vector<QByteArray> writtenBytes()
{
    std::vector<QByteArray> files;
    auto add = [&files](const QString& path) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            files.push_back(file.readAll());
    };
    const ConfigurationBatch batch = ConfigurationBatch::staged();
    for (const QString& name : QDir(batch.sitesFolder()).entryList(QDir::Files))
        add(batch.sitesFolder() + QLatin1Char('/') + name);
    add(batch.folder() + QStringLiteral("/Vagrantfile"));
    add(batch.folder() + QStringLiteral("/bootstrap.sh"));
    add(ApplicationExtras::etcHostsPath());
    return files;
}

void BM_ApplyChanges(benchmark::State& state)
{
    prepare(static_cast<int>(state.range(0)));
    Configurator::sharedInstance().setNeedsToDoAFullRestart(false);
    for (auto _ : state)
        applyUntilAsked(state);
    state.counters["files"] = static_cast<double>(writtenBytes().size());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ApplyChanges)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PlainWrites(benchmark::State& state)
{
    prepare(static_cast<int>(state.range(0)));
    auto done = std::make_shared<bool>(false);
    Configurator::sharedInstance().applyChanges([done](bool) { *done = true; });
    ltf::test::spinUntil([&] { return *done; });
    const std::vector<QByteArray> files = writtenBytes();
    QTemporaryDir folder;
    for (auto _ : state) {
        int index = 0;
        for (const QByteArray& bytes : files) {
            QFile file(folder.path() + QStringLiteral("/file%1").arg(index++));
            file.open(QIODevice::WriteOnly | QIODevice::Truncate);
            file.write(bytes);
        }
    }
    state.counters["files"] = static_cast<double>(files.size());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainWrites)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

LTF_BENCHMARK_MAIN();
