#include "platform/alerts.h"
#include "platform/environment.h"
#include "platform/file_watcher.h"
#include "platform/module.h"
#include "platform/notification_center.h"
#include "sharing/ip_address.h"
#include "sharing/refresh_manager.h"
#include "store/keys.h"
#include "support/inotify_use.h"
#include "support/log_capture.h"
#include "support/spin.h"
#include "support/store_fixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>

#include <functional>

using namespace ltf;
using ltf::test::spinUntil;

namespace {

// A page's script: connects with its Origin and counts "refresh" messages.
struct Page {
    explicit Page(const QString& origin)
        : socket(origin)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& text) { messages << text; });
        QObject::connect(&socket, &QWebSocket::connected, [this] { everConnected = true; });
    }
    bool open(quint16 port)
    {
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
        return spinUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; });
    }
    // Opens and waits until the server has either taken or refused the page.
    void tryOpen(quint16 port)
    {
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
        spinUntil([&] {
            return socket.state() == QAbstractSocket::ConnectedState || socket.state() == QAbstractSocket::UnconnectedState;
        });
    }
    QWebSocket socket;
    QStringList messages;
    bool everConnected = false;
};

const char* const kMysite = "http://mysite.lanternfold.localhost:8080";

} // namespace

class RefreshManagerTest : public ltf::test::StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        Environment::shared().fileWatchLatencyMs = 100;
    }
    WebsitePtr site(const QString& name, const QString& folder = QString())
    {
        const QString path = folder.isNull() ? makeFolder(QStringLiteral("sites/") + name) : folder;
        return createWebsite([&](Website& w) {
            w.setDomainName(name);
            w.setLocalPath(path);
        });
    }
    static void touch(const QString& path)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
        file.write("x");
    }
    RefreshManager& manager()
    {
        RefreshManager& m = RefreshManager::sharedInstance();
        EXPECT_TRUE(m.isListening());
        EXPECT_TRUE(m.unavailableReason().isEmpty());
        return m;
    }
};

TEST_F(RefreshManagerTest, OnlyAWebsitesOwnAddressesConnectAndRefresh)
{
    IPAddress::sharedInstance().setIpAddress(QStringLiteral("203.0.113.20"));
    WebsitePtr mysite = site(QStringLiteral("mysite"));
    site(QStringLiteral("other"));
    RefreshManager& m = manager();
    struct Case {
        const char* origin;
        bool accepted; // and filed under mysite
    };
    // A genuine page first: the pages refused after it must get nothing of it.
    const Case cases[] = {
        {kMysite, true},
        {"https://mysite.lanternfold.localhost", true},
        {"http://mysite.203.0.113.20.nip.io:8080", true}, // the LAN URL, opened on a phone
        {"HTTP://MYSITE.lanternfold.localhost:8080", true},
        {"", false},
        {"null", false},
        {"http://evil.example", false},
        {"http://mysite.lanternfold.localhost.evil.example", false},
        {"http://mysite.lanternfold.localhost:8080.evil.example", false},
        {"http://mysite.lanternfold.localhost", false},        // port 80: the website is on 8080
        {"https://mysite.lanternfold.localhost:8080", false},  // scheme and port differ
        {"http://evil@mysite.lanternfold.localhost:8080", false},
        {"http://mysite.lanternfold.localhost:8080/page", false},
        {"http://xmysite.lanternfold.localhost:8080", false},
        {"http://mysite.203.0.113.99.nip.io:8080", false},     // another computer's LAN address
    };
    std::vector<std::unique_ptr<Page>> pages;
    int filed = 0;
    for (const Case& c : cases) {
        pages.push_back(std::make_unique<Page>(QString::fromLatin1(c.origin)));
        pages.back()->tryOpen(m.serverPort());
        if (c.accepted)
            ++filed;
        EXPECT_EQ(pages.back()->everConnected, c.accepted) << c.origin;
        ltf::test::spinFor(20);
        EXPECT_EQ(m.connectionCount(mysite->guid()), filed) << c.origin;
    }
    EXPECT_EQ(m.mostRecentConnection(), mysite->guid());
    EXPECT_EQ(m.watchedFolders(), QStringList{mysite->localPath()});

    // A change in a sub-folder reaches every page of the website, once per batch.
    QDir().mkpath(mysite->localPath() + QStringLiteral("/css"));
    ASSERT_TRUE(spinUntil([&] { return pages[0]->messages.size() >= 1 && pages[3]->messages.size() >= 1; }));
    ltf::test::spinFor(50);
    for (int i = 0; i < 5; ++i)
        touch(mysite->localPath() + QStringLiteral("/css/site.css"));
    ASSERT_TRUE(spinUntil([&] { return pages[3]->messages.size() == 2; }));
    ltf::test::spinFor(300);
    for (size_t i = 0; i < pages.size(); ++i)
        EXPECT_EQ(pages[i]->messages.size(), cases[i].accepted ? 2 : 0) << cases[i].origin;
    // Refused pages hold no connection either.
    EXPECT_TRUE(spinUntil([&] { return m.openConnectionCount() == filed && m.findChildren<QTcpSocket*>().size() == filed; }));
}

TEST_F(RefreshManagerTest, PagesOfTwoWebsitesConnectingSideBySideEachGetTheirOwn)
{
    WebsitePtr first = site(QStringLiteral("first"));
    WebsitePtr second = site(QStringLiteral("second"));
    RefreshManager& m = manager();
    Page a(QStringLiteral("http://first.lanternfold.localhost:8080"));
    Page b(QStringLiteral("http://second.lanternfold.localhost:8080"));
    a.socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(m.serverPort())));
    b.socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(m.serverPort())));
    ASSERT_TRUE(spinUntil([&] { return m.connectionCount(first->guid()) == 1 && m.connectionCount(second->guid()) == 1; }));
    touch(first->localPath() + QStringLiteral("/index.html"));
    ASSERT_TRUE(spinUntil([&] { return a.messages.size() == 1; }));
    ltf::test::spinFor(200);
    EXPECT_TRUE(b.messages.isEmpty());
}

TEST_F(RefreshManagerTest, TwoWebsitesOnOneFolderShareOneWatcherAndBothRefresh)
{
    const QString folder = makeFolder(QStringLiteral("shared"));
    WebsitePtr first = site(QStringLiteral("first"), folder);
    WebsitePtr second = site(QStringLiteral("second"), folder);
    RefreshManager& m = manager();
    Page a(QStringLiteral("http://first.lanternfold.localhost:8080"));
    Page b(QStringLiteral("http://second.lanternfold.localhost:8080"));
    ASSERT_TRUE(a.open(m.serverPort()));
    ASSERT_TRUE(b.open(m.serverPort()));
    ASSERT_TRUE(spinUntil([&] { return m.connectionCount(first->guid()) == 1 && m.connectionCount(second->guid()) == 1; }));
    EXPECT_EQ(m.watchedFolders(), QStringList{folder});
    touch(folder + QStringLiteral("/index.html"));
    ASSERT_TRUE(spinUntil([&] { return a.messages.size() == 1 && b.messages.size() == 1; }));

    // The folder stays watched while a page of either website is open.
    a.socket.close();
    ASSERT_TRUE(spinUntil([&] { return m.connectionCount(first->guid()) == 0; }));
    ltf::test::spinFor(20);
    EXPECT_EQ(m.watchedFolders(), QStringList{folder});
    touch(folder + QStringLiteral("/index.html"));
    ASSERT_TRUE(spinUntil([&] { return b.messages.size() == 2; }));
    b.socket.close();
    EXPECT_TRUE(spinUntil([&] { return m.watchedFolders().isEmpty(); }));
}

// Pages find their website in a table of the websites' addresses: it
// follows every change of the websites, the port and the LAN address.
TEST_F(RefreshManagerTest, APageFindsItsWebsiteAsItIsNow)
{
    WebsitePtr mysite = site(QStringLiteral("mysite"));
    RefreshManager& m = manager();
    const auto connects = [&](const QString& origin) {
        Page page(origin);
        page.tryOpen(m.serverPort());
        return page.everConnected;
    };
    ASSERT_TRUE(connects(QString::fromLatin1(kMysite)));

    edit(mysite, [](Website& w) { w.setDomainName(QStringLiteral("renamed")); });
    EXPECT_FALSE(connects(QString::fromLatin1(kMysite)));
    EXPECT_TRUE(connects(QStringLiteral("http://renamed.lanternfold.localhost:8080")));

    WebsitePtr added = site(QStringLiteral("added"));
    EXPECT_TRUE(connects(QStringLiteral("http://added.lanternfold.localhost:8080")));
    // Served no more: disabled, or its name taken by a website named before it.
    edit(added, [](Website& w) { w.setEnabledValue(false); });
    EXPECT_FALSE(connects(QStringLiteral("http://added.lanternfold.localhost:8080")));
    site(QStringLiteral("renamed"));
    Page twinPage(QStringLiteral("http://renamed.lanternfold.localhost:8080"));
    ASSERT_TRUE(twinPage.open(m.serverPort()));
    EXPECT_EQ(m.mostRecentConnection(), mysite->guid());

    // The LAN address becomes known, or changes.
    IPAddress::sharedInstance().setIpAddress(QStringLiteral("203.0.113.20"));
    NotificationCenter::defaultCenter().post(QString::fromLatin1(NOTE_IP_CHANGED));
    EXPECT_TRUE(connects(QStringLiteral("http://renamed.203.0.113.20.nip.io:8080")));
    IPAddress::sharedInstance().setIpAddress(QStringLiteral("203.0.113.21"));
    NotificationCenter::defaultCenter().post(QString::fromLatin1(NOTE_IP_CHANGED));
    EXPECT_FALSE(connects(QStringLiteral("http://renamed.203.0.113.20.nip.io:8080")));
    EXPECT_TRUE(connects(QStringLiteral("http://renamed.203.0.113.21.nip.io:8080")));
}

// Each folder is let go one latency after its own last page closed, also
// when another folder's page closed just before it.
TEST_F(RefreshManagerTest, EachFolderIsReleasedOneLatencyAfterItsOwnLastPage)
{
    const int latency = 1000;
    Environment::shared().fileWatchLatencyMs = latency;
    WebsitePtr first = site(QStringLiteral("first"));
    WebsitePtr second = site(QStringLiteral("second"));
    RefreshManager& m = manager();
    auto a = std::make_unique<Page>(QStringLiteral("http://first.lanternfold.localhost:8080"));
    auto b = std::make_unique<Page>(QStringLiteral("http://second.lanternfold.localhost:8080"));
    ASSERT_TRUE(a->open(m.serverPort()));
    ASSERT_TRUE(b->open(m.serverPort()));

    a.reset();
    ASSERT_TRUE(spinUntil([&] { return m.connectionCount(first->guid()) == 0; }));
    ltf::test::spinFor(latency * 6 / 10);
    b.reset();
    ASSERT_TRUE(spinUntil([&] { return m.connectionCount(second->guid()) == 0; }));
    QElapsedTimer sinceB;
    sinceB.start();

    // The first folder goes at its own time; the second is still watched,
    // and a change in it reaches its page once the page is back.
    ASSERT_TRUE(spinUntil([&] { return !m.watchedFolders().contains(first->localPath()); }));
    EXPECT_EQ(m.watchedFolders(), QStringList{second->localPath()});
    touch(second->localPath() + QStringLiteral("/index.html"));
    Page back(QStringLiteral("http://second.lanternfold.localhost:8080"));
    ASSERT_TRUE(back.open(m.serverPort()));
    EXPECT_TRUE(spinUntil([&] { return back.messages.size() == 1; }));

    back.socket.close();
    ASSERT_TRUE(spinUntil([&] { return m.connectionCount(second->guid()) == 0; }));
    sinceB.restart();
    ASSERT_TRUE(spinUntil([&] { return m.watchedFolders().isEmpty(); }));
    EXPECT_GE(sinceB.elapsed(), latency * 9 / 10);
}

// Pages of many websites, as any LAN host can open them: the watches stay
// within the program's budget in one inotify instance, a website that no
// longer fits is refused and the user told once, and everything is given
// back when the pages close.
TEST_F(RefreshManagerTest, ManyWebsitesShareOneBudgetAndTheirWatchesGoWithTheirPages)
{
    auto alerts = std::make_shared<ScriptedAlertPresenter>();
    Alerts::setPresenter(alerts);
    Environment::shared().fileWatchMaxWatches = 32; // pages may take 30 of them
    std::vector<WebsitePtr> sites;
    for (int i = 0; i < 12; ++i) {
        sites.push_back(site(QStringLiteral("site%1").arg(i)));
        for (const char* folder : {"css", "js"})
            QDir().mkpath(sites.back()->localPath() + QLatin1Char('/') + QLatin1String(folder));
    }
    RefreshManager& m = manager();
    // Qt's own network code (on the pages' side) watches a file or two of
    // its own once a page has connected: the count starts after that.
    Page(QStringLiteral("http://nobody.example")).tryOpen(m.serverPort());
    const ltf::test::InotifyUse before = ltf::test::inotifyUse();
    std::vector<std::unique_ptr<Page>> pages;
    for (const WebsitePtr& website : sites) {
        pages.push_back(std::make_unique<Page>(QStringLiteral("http://%1.lanternfold.localhost:8080").arg(website->domainName())));
        pages.back()->tryOpen(m.serverPort());
    }
    // Three folders a website: ten fit; the eleventh and twelfth do not.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(pages[i]->everConnected, i < 10) << i;
    ltf::test::InotifyUse use = ltf::test::inotifyUse();
    EXPECT_EQ(use.instances - before.instances, 1);
    EXPECT_EQ(use.watches - before.watches, 30);
    ASSERT_EQ(alerts->alerts().size(), 1);
    EXPECT_EQ(alerts->alerts().front().messageText, QStringLiteral("Live refresh cannot watch \u201csite10\u201d"));
    EXPECT_TRUE(alerts->alerts().front().informativeText.contains(QStringLiteral("Close the pages of websites")));

    touch(sites[9]->localPath() + QStringLiteral("/js/app.js"));
    ASSERT_TRUE(spinUntil([&] { return pages[9]->messages.size() == 1; }));

    // Every page closes: every watch goes, then the instance.
    pages.clear();
    ASSERT_TRUE(spinUntil([&] { return m.watchedFolders().isEmpty(); }));
    EXPECT_TRUE(spinUntil([&] {
        use = ltf::test::inotifyUse();
        return use.instances == before.instances && use.watches == before.watches;
    }));

    // With room again, a website refused before is watched; nobody is told twice.
    Page late(QStringLiteral("http://site11.lanternfold.localhost:8080"));
    ASSERT_TRUE(late.open(m.serverPort()));
    touch(sites[11]->localPath() + QStringLiteral("/css/site.css"));
    ASSERT_TRUE(spinUntil([&] { return late.messages.size() == 1; }));
    EXPECT_EQ(alerts->alerts().size(), 1);
    Alerts::setPresenter(nullptr);
}

TEST_F(RefreshManagerTest, ClosedAndMisbehavingSocketsAreDroppedTheOthersStillReceive)
{
    WebsitePtr mysite = site(QStringLiteral("mysite"));
    RefreshManager& m = manager();
    const QString origin = QString::fromLatin1(kMysite);
    Page stays(origin), leaves(origin), shouts(origin), reloaded(origin);
    for (Page* page : {&stays, &leaves, &shouts})
        ASSERT_TRUE(page->open(m.serverPort()));
    ASSERT_TRUE(spinUntil([&] { return m.connectionCount(mysite->guid()) == 3; }));

    leaves.socket.close();
    // Pages only send short messages; a large one ends the connection.
    shouts.socket.sendTextMessage(QString(20000, QLatin1Char('a')));
    ASSERT_TRUE(spinUntil([&] { return m.connectionCount(mysite->guid()) == 1; }));
    // A reload opens a new socket beside the old one.
    ASSERT_TRUE(reloaded.open(m.serverPort()));
    ASSERT_TRUE(spinUntil([&] { return m.connectionCount(mysite->guid()) == 2; }));

    touch(mysite->localPath() + QStringLiteral("/index.html"));
    ASSERT_TRUE(spinUntil([&] { return stays.messages.size() == 1 && reloaded.messages.size() == 1; }));
    EXPECT_TRUE(leaves.messages.isEmpty());
    EXPECT_TRUE(shouts.messages.isEmpty());
    // Every socket that closed is freed, down to its TCP connection.
    EXPECT_TRUE(spinUntil([&] { return m.openConnectionCount() == 2 && m.findChildren<QTcpSocket*>().size() == 2; }));
}

TEST_F(RefreshManagerTest, AWebsiteTooBigToWatchWholeIsWatchedFromTheTopAndTheUserIsTold)
{
    Environment::shared().refreshMaxWatchedFolders = 10;
    auto alerts = std::make_shared<ScriptedAlertPresenter>();
    Alerts::setPresenter(alerts);
    WebsitePtr mysite = site(QStringLiteral("mysite"));
    for (const char* top : {"css", "js", "node_modules"})
        for (int i = 0; i < 8; ++i)
            QDir().mkpath(mysite->localPath() + QStringLiteral("/%1/%2").arg(QString::fromLatin1(top)).arg(i));
    ltf::test::LogCapture log;
    RefreshManager& m = manager();
    Page page(QString::fromLatin1(kMysite));
    ASSERT_TRUE(page.open(m.serverPort()));

    const QList<FileWatcher*> watchers = m.findChildren<FileWatcher*>();
    ASSERT_EQ(watchers.size(), 1);
    EXPECT_EQ(watchers.front()->watchedFolderCount(), 10);
    ASSERT_EQ(alerts->alerts().size(), 1);
    EXPECT_EQ(alerts->alerts().front().messageText, QStringLiteral("Live refresh watches only part of \u201cmysite\u201d"));
    EXPECT_TRUE(alerts->alerts().front().informativeText.contains(mysite->localPath()));
    EXPECT_TRUE(log.contains(QStringLiteral("Live refresh watches only part of mysite")));

    // The folders at the top are watched; a second page tells nobody again.
    touch(mysite->localPath() + QStringLiteral("/js/app.js"));
    ASSERT_TRUE(spinUntil([&] { return page.messages.size() == 1; }));
    Page another(QString::fromLatin1(kMysite));
    ASSERT_TRUE(another.open(m.serverPort()));
    ltf::test::spinFor(50);
    EXPECT_EQ(alerts->alerts().size(), 1);
    Alerts::setPresenter(nullptr);
}

// The port taken, or the program installed without its websocket module.
TEST_F(RefreshManagerTest, WithoutItsServerLiveRefreshIsOffAndNothingElseBroken)
{
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
    WebsitePtr mysite = site(QStringLiteral("mysite"));
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString logged;
        QString told; // the beginning of what the Live Refresh sheet says
    };
    const Case cases[] = {
        {"port taken", [&] { Environment::shared().webSocketPort = taken.serverPort(); },
         QStringLiteral("Live refresh is unavailable: %1:%2 could not be opened")
             .arg(Environment::shared().webSocketBindAddress)
             .arg(taken.serverPort()),
         QStringLiteral("Live refresh is unavailable: Lanternfold could not open port %1 for it").arg(taken.serverPort())},
        {"module missing", [&] { setModuleFolder(makeFolder(QStringLiteral("no-modules"))); },
         QStringLiteral("Lanternfold's module lanternfold-websocket.so could not be loaded from %1/no-modules: "
                        "the file is missing. Reinstall Lanternfold.").arg(home()),
         QStringLiteral("Live refresh is unavailable: Lanternfold's module lanternfold-websocket.so could not be loaded "
                        "from %1/no-modules").arg(home())},
        {"another module in its place",
         [&] {
             const QString folder = makeFolder(QStringLiteral("other-modules"));
             ASSERT_TRUE(QFile::copy(qEnvironmentVariable("LTF_MODULE_DIR") + QStringLiteral("/lanternfold-zip.so"),
                                     folder + QStringLiteral("/lanternfold-websocket.so")));
             setModuleFolder(folder);
         },
         QStringLiteral("Lanternfold's module lanternfold-websocket.so could not be loaded from %1/other-modules: "
                        "it is the module lanternfold-zip.so, not lanternfold-websocket.so. Reinstall Lanternfold.").arg(home()),
         QStringLiteral("Live refresh is unavailable: Lanternfold's module lanternfold-websocket.so could not be loaded "
                        "from %1/other-modules: it is the module lanternfold-zip.so").arg(home())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        ltf::test::LogCapture log;
        RefreshManager m;
        EXPECT_FALSE(m.isListening());
        EXPECT_EQ(m.serverPort(), 0);
        EXPECT_EQ(m.openConnectionCount(), 0);
        EXPECT_TRUE(log.contains(c.logged)) << log.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(m.unavailableReason().startsWith(c.told)) << m.unavailableReason().toStdString();
        m.beginWatchingWebsite(*mysite);
        touch(mysite->localPath() + QStringLiteral("/index.html"));
        ltf::test::spinFor(200); // a batch with nobody to tell
        EXPECT_EQ(m.watchedFolders(), QStringList{mysite->localPath()});
        EXPECT_EQ(m.connectionCount(mysite->guid()), 0);
    }
}
