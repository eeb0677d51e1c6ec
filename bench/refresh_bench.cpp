// Live refresh: from a file write to "refresh" at a connected page, against
// a bare file watcher of the same latency; and the memory that 100 connected
// pages cost, against 100 plain TCP connections.
#include "bench_main.h"

#include "platform/environment.h"
#include "platform/file_watcher.h"
#include "sharing/refresh_manager.h"
#include "store/website.h"
#include "store/website_store.h"
#include "support/spin.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>

#include <unistd.h>

using namespace ltf;

namespace {

constexpr int kLatencyMs = 20;
constexpr int kChanges = 100;
constexpr int kClients = 100;

struct Setup {
    QTemporaryDir home;
    QString folder;
    Setup()
    {
        ltf::test::isolateHome(home.path());
        ltf::test::resetProcessState();
        Environment::shared().fileWatchLatencyMs = kLatencyMs;
        folder = home.path() + QStringLiteral("/site");
        QDir().mkpath(folder);
    }
    ~Setup()
    {
        WebsiteStore::close();
        ltf::test::resetProcessState();
    }
    void change(int i) const
    {
        QFile file(folder + QStringLiteral("/index.html"));
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray::number(i));
    }
    // A stored website served from the folder.
    void storeWebsite() const
    {
        WebsiteStore::open()->saveWithBlockAndWait([&](RecordContext& context) {
            auto website = Website::create(context);
            website->setDomainName(QStringLiteral("bench"));
            website->setLocalPath(folder);
        });
    }
};

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

void BM_FileWriteToRefreshAtPage(benchmark::State& state)
{
    Setup setup;
    setup.storeWebsite();
    RefreshManager& manager = RefreshManager::sharedInstance();
    QWebSocket page(QStringLiteral("http://bench.lanternfold.localhost"));
    int received = 0;
    QObject::connect(&page, &QWebSocket::textMessageReceived, [&](const QString&) { ++received; });
    page.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(manager.serverPort())));
    if (!ltf::test::spinUntil([&] { return page.state() == QAbstractSocket::ConnectedState; })) {
        state.SkipWithError("the page could not connect");
        return;
    }
    ltf::test::spinFor(50);
    int i = 0;
    for (auto _ : state) {
        const int before = received;
        setup.change(++i);
        if (!ltf::test::spinUntil([&] { return received > before; }, 5000)) {
            state.SkipWithError("no refresh arrived");
            break;
        }
    }
    page.close();
}
BENCHMARK(BM_FileWriteToRefreshAtPage)->Iterations(kChanges)->Unit(benchmark::kMillisecond);

void BM_FileWriteToBareWatcher(benchmark::State& state)
{
    Setup setup;
    int batches = 0;
    FileWatcher watcher(setup.folder, kLatencyMs, [&](const QStringList&) { ++batches; });
    watcher.start();
    int i = 0;
    for (auto _ : state) {
        const int before = batches;
        setup.change(++i);
        if (!ltf::test::spinUntil([&] { return batches > before; }, 5000)) {
            state.SkipWithError("no batch arrived");
            break;
        }
    }
}
BENCHMARK(BM_FileWriteToBareWatcher)->Iterations(kChanges)->Unit(benchmark::kMillisecond);

// Both ends live in this process, so the figures hold client and server side.
void BM_MemoryOf100ConnectedPages(benchmark::State& state)
{
    for (auto _ : state) {
        Setup setup;
        setup.storeWebsite();
        RefreshManager& manager = RefreshManager::sharedInstance();
        ltf::test::spinFor(20);
        const qint64 before = residentBytes();
        std::vector<std::unique_ptr<QWebSocket>> pages;
        for (int i = 0; i < kClients; ++i) {
            pages.push_back(std::make_unique<QWebSocket>(QStringLiteral("http://bench.lanternfold.localhost")));
            pages.back()->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(manager.serverPort())));
        }
        const bool connected = ltf::test::spinUntil([&] {
            return manager.connectionCount(Website::findAll(WebsiteStore::mainContext()).front()->guid()) == kClients;
        }, 10000);
        if (!connected) {
            state.SkipWithError("the pages could not connect");
            break;
        }
        state.counters["bytes_per_page"] = double(residentBytes() - before) / kClients;
        pages.clear();
        ltf::test::spinFor(50);
    }
}
BENCHMARK(BM_MemoryOf100ConnectedPages)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MemoryOf100PlainTcpConnections(benchmark::State& state)
{
    for (auto _ : state) {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        std::vector<QTcpSocket*> accepted;
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            while (QTcpSocket* socket = server.nextPendingConnection())
                accepted.push_back(socket);
        });
        ltf::test::spinFor(20);
        const qint64 before = residentBytes();
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        for (int i = 0; i < kClients; ++i) {
            clients.push_back(std::make_unique<QTcpSocket>());
            clients.back()->connectToHost(QHostAddress::LocalHost, server.serverPort());
        }
        if (!ltf::test::spinUntil([&] { return int(accepted.size()) == kClients; }, 10000)) {
            state.SkipWithError("the connections were not accepted");
            break;
        }
        state.counters["bytes_per_connection"] = double(residentBytes() - before) / kClients;
        clients.clear();
        ltf::test::spinFor(50);
    }
}
BENCHMARK(BM_MemoryOf100PlainTcpConnections)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

LTF_BENCHMARK_MAIN();
