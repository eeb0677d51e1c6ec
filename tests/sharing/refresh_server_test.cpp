// The live-refresh server against peers on the network that misbehave:
// plain HTTP, slow or oversized heads, ping floods, too many connections.
#include "platform/environment.h"
#include "sharing/refresh_manager.h"
#include "support/log_capture.h"
#include "support/raw_peer.h"
#include "support/spin.h"
#include "support/store_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <QWebSocket>

#include <sys/resource.h>

using namespace ltf;
using ltf::test::RawPeer;
using ltf::test::spinUntil;

namespace {

const QString kMysite = QStringLiteral("http://mysite.lanternfold.localhost:8080");

// Sends all of data, spinning the loop while the socket is full; false
// when the server closed the connection.
bool sendAll(RawPeer& peer, const QByteArray& data)
{
    qsizetype offset = 0;
    return spinUntil([&] {
        const qint64 sent = peer.send(data.mid(offset));
        if (sent < 0)
            return true;
        offset += sent;
        return offset == data.size();
    }) && offset == data.size();
}

// Whether the server answered the peer's upgrade (101), turned it away as
// busy (503, closed), closed it without a word, or none of these yet.
enum class Outcome { Waiting, Upgraded, Busy, Closed };
Outcome outcome(RawPeer& peer)
{
    const bool closed = peer.closed();
    if (peer.received().startsWith("HTTP/1.1 101"))
        return Outcome::Upgraded;
    if (closed)
        return peer.received().startsWith("HTTP/1.1 503 Service Unavailable\r\n") ? Outcome::Busy : Outcome::Closed;
    return Outcome::Waiting;
}

// CPU time of this process, in seconds.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop (sleeping while nothing happens) for a while.
void runLoop(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

class RefreshServerTest : public ltf::test::StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        Environment::shared().fileWatchLatencyMs = 100;
        const QString folder = makeFolder(QStringLiteral("sites/mysite"));
        mysite = createWebsite([&](Website& w) {
            w.setDomainName(QStringLiteral("mysite"));
            w.setLocalPath(folder);
        });
    }
    quint16 port()
    {
        RefreshManager& m = RefreshManager::sharedInstance();
        EXPECT_TRUE(m.isListening());
        return m.serverPort();
    }
    // A page that connects the ordinary way and counts its refreshes.
    std::unique_ptr<QWebSocket> page(int* refreshes)
    {
        auto socket = std::make_unique<QWebSocket>(kMysite);
        QObject::connect(socket.get(), &QWebSocket::textMessageReceived, [refreshes](const QString&) { ++*refreshes; });
        socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port())));
        EXPECT_TRUE(spinUntil([&] { return socket->state() == QAbstractSocket::ConnectedState; }));
        return socket;
    }
    void touch()
    {
        QFile file(mysite->localPath() + QStringLiteral("/index.html"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
        file.write("x");
    }

    WebsitePtr mysite;
};

TEST_F(RefreshServerTest, RequestsThatAreNoUpgradeGetAnHTTPErrorAndSlowHeadsAreDropped)
{
    const quint16 serverPort = port();
    RawPeer slow(serverPort);
    ASSERT_TRUE(sendAll(slow, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    QElapsedTimer slowSince;
    slowSince.start();

    struct Case {
        QByteArray request;
        const char* answer;
    };
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 426 Upgrade Required\r\n"},
        {"HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed\r\n"},
        {"POST / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", "HTTP/1.1 405 Method Not Allowed\r\n"},
        {"\x16\x03\x01\x02\x01\xfc\x03\x03\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"GET / HTTP/1.1\r\nno colon here\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"GET / HTTP/1.1\r\nX-Padding: " + QByteArray(9000, 'a'), "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
        {RawPeer::upgradeRequest(kMysite).replace("dGhlIHNhbXBsZSBub25jZQ==", "short"), "HTTP/1.1 400 Bad Request\r\n"},
        {RawPeer::upgradeRequest(kMysite).replace("Version: 13", "Version: 8"), "HTTP/1.1 426 Upgrade Required\r\n"},
        {RawPeer::upgradeRequest(QStringLiteral("http://evil.example")), "HTTP/1.1 4"},
        // Heads Qt's server would close without a word.
        {RawPeer::upgradeRequest(kMysite).replace("Host: 127.0.0.1\r\n", ""), "HTTP/1.1 400 Bad Request\r\n"},
        {RawPeer::upgradeRequest(kMysite).replace("Host: 127.0.0.1", "Host: 127.0.0.1:99999"), "HTTP/1.1 400 Bad Request\r\n"},
        {RawPeer::upgradeRequest(kMysite).replace("Host: 127.0.0.1", "Host: a b"), "HTTP/1.1 400 Bad Request\r\n"},
        {RawPeer::upgradeRequest(kMysite).replace("Host: 127.0.0.1", "Host: x@127.0.0.1"), "HTTP/1.1 400 Bad Request\r\n"},
        {RawPeer::upgradeRequest(kMysite).replace("Upgrade: websocket", "Upgrade: websocket, x"), "HTTP/1.1 400 Bad Request\r\n"},
        {RawPeer::upgradeRequest(kMysite).replace("Origin: ", "Origin= "), "HTTP/1.1 400 Bad Request\r\n"},
        {RawPeer::upgradeRequest(kMysite).replace("Origin:", "Origin :"), "HTTP/1.1 400 Bad Request\r\n"},
        {RawPeer::upgradeRequest(kMysite).replace("\r\n\r\n", "\r\n\n"), "HTTP/1.1 400 Bad Request\r\n"},
        // Answered from their first bytes, without waiting for a head's end.
        {RawPeer::upgradeRequest(kMysite).replace("HTTP/1.1", "HTTP/1.0"), "HTTP/1.1 400 Bad Request\r\n"},
        {"GET / HTTP/1.0\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {QByteArray::fromHex("9c11fe0042d5e1"), "HTTP/1.1 400 Bad Request\r\n"},
        {"GET /\x01", "HTTP/1.1 400 Bad Request\r\n"},
    };
    for (const Case& c : cases) {
        RawPeer peer(serverPort);
        ASSERT_TRUE(sendAll(peer, c.request));
        ASSERT_TRUE(spinUntil([&] { return peer.closed(); })) << c.answer << " got " << peer.received().toStdString();
        EXPECT_TRUE(peer.received().startsWith(c.answer)) << c.answer << " got " << peer.received().left(200).toStdString();
    }
    EXPECT_FALSE(slow.closed()) << "every case above was answered before a head's time ran out";
    EXPECT_TRUE(spinUntil([&] { return slow.closed(); }));
    EXPECT_GE(slowSince.elapsed(), 9000);
    EXPECT_TRUE(slow.received().isEmpty());
    EXPECT_EQ(RefreshManager::sharedInstance().openConnectionCount(), 0);
}

TEST_F(RefreshServerTest, APingFloodFromAPeerThatDoesNotReadIsCutOffAndOthersStillRefresh)
{
    int refreshes = 0;
    auto genuine = page(&refreshes);

    RawPeer flood(port(), "127.0.0.1", 4096);
    ASSERT_TRUE(sendAll(flood, RawPeer::upgradeRequest(kMysite)));
    ASSERT_TRUE(spinUntil([&] {
        flood.receive();
        return flood.received().contains("\r\n\r\n");
    }));
    ASSERT_TRUE(flood.received().startsWith("HTTP/1.1 101"));

    // From here on the peer never reads: every pong the server owes it waits.
    QByteArray burst;
    for (int i = 0; i < 100; ++i)
        burst += RawPeer::pingFrame();
    constexpr qint64 kGiveUpAfter = 256LL * 1024 * 1024;
    qint64 sent = 0;
    qsizetype offset = 0;
    bool cutOff = false;
    QElapsedTimer timer;
    timer.start();
    while (sent < kGiveUpAfter && timer.elapsed() < 30000) {
        const qint64 n = flood.send(burst.mid(offset));
        if (n < 0) {
            cutOff = true;
            break;
        }
        sent += n;
        offset = (offset + n) % burst.size();
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(cutOff) << sent << " bytes of pings were taken in " << timer.elapsed() << " ms";
    EXPECT_LT(sent, 32LL * 1024 * 1024);

    touch();
    EXPECT_TRUE(spinUntil([&] { return refreshes == 1; }));
    EXPECT_TRUE(spinUntil([&] { return RefreshManager::sharedInstance().openConnectionCount() == 1; }));
}

TEST_F(RefreshServerTest, ConnectionsAreCappedPerAddressAndInAllAndAFullServerAnswersAtOnce)
{
    Environment::shared().refreshMaxConnections = 6;
    Environment::shared().refreshMaxConnectionsPerAddress = 4;
    const quint16 serverPort = port();
    // One at a time, so each meets the server in a known state.
    auto connectFrom = [&](const char* address) {
        auto peer = std::make_unique<RawPeer>(serverPort, address);
        EXPECT_TRUE(sendAll(*peer, RawPeer::upgradeRequest(kMysite)));
        EXPECT_TRUE(spinUntil([&] { return outcome(*peer) != Outcome::Waiting; })) << address;
        return peer;
    };
    std::vector<std::unique_ptr<RawPeer>> first, second;
    for (int i = 0; i < 6; ++i)
        first.push_back(connectFrom("127.0.0.1"));
    for (int i = 0; i < 2; ++i)
        second.push_back(connectFrom("127.0.0.2"));

    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(outcome(*first[i]), i < 4 ? Outcome::Upgraded : Outcome::Busy) << "127.0.0.1 #" << i;
    for (const auto& peer : second)
        EXPECT_EQ(outcome(*peer), Outcome::Upgraded);
    EXPECT_EQ(RefreshManager::sharedInstance().openConnectionCount(), 6);

    // Full: a page from yet another address is told so at once, and the
    // pages held keep their connections.
    auto third = connectFrom("127.0.0.3");
    EXPECT_EQ(outcome(*third), Outcome::Busy);
    EXPECT_EQ(RefreshManager::sharedInstance().openConnectionCount(), 6);

    first[0].reset(); // one page leaves: the next is taken
    ASSERT_TRUE(spinUntil([] { return RefreshManager::sharedInstance().openConnectionCount() == 5; }));
    EXPECT_EQ(outcome(*connectFrom("127.0.0.3")), Outcome::Upgraded);
}

// RFC 6455 §5.1: every frame a client sends is masked, and a server closes
// the connection of a client that sends one unmasked.
TEST_F(RefreshServerTest, AnUnmaskedFrameClosesItsConnectionWithAProtocolError)
{
    int refreshes = 0;
    auto genuine = page(&refreshes);
    auto upgraded = [&] {
        auto peer = std::make_unique<RawPeer>(port());
        EXPECT_TRUE(sendAll(*peer, RawPeer::upgradeRequest(kMysite)));
        EXPECT_TRUE(spinUntil([&] { return outcome(*peer) == Outcome::Upgraded && peer->received().contains("\r\n\r\n"); }));
        peer->receive();
        return peer;
    };
    const QByteArray closeFrame = QByteArray::fromHex("880203ea"); // close, 1002: protocol error

    // Masked frames sent a byte at a time pass; an unmasked one after them ends it all.
    auto sloppy = upgraded();
    const QByteArray fine = RawPeer::frame(1, QByteArray(300, 'm')) + RawPeer::frame(9, "ok");
    for (const char byte : fine)
        ASSERT_TRUE(sendAll(*sloppy, QByteArray(1, byte)));
    ASSERT_TRUE(spinUntil([&] {
        sloppy->receive();
        return sloppy->received().contains(QByteArray::fromHex("8a02") + "ok"); // the pong
    }));
    ASSERT_TRUE(sendAll(*sloppy, RawPeer::frame(1, "unmasked", false) + RawPeer::frame(9, "after")));
    ASSERT_TRUE(spinUntil([&] { return sloppy->closed(); }));
    EXPECT_TRUE(sloppy->received().endsWith(closeFrame));
    EXPECT_FALSE(sloppy->received().contains("after"));

    // Unmasked from the first frame, and a long unmasked frame.
    for (const QByteArray& frame : {RawPeer::frame(9, "ping", false), RawPeer::frame(2, QByteArray(4000, 'b'), false)}) {
        auto peer = upgraded();
        ASSERT_TRUE(sendAll(*peer, frame));
        ASSERT_TRUE(spinUntil([&] { return peer->closed(); }));
        EXPECT_TRUE(peer->received().endsWith(closeFrame));
        EXPECT_FALSE(peer->received().contains("ping"));
    }

    // Frames sent with the head, in one write, are read as frames: a ping is
    // answered, an unmasked frame ends the page as above.
    for (const bool masked : {true, false}) {
        RawPeer peer(port());
        ASSERT_TRUE(sendAll(peer, RawPeer::upgradeRequest(kMysite) + RawPeer::frame(9, "ping", masked)));
        if (masked) {
            ASSERT_TRUE(spinUntil([&] {
                peer.receive();
                return peer.received().contains(QByteArray::fromHex("8a04") + "ping");
            })) << peer.received().toHex().toStdString();
        } else {
            ASSERT_TRUE(spinUntil([&] { return peer.closed(); }));
            EXPECT_TRUE(peer.received().endsWith(closeFrame)) << peer.received().toStdString();
        }
        EXPECT_TRUE(peer.received().startsWith("HTTP/1.1 101")) << masked << peer.received().toStdString();
    }

    EXPECT_TRUE(spinUntil([] { return RefreshManager::sharedInstance().openConnectionCount() == 1; }));
    touch();
    EXPECT_TRUE(spinUntil([&] { return refreshes == 1; }));
}

TEST_F(RefreshServerTest, AtTheDescriptorLimitTheServerPausesWithoutSpinningAndKeepsDescriptorsForTheProgram)
{
    Environment::shared().refreshMaxConnections = 10000;
    Environment::shared().refreshMaxConnectionsPerAddress = 10000;
    const quint16 serverPort = port();
    int refreshes = 0;

    // This process gets a small descriptor limit (restored at the end).
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int openNow = static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(openNow + 200);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    struct Restore {
        rlimit limit;
        ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{saved};

    // A child process (with the usual limit) opens far more connections
    // than the server may hold (raising its own limit), and keeps them
    // until it is killed.
    ltf::test::LogCapture log;
    QProcess holder;
    holder.start(QStringLiteral("bash"),
                 {QStringLiteral("-c"),
                  QStringLiteral("ulimit -Sn \"$(ulimit -Hn)\"; for i in $(seq 400); do exec {fd}<>/dev/tcp/127.0.0.1/%1 || break; done; read -r")
                      .arg(serverPort)});
    ASSERT_TRUE(holder.waitForStarted());
    struct Stop {
        QProcess& process;
        ~Stop()
        {
            process.kill();
            process.waitForFinished();
        }
    } stopHolder{holder};
    ASSERT_TRUE(spinUntil([&] { return log.contains(QStringLiteral("Live refresh takes no new pages for a while")); }));
    runLoop(300);
    const double before = cpuSeconds();
    runLoop(1000);
    const double busy = cpuSeconds() - before;
    EXPECT_LT(busy, 0.3) << "seconds of CPU in one second while the connections are held";
    const int held = RefreshManager::sharedInstance().openConnectionCount();
    EXPECT_GT(held, 0);
    EXPECT_LT(held, 200 - 40);

    // The program's own work still finds descriptors.
    std::vector<std::unique_ptr<QFile>> files;
    for (int i = 0; i < 32; ++i) {
        files.push_back(std::make_unique<QFile>(home() + QStringLiteral("/own-%1").arg(i)));
        EXPECT_TRUE(files.back()->open(QIODevice::WriteOnly)) << i;
    }
    files.clear();

    holder.kill();
    holder.waitForFinished();
    ASSERT_TRUE(spinUntil([&] { return RefreshManager::sharedInstance().openConnectionCount() == 0; }));
    // Once they are gone pages connect again.
    auto genuine = page(&refreshes);
    touch();
    EXPECT_TRUE(spinUntil([&] { return refreshes == 1; }));
}
