#include "platform/environment.h"
#include "sharing/refresh_manager.h"
#include "support/log_capture.h"
#include "support/spin.h"
#include "support/store_fixture.h"

#include <QFile>
#include <QTcpServer>
#include <QWebSocket>

using namespace ltf;
using ltf::test::spinUntil;

namespace {

// A page's script: connects with its Origin and counts "refresh" messages.
struct Page {
    explicit Page(const QString& origin)
        : socket(origin)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& text) { messages << text; });
    }
    bool open(quint16 port)
    {
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
        return spinUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; });
    }
    QWebSocket socket;
    QStringList messages;
};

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
        return m;
    }
};

TEST_F(RefreshManagerTest, OriginsChooseTheWebsiteASocketIsFiledUnder)
{
    WebsitePtr mysite = site(QStringLiteral("mysite"));
    RefreshManager& m = manager();
    struct Case {
        const char* origin;
        const char* filedUnder; // nullptr: not filed
    };
    // In this order: a page without Origin before any match is never filed.
    const Case cases[] = {
        {"", nullptr},
        {"http://elsewhere.example", nullptr},
        {"http://mysite.lanternfold.localhost:8080", "mysite"},
        {"https://mysite.lanternfold.localhost", "mysite"},
    };
    std::vector<std::unique_ptr<Page>> pages;
    int filed = 0;
    for (const Case& c : cases) {
        pages.push_back(std::make_unique<Page>(QString::fromLatin1(c.origin)));
        ASSERT_TRUE(pages.back()->open(m.serverPort())) << c.origin; // always accepted
        ltf::test::spinFor(20);
        if (c.filedUnder)
            ++filed;
        EXPECT_EQ(m.connectionCount(mysite->guid()), filed) << c.origin;
    }
    EXPECT_EQ(m.mostRecentConnection(), mysite->guid());
    EXPECT_EQ(m.watchedFolders(), QStringList{mysite->localPath()});

    // A change in a sub-folder reaches both pages of the website, once per batch.
    QDir().mkpath(mysite->localPath() + QStringLiteral("/css"));
    ASSERT_TRUE(spinUntil([&] { return pages[2]->messages.size() >= 1 && pages[3]->messages.size() >= 1; }));
    ltf::test::spinFor(50);
    for (int i = 0; i < 5; ++i)
        touch(mysite->localPath() + QStringLiteral("/css/site.css"));
    ASSERT_TRUE(spinUntil([&] { return pages[3]->messages.size() == 2; }));
    ltf::test::spinFor(300);
    EXPECT_EQ(pages[2]->messages, (QStringList{QStringLiteral("refresh"), QStringLiteral("refresh")}));
    EXPECT_EQ(pages[3]->messages.size(), 2);
    EXPECT_TRUE(pages[0]->messages.isEmpty());
    EXPECT_TRUE(pages[1]->messages.isEmpty());
}

TEST_F(RefreshManagerTest, TwoWebsitesOnOneFolderShareTheFirstOnesWatcher)
{
    const QString folder = makeFolder(QStringLiteral("shared"));
    WebsitePtr first = site(QStringLiteral("first"), folder);
    WebsitePtr second = site(QStringLiteral("second"), folder);
    WebsitePtr empty = createWebsite([](Website& w) { w.setDomainName(QStringLiteral("nofolder")); });
    RefreshManager& m = manager();
    Page a(QStringLiteral("http://first.lanternfold.localhost"));
    Page b(QStringLiteral("http://second.lanternfold.localhost"));
    Page c(QStringLiteral("http://nofolder.lanternfold.localhost"));
    ASSERT_TRUE(a.open(m.serverPort()));
    ASSERT_TRUE(b.open(m.serverPort()));
    ASSERT_TRUE(c.open(m.serverPort()));
    ltf::test::spinFor(20);
    EXPECT_EQ(m.watchedFolders(), QStringList{folder}); // none for an empty folder
    touch(folder + QStringLiteral("/index.html"));
    ASSERT_TRUE(spinUntil([&] { return a.messages.size() == 1; }));
    ltf::test::spinFor(200);
    EXPECT_TRUE(b.messages.isEmpty());
}

TEST_F(RefreshManagerTest, ClosedAndMisbehavingSocketsAreDroppedTheOthersStillReceive)
{
    WebsitePtr mysite = site(QStringLiteral("mysite"));
    RefreshManager& m = manager();
    const QString origin = QStringLiteral("http://mysite.lanternfold.localhost");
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
}

TEST_F(RefreshManagerTest, ATakenPortLeavesLiveRefreshOffAndNothingElseBroken)
{
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
    Environment::shared().webSocketPort = taken.serverPort();
    ltf::test::LogCapture log;
    RefreshManager& m = RefreshManager::sharedInstance();
    EXPECT_FALSE(m.isListening());
    EXPECT_TRUE(log.contains(QStringLiteral("Live refresh is unavailable")));
    WebsitePtr mysite = site(QStringLiteral("mysite"));
    m.beginWatchingWebsite(*mysite);
    touch(mysite->localPath() + QStringLiteral("/index.html"));
    ltf::test::spinFor(200); // a batch with nobody to tell
    EXPECT_EQ(m.watchedFolders(), QStringList{mysite->localPath()});
}
