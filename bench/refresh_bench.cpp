// Live refresh: from a file write to "refresh" at a connected page, against
// a bare file watcher of the same latency; what one page's upgrade costs
// with 10 and with 1,000 websites; the memory that 100 and 1,000 connected
// pages cost, against 100 plain TCP connections; and the server's heap
// during and after a 256 MB ping flood from peers that never read.
#include "bench_main.h"

#include "platform/environment.h"
#include "platform/file_watcher.h"
#include "sharing/refresh_manager.h"
#include "store/website.h"
#include "store/website_store.h"
#include "support/raw_peer.h"
#include "support/spin.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>

#include <ctime>
#include <malloc.h>
#include <sys/resource.h>

using namespace ltf;

namespace {

constexpr int kLatencyMs = 20;
constexpr int kChanges = 100;
constexpr int kClients = 100;
const QString kOrigin = QStringLiteral("http://bench.lanternfold.localhost:8080");

struct Setup {
    QTemporaryDir home;
    QString folder;
    Setup()
    {
        ltf::test::isolateHome(home.path());
        ltf::test::resetProcessState();
        Environment::shared().fileWatchLatencyMs = kLatencyMs;
        // Both ends of every page live in this process.
        Environment::shared().refreshMaxConnections = 4000;
        Environment::shared().refreshMaxConnectionsPerAddress = 4000;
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

// Bytes of the heap in use (glibc), a steadier measure than the resident size.
qint64 heapBytes()
{
    return static_cast<qint64>(mallinfo2().uordblks);
}

void BM_FileWriteToRefreshAtPage(benchmark::State& state)
{
    Setup setup;
    setup.storeWebsite();
    RefreshManager& manager = RefreshManager::sharedInstance();
    QWebSocket page(kOrigin);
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
        if (!ltf::test::spinUntil([&] { return received > before; })) {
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
        if (!ltf::test::spinUntil([&] { return batches > before; })) {
            state.SkipWithError("no batch arrived");
            break;
        }
    }
}
BENCHMARK(BM_FileWriteToBareWatcher)->Iterations(kChanges)->Unit(benchmark::kMillisecond);

// CPU time of the calling thread, in seconds.
double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The main thread's CPU time for one page's upgrade request, from its
// connection to the server's answer, with range(0) websites stored, for a
// page of one of them (range(1) = 1) or of none.  Both ends are in this
// thread: the page's side costs the same whatever the websites.  The first
// page after a change of the websites pays for the table of their
// addresses; it is left out, as every page after it finds the table made.
void BM_UpgradeCost(benchmark::State& state)
{
    const int websites = static_cast<int>(state.range(0));
    const bool matching = state.range(1) != 0;
    Setup setup;
    WebsiteStore::open()->saveWithBlockAndWait([&](RecordContext& context) {
        for (int i = 0; i < websites; ++i) {
            const QString folder = setup.home.path() + QStringLiteral("/sites/%1").arg(i);
            QDir().mkpath(folder);
            auto website = Website::create(context);
            website->setDomainName(i == websites / 2 ? QStringLiteral("bench") : QStringLiteral("site%1").arg(i));
            website->setLocalPath(folder);
        }
    });
    RefreshManager& manager = RefreshManager::sharedInstance();
    const QByteArray request = ltf::test::RawPeer::upgradeRequest(matching ? kOrigin : QStringLiteral("http://nobody.example"));
    const auto upgrade = [&] {
        QTcpSocket page;
        QByteArray answer;
        QObject::connect(&page, &QTcpSocket::connected, &page, [&] { page.write(request); });
        QObject::connect(&page, &QTcpSocket::readyRead, &page, [&] { answer += page.readAll(); });
        page.connectToHost(QHostAddress::LocalHost, manager.serverPort());
        const bool answered = ltf::test::spinUntil([&] { return answer.contains("\r\n\r\n"); });
        page.abort();
        return answered && answer.startsWith(matching ? "HTTP/1.1 101" : "HTTP/1.1 4");
    };
    if (!upgrade()) {
        state.SkipWithError("the first page got no answer");
        return;
    }
    for (auto _ : state) {
        const double before = threadCpuSeconds();
        if (!upgrade()) {
            state.SkipWithError("a page got no answer, or the wrong one");
            break;
        }
        state.SetIterationTime(threadCpuSeconds() - before);
    }
    ltf::test::spinFor(50);
}
BENCHMARK(BM_UpgradeCost)
    ->ArgNames({"websites", "matching"})
    ->ArgsProduct({{10, 1000}, {0, 1}})
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Both ends live in this process; the pages are plain TCP sockets that send
// the upgrade request themselves, as in the plain-TCP comparison below, so
// the difference between the two figures is what the WebSocket server side
// costs per page.
const QByteArray kUpgradeRequest = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                                  "Origin: http://bench.lanternfold.localhost:8080\r\n\r\n";

// Plain TCP sockets that send the upgrade request once connected.
std::vector<std::unique_ptr<QTcpSocket>> openPages(quint16 port, int count)
{
    std::vector<std::unique_ptr<QTcpSocket>> pages;
    for (int i = 0; i < count; ++i) {
        pages.push_back(std::make_unique<QTcpSocket>());
        QTcpSocket* page = pages.back().get();
        QObject::connect(page, &QTcpSocket::connected, page, [page] { page->write(kUpgradeRequest); });
        page->connectToHost(QHostAddress::LocalHost, port);
    }
    return pages;
}

void BM_MemoryOfConnectedPages(benchmark::State& state)
{
    const int clients = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Setup setup;
        setup.storeWebsite();
        RefreshManager& manager = RefreshManager::sharedInstance();
        const QString guid = Website::findAll(WebsiteStore::mainContext()).front()->guid();
        ltf::test::spinFor(20);
        const qint64 before = heapBytes();
        auto pages = openPages(manager.serverPort(), clients);
        if (!ltf::test::spinUntil([&] { return manager.connectionCount(guid) == clients; })) {
            state.SkipWithError("the pages could not connect");
            break;
        }
        ltf::test::spinFor(20);
        state.counters["heap_bytes"] = double(heapBytes() - before);
        state.counters["heap_bytes_per_page"] = double(heapBytes() - before) / clients;
        pages.clear();
        ltf::test::spinFor(50);
    }
}
BENCHMARK(BM_MemoryOfConnectedPages)->Arg(kClients)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Peers that send 125-byte pings as fast as they can and never read the
// pongs, one after the other (each is cut off), until 256 MB of pings have
// been taken: the server's heap at its highest and once they are gone.
void BM_HeapUnderA256MBPingFlood(benchmark::State& state)
{
    const qint64 floodBytes = state.range(0) * 1024 * 1024;
    for (auto _ : state) {
        Setup setup;
        setup.storeWebsite();
        RefreshManager& manager = RefreshManager::sharedInstance();
        ltf::test::spinFor(20);
        malloc_trim(0);
        const qint64 before = heapBytes();
        qint64 peak = before;
        qint64 taken = 0;
        int peers = 0;
        QByteArray burst;
        for (int i = 0; i < 100; ++i)
            burst += ltf::test::RawPeer::pingFrame();
        while (taken < floodBytes) {
            ltf::test::RawPeer peer(manager.serverPort(), "127.0.0.1", 4096);
            ++peers;
            const QByteArray request = ltf::test::RawPeer::upgradeRequest(kOrigin);
            if (!ltf::test::spinUntil([&] { return peer.send(request) == request.size(); })
                || !ltf::test::spinUntil([&] { peer.receive(); return peer.received().contains("\r\n\r\n"); })) {
                state.SkipWithError("a flooding peer could not connect");
                return;
            }
            qsizetype offset = 0;
            for (;;) {
                const qint64 sent = peer.send(burst.mid(offset));
                if (sent < 0)
                    break; // cut off
                taken += sent;
                offset = (offset + sent) % burst.size();
                QCoreApplication::processEvents();
                peak = std::max(peak, heapBytes());
                if (taken >= floodBytes)
                    break;
            }
        }
        ltf::test::spinUntil([&] { return manager.openConnectionCount() == 0; });
        ltf::test::spinFor(50);
        state.counters["ping_bytes"] = double(taken);
        state.counters["peers"] = peers;
        state.counters["heap_peak_growth_bytes"] = double(peak - before);
        state.counters["heap_growth_after_bytes"] = double(heapBytes() - before);
    }
}
BENCHMARK(BM_HeapUnderA256MBPingFlood)->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same pages against a bare WebSocket server that keeps every socket:
// what Qt's WebSocket costs by itself.
void BM_MemoryOf100PagesOnABareWebSocketServer(benchmark::State& state)
{
    const int clients = static_cast<int>(state.range(0));
    for (auto _ : state) {
        QWebSocketServer server(QStringLiteral("bare"), QWebSocketServer::NonSecureMode);
        server.listen(QHostAddress::LocalHost);
        std::vector<QWebSocket*> accepted;
        QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
            while (QWebSocket* socket = server.nextPendingConnection())
                accepted.push_back(socket);
        });
        ltf::test::spinFor(20);
        const qint64 before = heapBytes();
        auto pages = openPages(server.serverPort(), clients);
        if (!ltf::test::spinUntil([&] { return int(accepted.size()) == clients; })) {
            state.SkipWithError("the pages could not connect");
            break;
        }
        ltf::test::spinFor(20);
        state.counters["heap_bytes_per_page"] = double(heapBytes() - before) / clients;
        pages.clear();
        ltf::test::spinFor(50);
    }
}
BENCHMARK(BM_MemoryOf100PagesOnABareWebSocketServer)->Arg(kClients)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MemoryOf100PlainTcpConnections(benchmark::State& state)
{
    const int clients = static_cast<int>(state.range(0));
    for (auto _ : state) {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        std::vector<QTcpSocket*> accepted;
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            while (QTcpSocket* socket = server.nextPendingConnection())
                accepted.push_back(socket);
        });
        ltf::test::spinFor(20);
        const qint64 before = heapBytes();
        std::vector<std::unique_ptr<QTcpSocket>> peers;
        for (int i = 0; i < clients; ++i) {
            peers.push_back(std::make_unique<QTcpSocket>());
            peers.back()->connectToHost(QHostAddress::LocalHost, server.serverPort());
        }
        if (!ltf::test::spinUntil([&] { return int(accepted.size()) == clients; })) {
            state.SkipWithError("the connections were not accepted");
            break;
        }
        ltf::test::spinFor(20);
        state.counters["heap_bytes_per_connection"] = double(heapBytes() - before) / clients;
        peers.clear();
        ltf::test::spinFor(50);
    }
}
BENCHMARK(BM_MemoryOf100PlainTcpConnections)->Arg(kClients)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // 1,000 pages take 2,000 descriptors here (both ends) and the server
    // keeps a quarter of the limit for the rest: the soft limit goes up.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 16384) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 16384);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    return ltf::bench::runBenchmarks(argc, argv);
}
