#include "platform/single_instance.h"
#include "platform/url_events.h"
#include "support/log_capture.h"
#include "support/spin.h"
#include "support/temp_home.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <vector>

namespace ltf::test {
namespace {

class UrlEventsTest : public TempHomeTest {
protected:
    void SetUp() override
    {
        TempHomeTest::SetUp();
        m_tmpdir = qgetenv("TMPDIR");
        tmp = makeFolder(QStringLiteral("tmp"));
        qputenv("TMPDIR", tmp.toUtf8());
    }
    void TearDown() override
    {
        if (m_tmpdir.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_tmpdir);
        TempHomeTest::TearDown();
    }
    static int modeOf(const QString& path)
    {
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
    }

    // Forwards from a thread of its own, as another process would, while
    // this thread's loop runs the instance; answers forwardToRunning's answer.
    static bool forwardFromElsewhere(const QStringList& urls)
    {
        auto launch = std::async(std::launch::async, [urls] { return UrlEvents::forwardToRunning(QStringLiteral("test.sock"), urls); });
        spinUntil([&] { return launch.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return launch.get();
    }

    QString tmp;

private:
    QByteArray m_tmpdir;
};

// Without a private runtime folder the socket never lies in the shared
// temporary folder, where another user could listen first, but in the
// user's cache folder.
TEST_F(UrlEventsTest, SocketFolderIsPrivateToTheUser)
{
    const QString fallback = tmp + QStringLiteral("/lanternfold-") + QString::number(::geteuid());
    char host[65] = {};
    ::gethostname(host, sizeof host - 1);
    const QString cache = home() + QStringLiteral("/cache/lanternfold-") + QString::fromLocal8Bit(host);
    const QString elsewhere = makeFolder(QStringLiteral("elsewhere"));
    const QString openRuntime = makeFolder(QStringLiteral("open-runtime"));
    QFile::setPermissions(openRuntime, QFileDevice::Permissions(0x7777));
    const auto openTo = [](const QString& folder) {
        return [folder] {
            QDir().mkpath(folder);
            QFile::setPermissions(folder, QFileDevice::Permissions(0x7755));
        };
    };
    struct Case {
        const char* name;
        QByteArray runtime; // XDG_RUNTIME_DIR; null: unset
        std::function<void()> prepare;
        QString folder; // where the socket goes; empty: nowhere
    };
    const Case cases[] = {
        {"private runtime folder", qgetenv("XDG_RUNTIME_DIR"), [] {}, qEnvironmentVariable("XDG_RUNTIME_DIR")},
        {"no runtime folder", QByteArray(), [] {}, fallback},
        {"a runtime folder others can enter", openRuntime.toUtf8(), [] {}, fallback},
        {"fallback is a link", QByteArray(), [&] { QFile::link(elsewhere, fallback); }, cache},
        {"fallback open to others", QByteArray(), openTo(fallback), cache},
        {"both fallbacks open to others", QByteArray(), [&] { openTo(fallback)(); openTo(cache)(); }, QString()},
        {"cache folder a link", QByteArray(), [&] { openTo(fallback)(); QFile::link(elsewhere, cache); }, QString()},
    };
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& folder : {fallback, cache}) {
            QFile::remove(folder);
            QDir(folder).removeRecursively();
        }
        c.prepare();
        if (c.runtime.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", c.runtime);

        LogCapture log;
        UrlEvents events(QStringLiteral("test.sock"));
        EXPECT_TRUE(events.claimOrForward({}));
        if (c.folder.isEmpty()) {
            EXPECT_TRUE(events.socketPath().isEmpty());
            EXPECT_TRUE(QDir(elsewhere).isEmpty());
            EXPECT_TRUE(log.contains(QStringLiteral("No private folder of this user")));
        } else {
            EXPECT_EQ(QFileInfo(events.socketPath()).absolutePath(), c.folder);
            EXPECT_EQ(modeOf(c.folder), 0700);
            EXPECT_EQ(modeOf(events.socketPath()) & 077, 0);
        }
    }
    qputenv("XDG_RUNTIME_DIR", runtime);
}

// Connects raw clients that the instance never accepts until the socket's
// queue is full.
std::vector<int> fillAcceptQueue(const QString& socketPath)
{
    std::vector<int> clients;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    std::memcpy(address.sun_path, path.constData(), std::min<size_t>(path.size(), sizeof address.sun_path - 1));
    for (int i = 0; i < 10000; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            break;
        }
        clients.push_back(fd);
    }
    return clients;
}

// Only the running instance's lock says whether it runs: a second launch
// that cannot connect at once neither removes its socket nor starts a
// second instance.
TEST_F(UrlEventsTest, SlowInstanceKeepsItsSocket)
{
    QStringList received;
    UrlEvents running(QStringLiteral("test.sock"));
    ASSERT_TRUE(running.claimOrForward({}));
    running.setURLHandler([&](const QString& url) { received << url; });
    running.deliver();

    std::vector<int> queued = fillAcceptQueue(running.socketPath());
    ASSERT_FALSE(queued.empty());
    UrlEvents second(QStringLiteral("test.sock"));
    second.setForwardTimeout(300);
    LogCapture log;
    EXPECT_FALSE(second.claimOrForward({QStringLiteral("lanternfold://lost")}));
    EXPECT_TRUE(log.contains(QStringLiteral("did not take the opened URLs")));
    EXPECT_TRUE(QFileInfo::exists(running.socketPath()));
    for (int fd : queued)
        ::close(fd);

    // Once it accepts again, later launches (here on a thread of their
    // own, as another process would be) reach it.
    auto third = std::async(std::launch::async, [] {
        return UrlEvents(QStringLiteral("test.sock")).claimOrForward({QStringLiteral("lanternfold://support")});
    });
    EXPECT_TRUE(spinUntil([&] { return !received.isEmpty(); }));
    EXPECT_FALSE(third.get());
    EXPECT_EQ(received, QStringList{QStringLiteral("lanternfold://support")});
}

// Each URL arrives whole and alone, whatever it holds; a message no URL
// needs, or one that is not whole, is neither kept nor written to the log.
TEST_F(UrlEventsTest, MessagesAreFramedAndBounded)
{
    QStringList received;
    UrlEvents running(QStringLiteral("test.sock"));
    ASSERT_TRUE(running.claimOrForward({}));
    running.setURLHandler([&](const QString& url) { received << url; });
    running.deliver();
    LogCapture log;

    const QStringList tricky{QStringLiteral("https://a.test/x\nopen https://b.test/\nltfpicker://hide"),
                             QStringLiteral("https://c.test/\r\n\u0000reopen")};
    ASSERT_TRUE(forwardFromElsewhere(tricky));
    EXPECT_EQ(received, tricky);
    received.clear();

    const QByteArray huge = QByteArray(1, 'o') + QByteArray::fromHex("00032000") + "lanternfold://" + QByteArray(200 * 1024, 'a');
    const QByteArray unframed = "open lanternfold://support\n";
    const QByteArray truncated = QByteArray(1, 'o') + QByteArray::fromHex("000000ff") + "lanternfold://support";
    for (const QByteArray& message : {huge, unframed, truncated}) {
        QLocalSocket client;
        client.connectToServer(running.socketPath());
        ASSERT_TRUE(client.waitForConnected(ltf::test::hangGuard()));
        client.write(message);
        while (client.bytesToWrite() > 0 && client.state() == QLocalSocket::ConnectedState) {
            spinFor(1);
            client.waitForBytesWritten(10);
        }
        client.disconnectFromServer();
    }
    ASSERT_TRUE(forwardFromElsewhere({QStringLiteral("lanternfold://support")}));
    EXPECT_TRUE(spinUntil([&] { return log.contains(QStringLiteral("Dropped a forwarded message of %1 bytes").arg(huge.size())); }));
    EXPECT_TRUE(log.contains(QStringLiteral("Dropped a forwarded message of %1 bytes that is not whole").arg(unframed.size())));
    EXPECT_TRUE(log.contains(QStringLiteral("Dropped a forwarded message of %1 bytes that is not whole").arg(truncated.size())));
    EXPECT_EQ(received, QStringList{QStringLiteral("lanternfold://support")});
    for (const QString& line : log.lines())
        EXPECT_LT(line.size(), 200);
}

// A launch that connects and says nothing, or one that never stops sending,
// holds up neither the instance's loop nor other launches, and what floods
// in is counted, not kept.  Each URL is handed over once, even to a handler
// that waits in a loop of its own, as an alert does.
TEST_F(UrlEventsTest, SilentAndFloodingPeersHoldNothingUp)
{
    QStringList received;
    UrlEvents running(QStringLiteral("test.sock"));
    ASSERT_TRUE(running.claimOrForward({}));
    running.setURLHandler([&](const QString& url) {
        received << url;
        QEventLoop alert;
        QTimer::singleShot(50, &alert, &QEventLoop::quit);
        alert.exec();
    });
    running.deliver();
    LogCapture log;

    QLocalSocket silent;
    silent.connectToServer(running.socketPath());
    ASSERT_TRUE(silent.waitForConnected(ltf::test::hangGuard()));

    // The flood comes from a thread of its own, as another process's would.
    std::atomic<bool> stop {false};
    std::atomic<qint64> flooded {0};
    const QByteArray path = QFile::encodeName(running.socketPath());
    auto flood = std::async(std::launch::async, [&] {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const timeval wait {0, 50 * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            const std::vector<char> chunk(64 * 1024, 'o');
            while (!stop) {
                const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
                if (n > 0)
                    flooded += n;
                else if (errno != EAGAIN && errno != EINTR)
                    break;
            }
        }
        ::close(fd);
    });
    ASSERT_TRUE(spinUntil([&] { return flooded > 4 * 1024 * 1024; }));

    auto launch = std::async(std::launch::async, [] {
        return UrlEvents::forwardToRunning(QStringLiteral("test.sock"), {QStringLiteral("lanternfold://support")});
    });
    EXPECT_TRUE(spinUntil([&] { return !received.isEmpty(); }));
    EXPECT_TRUE(launch.get());
    const qint64 before = flooded;
    EXPECT_TRUE(spinUntil([&] { return flooded > before + 1024 * 1024; })) << "the flood is no longer read";

    stop = true;
    flood.get();
    EXPECT_TRUE(spinUntil([&] { return log.contains(QStringLiteral("Dropped a forwarded message of %1 bytes").arg(flooded.load())); }));
    silent.disconnectFromServer();
    spinFor(100);
    EXPECT_EQ(received, QStringList{QStringLiteral("lanternfold://support")});
}

// Only an instance that runs (it holds the lock beside its socket) is handed
// URLs: whatever else answers on the socket's path is not waited for.
TEST_F(UrlEventsTest, ForwardingReachesOnlyARunningInstance)
{
    EXPECT_FALSE(UrlEvents::forwardToRunning(QStringLiteral("test.sock"), {QStringLiteral("ltfpicker://quit")}));

    QLocalServer stray;
    ASSERT_TRUE(stray.listen(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/test.sock")));
    EXPECT_FALSE(UrlEvents::forwardToRunning(QStringLiteral("test.sock"), {QStringLiteral("ltfpicker://quit")}));
    spinFor(50);
    EXPECT_FALSE(stray.hasPendingConnections());
    stray.close();

    QStringList received;
    UrlEvents running(QStringLiteral("test.sock"));
    ASSERT_TRUE(running.claimOrForward({}));
    running.setURLHandler([&](const QString& url) { received << url; });
    running.deliver();
    ASSERT_TRUE(forwardFromElsewhere({QStringLiteral("ltfpicker://quit")}));
    EXPECT_EQ(received, QStringList{QStringLiteral("ltfpicker://quit")});

    // An instance too busy to answer in time (here its loop waits for the
    // launch itself) takes the URL later, and only once.
    received.clear();
    EXPECT_FALSE(UrlEvents::forwardToRunning(QStringLiteral("test.sock"), {QStringLiteral("ltfpicker://busy")}));
    ASSERT_TRUE(spinUntil([&] { return !received.isEmpty(); }));
    spinFor(300);
    EXPECT_EQ(received, QStringList{QStringLiteral("ltfpicker://busy")});
}

// Each URL is answered once the instance has taken it, with what its
// handler says; one that is going away takes nothing more, and the launch
// hands its URL to the instance that comes next.
TEST_F(UrlEventsTest, EachURLIsAnsweredAndAGoingInstanceLeavesItToTheNext)
{
    QStringList received;
    QStringList folders;
    auto first = std::make_unique<UrlEvents>(QStringLiteral("test.sock"));
    ASSERT_TRUE(first->claimOrForward({}));
    first->setLinkHandler([&](const QString& url, const QString& folder) {
        received << url;
        folders << folder;
        if (url == QLatin1String("app://quit"))
            first->stopTaking();
        return url != QLatin1String("app://refused");
    });
    first->deliver();
    EXPECT_TRUE(forwardFromElsewhere({QStringLiteral("app://one")}));
    EXPECT_EQ(folders, QStringList{QDir::currentPath()});
    EXPECT_FALSE(forwardFromElsewhere({QStringLiteral("app://two"), QStringLiteral("app://refused"), QStringLiteral("app://three")}));
    EXPECT_EQ(received, (QStringList{"app://one", "app://two", "app://refused"}));
    EXPECT_TRUE(forwardFromElsewhere({QStringLiteral("app://quit")}));
    EXPECT_FALSE(QFileInfo::exists(first->socketPath()));

    // While it goes (it still holds the lock) a launch is answered by
    // nobody; once it has gone, by nobody either: the launch would start
    // the next instance itself.
    EXPECT_FALSE(forwardFromElsewhere({QStringLiteral("app://later")}));
    first.reset();
    EXPECT_FALSE(forwardFromElsewhere({QStringLiteral("app://later")}));
    EXPECT_EQ(received.last(), QStringLiteral("app://quit"));
}

// Arguments reach the handler as UTF-8 text with no byte lost or replaced.
TEST(SingleInstance, BytesThatAreNotUtf8ArePercentEncoded)
{
    const std::pair<std::string, std::string> cases[] = {
        {"https://u.test/caf\xe9", "https://u.test/caf%E9"},
        {"https://u.test/caf\xc3\xa9", "https://u.test/caf\xc3\xa9"},
        {"\xf0\x9f\x98\x80 \xf0\x9f\x98", "\xf0\x9f\x98\x80 %F0%9F%98"}, // a cut-off sequence
        {"\xc0\xaf", "%C0%AF"},                                         // overlong '/'
        {"\xed\xa0\x80", "%ED%A0%80"},                                 // a surrogate
        {"\xf4\x90\x80\x80", "%F4%90%80%80"},                         // beyond U+10FFFF
        {"100%", "100%"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(single_instance::encodeInvalidUtf8(bytes), text) << bytes;
}

} // namespace
} // namespace ltf::test
