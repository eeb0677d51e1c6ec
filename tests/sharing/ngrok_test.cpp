/*
 * Drives the NGROK tunnel manager against FakeNgrokAgent, a local fake of the agent's HTTP API,
 * and FakeShareService, a fake of the public share service. A ScriptedAlertPresenter answers any
 * sheets, and LogCapture collects log lines. Most tests start or stop tunnels and then wait until
 * NGROK's group count drops to zero, meaning every outstanding request was answered. Only then do
 * they flush the store so that background saves are merged before website fields are read. The
 * last three tests check rules on their own: the share service's timestamp and salt, and which
 * HTTP answers JsonAnswer::read counts as success.
 */
#include "platform/alerts.h"
#include "platform/defaults.h"
#include "platform/environment.h"
#include "platform/host_info.h"
#include "sharing/keys.h"
#include "sharing/ngrok.h"
#include "sharing/ngrok_agent_record.h"
#include "sharing/share_service.h"
#include "store/string_extras.h"
#include "support/fake_ngrok_agent.h"
#include "support/fake_share_service.h"
#include "support/log_capture.h"
#include "support/spin.h"
#include "support/store_fixture.h"

#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <clocale>

using namespace ltf;
using ltf::test::FakeNgrokAgent;
using ltf::test::FakeShareService;
using ltf::test::spinUntil;

// StoreTest supplies the store, the temporary home and the helpers used here, such as makeFolder,
// writeFile, createWebsite and main.
class NgrokTest : public ltf::test::StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // A fatal ASSERT in SetUp keeps the test body from running, so no test runs against a fake
        // that could not start.
        agent = std::make_unique<FakeNgrokAgent>(makeFolder(QStringLiteral("agent")));
        ASSERT_TRUE(agent->isValid()) << "LTF_SOURCE_DIR must name the source tree";
        share = std::make_unique<FakeShareService>(); // after the settings were reset
        ASSERT_TRUE(share->isValid());
        // The unit file does not exist until a test writes it; the create test shows that its
        // presence changes the tunnel's addr from 8080 to 80.
        Environment::shared().portForwardingUnitPath = home() + QStringLiteral("/ports.service");
        alerts = std::make_shared<ScriptedAlertPresenter>();
        Alerts::setPresenter(alerts);
        // A fixed host name makes the publish body's hostname predictable; one test swaps in an
        // empty name to show that publishing is skipped.
        HostInfo::setNameProvider([] { return QStringLiteral("Studio Mac"); });
        // An identifier and public sharing are both set, so publishShare sends by default; tests
        // that need otherwise change these defaults themselves.
        Defaults::standard().setString(QString::fromLatin1(kShareUUID), uuid);
        Defaults::standard().setBool(QString::fromLatin1(kSharePublic), true);
    }
    void TearDown() override
    {
        // The presenter, the name provider and the fake agent are only released after the group
        // drained, so answers still in flight find them in place.
        NGROK::sharedInstance().terminateAgent();
        // Everything still out is answered before the store goes.
        spinUntil([] { return NGROK::sharedInstance().group().count() == 0; });
        Alerts::setPresenter(nullptr);
        HostInfo::setNameProvider(nullptr);
        agent.reset();
        StoreTest::TearDown();
    }

    // Only a null url leaves ngrokURL unset; an empty but non-null string would still be stored.
    WebsitePtr site(const QString& name, const QString& url = QString())
    {
        return createWebsite([&](Website& w) {
            w.setDomainName(name);
            if (!url.isNull())
                w.setNgrokURL(url);
        });
    }
    // Waits until every request of the tunnels has been answered and its saves merged.
    void settle()
    {
        // An ASSERT inside a void helper only returns from the helper, so the calling test goes on
        // even after a timeout.
        ASSERT_TRUE(spinUntil([] { return NGROK::sharedInstance().group().count() == 0; }));
        store->flush();
    }
    // Returns whether the completion block ran before spinUntil gave up; the flush makes URLs
    // cleared by background saves visible on the caller's objects.
    bool stopAndWait(const Websites& websites)
    {
        bool done = false;
        NGROK::sharedInstance().stopTunnels(websites, [&] { done = true; });
        const bool completed = spinUntil([&] { return done; });
        store->flush();
        return completed;
    }
    QStringList deleteTargets() const
    {
        QStringList targets;
        for (const auto& r : agent->requests(QStringLiteral("DELETE")))
            targets << r.target;
        targets.sort(); // sent side by side
        return targets;
    }

    const QString uuid = QStringLiteral("5B0E4C1A-2D3F-4A5B-8C6D-7E8F90A1B2C3");
    std::unique_ptr<FakeNgrokAgent> agent;
    std::unique_ptr<FakeShareService> share;
    std::shared_ptr<ScriptedAlertPresenter> alerts;
    ltf::test::LogCapture log;
};

TEST_F(NgrokTest, CreateSendsItsBodyInOrderStoresTheURLAndPublishesTheShare)
{
    // The first pass runs without the port-forwarding unit and expects addr 8080; the second
    // writes the unit and expects addr 80.
    for (const bool helperValid : {false, true}) {
        if (helperValid)
            writeFile(QStringLiteral("ports.service"), "[Service]\nExecStart=/bin/bash\n");
        const QString name = helperValid ? QStringLiteral("bound") : QStringLiteral("mysite");
        WebsitePtr website = site(name);
        NGROK::sharedInstance().startTunnel(website);
        settle();

        const auto creates = agent->requests(QStringLiteral("POST"));
        ASSERT_FALSE(creates.isEmpty());
        // The body is compared byte for byte, so the key order name, proto, addr, host_header,
        // bind_tls is part of what is checked.
        EXPECT_EQ(creates.last().body, QStringLiteral(R"({"name":"%1","proto":"http","addr":"%2","host_header":"%1.lanternfold.localhost","bind_tls":"both"})")
                                           .arg(name, helperValid ? QStringLiteral("80") : QStringLiteral("8080"))
                                           .toUtf8());
        EXPECT_EQ(creates.last().contentType, "application/json");
        // The stored URL is the one the fake agent answers for this name.
        EXPECT_EQ(website->ngrokURL(), QStringLiteral("https://%1.tunnel.example").arg(name));

        const auto publishes = share->requests(QStringLiteral("/publishPublicShare.php"));
        ASSERT_FALSE(publishes.isEmpty());
        const QJsonObject body = publishes.last().json();
        // Seven keys: the five checked below plus ts and salt.
        EXPECT_EQ(body.keys().size(), 7);
        EXPECT_EQ(body.value(QStringLiteral("UUID")).toString(), uuid);
        EXPECT_EQ(body.value(QStringLiteral("url")).toString(), website->ngrokURL());
        EXPECT_EQ(body.value(QStringLiteral("is_alive")).toInt(-1), 1);
        EXPECT_EQ(body.value(QStringLiteral("domain")).toString(), name);
        EXPECT_EQ(body.value(QStringLiteral("hostname")).toString(), QStringLiteral("Studio Mac"));
        // The service recomputes the proof value from what it received.
        const QString ts = body.value(QStringLiteral("ts")).toString();
        // The salt is the MD5 hex string of the identifier, then ts, then the share-request
        // constant, in that order.
        EXPECT_EQ(body.value(QStringLiteral("salt")).toString(), MD5String(uuid + ts + Environment::shared().shareRequestConstant));
        EXPECT_TRUE(alerts->alerts().isEmpty());
        // The active website is the next test's holder: close it.
        ASSERT_TRUE(stopAndWait({website}));
    }
    // The share-request constant never reaches the log.
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains(Environment::shared().shareRequestConstant)) << line.toStdString();
}

TEST_F(NgrokTest, OnlyAnAbsoluteWebAddressIsStoredAsThePublicURL)
{
    WebsitePtr website = site(QStringLiteral("mysite"));
    // Each answer lacks an http or https scheme or a host: empty, bare host, script, ftp and file.
    // None may be stored, so nothing is published either.
    for (const char* answer : {"", "mysite.tunnel.example", "javascript:alert(1)", "ftp://mysite.tunnel.example", "file:///etc/passwd"}) {
        agent->answerCreatesWith(QString::fromLatin1(answer));
        NGROK::sharedInstance().reallyStartTunnel(website);
        settle();
        EXPECT_TRUE(website->ngrokURL().isNull()) << answer;
    }
    EXPECT_TRUE(share->requests().isEmpty());
    EXPECT_TRUE(alerts->alerts().isEmpty());
}

TEST_F(NgrokTest, TheOneTunnelSheetNamesTheHolderAndClosesItBeforeCreating)
{
    // The holder has a stored URL and two listed tunnels, a plain one and one with an " (http)"
    // suffix.
    WebsitePtr holder = site(QStringLiteral("holder"), QStringLiteral("https://holder.tunnel.example"));
    agent->addTunnel(QStringLiteral("holder"), QStringLiteral("/api/tunnels/holder"));
    agent->addTunnel(QStringLiteral("holder (http)"), QStringLiteral("/api/tunnels/holder+(http)"));
    WebsitePtr next = site(QStringLiteral("next"));

    // "Leave Existing Connection Running": nothing is sent.
    alerts->answer(1);
    NGROK::sharedInstance().startTunnel(next);
    ASSERT_TRUE(spinUntil([&] { return alerts->alerts().size() == 1; }));
    // This extra wait shows that nothing is sent after the sheet is dismissed with that answer.
    ltf::test::spinFor(100);
    EXPECT_TRUE(agent->requests().isEmpty());

    // "Close Existing and Begin New Connection".
    alerts->answer(0);
    NGROK::sharedInstance().startTunnel(next);
    ASSERT_TRUE(spinUntil([&] { return !next->ngrokURL().isNull(); }));
    settle();

    const AlertRecord sheet = alerts->alerts().last();
    EXPECT_EQ(sheet.messageText, QStringLiteral("A web tunnel has already been established"));
    EXPECT_TRUE(sheet.informativeText.contains(QStringLiteral("existing connection (holder)")));
    EXPECT_EQ(sheet.buttons, (QStringList{QStringLiteral("Close Existing and Begin New Connection"),
                                          QStringLiteral("Leave Existing Connection Running")}));
    QStringList methods;
    for (const auto& r : agent->requests())
        methods << r.method;
    // One GET lists the tunnels, one DELETE goes out for each of the holder's two tunnels, and
    // only then does the POST for the new website go out.
    EXPECT_EQ(methods, (QStringList{QStringLiteral("GET"), QStringLiteral("DELETE"), QStringLiteral("DELETE"), QStringLiteral("POST")}));
    EXPECT_TRUE(holder->ngrokURL().isNull());
    EXPECT_EQ(share->requests(QStringLiteral("/unpublishPublicShare.php")).size(), 1); // once for its two tunnels
}

TEST_F(NgrokTest, AFailedCreateShowsItsSheetAndLeavesTheWebsiteAlone)
{
    // The fake agent fails every create; the test then expects exactly one sheet with a single OK
    // button, no stored URL, no share request and a 502 in the log.
    agent->failCreates(true);
    WebsitePtr website = site(QStringLiteral("mysite"));
    NGROK::sharedInstance().startTunnel(website);
    settle();
    ASSERT_EQ(alerts->alerts().size(), 1);
    EXPECT_EQ(alerts->alerts().first().messageText, QStringLiteral("Unable to establish connection"));
    EXPECT_EQ(alerts->alerts().first().informativeText,
              QStringLiteral("Lanternfold was unable to establish a tunnel to the ngrok service. Please try again."));
    EXPECT_EQ(alerts->alerts().first().buttonTitles(), QStringList{QStringLiteral("OK")});
    EXPECT_TRUE(website->ngrokURL().isNull());
    EXPECT_TRUE(share->requests().isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("502")));
}

TEST_F(NgrokTest, ClosingMatchesTunnelNamesAndSendsPlusAsPercentTwenty)
{
    WebsitePtr website = site(QStringLiteral("site"), QStringLiteral("https://site.tunnel.example"));
    WebsitePtr other = site(QStringLiteral("site2"), QStringLiteral("https://site2.tunnel.example"));
    struct Listed {
        const char* name;
        const char* uri;
        bool closed;
    };
    // Names are matched after trimming, and a " (http)" or " (https)" suffix still counts as the
    // website. "site2" is another website, and the last two entries have a uri that is not a plain
    // path on the agent.
    const Listed listed[] = {
        {"site", "/api/tunnels/site", true},
        {"site (http)", "/api/tunnels/site+(http)", true},
        {"  site (https)\t", "/api/tunnels/site+(https)", true},
        {"site2", "/api/tunnels/site2", false},
        // A uri that would take the request away from the agent.
        {"site", "//203.0.113.9/api/tunnels/site", false},
        {"site", "http://203.0.113.9/api/tunnels/site", false},
    };
    for (const Listed& tunnel : listed)
        agent->addTunnel(QString::fromLatin1(tunnel.name), QString::fromLatin1(tunnel.uri));

    ASSERT_TRUE(stopAndWait({website}));
    // A '+' in the listed uri goes out as %20; the three targets are sorted because they are sent
    // side by side.
    EXPECT_EQ(deleteTargets(), (QStringList{QStringLiteral("/api/tunnels/site"), QStringLiteral("/api/tunnels/site%20(http)"),
                                            QStringLiteral("/api/tunnels/site%20(https)")}));
    EXPECT_EQ(agent->tunnels().size(), 3); // site2 and the two unusable ones
    EXPECT_TRUE(website->ngrokURL().isNull());
    EXPECT_EQ(other->ngrokURL(), QStringLiteral("https://site2.tunnel.example"));
    for (const auto& r : agent->requests())
        EXPECT_EQ(r.contentType, "application/json") << r.method.toStdString(); // GET and DELETE too
    const auto withdrawals = share->requests(QStringLiteral("/unpublishPublicShare.php"));
    ASSERT_EQ(withdrawals.size(), 1); // once for its three tunnels
    const QJsonObject body = withdrawals.first().json();
    // The withdrawal carries five keys, the website's former URL and is_alive 0, the opposite of
    // the publish body.
    EXPECT_EQ(body.keys().size(), 5);
    EXPECT_EQ(body.value(QStringLiteral("url")).toString(), QStringLiteral("https://site.tunnel.example"));
    EXPECT_EQ(body.value(QStringLiteral("is_alive")).toInt(-1), 0);
}

TEST_F(NgrokTest, AnAbsentListMeansEveryWebsiteWithATunnel)
{
    // The same run is done once through the Websites overload and once through the guid overload,
    // each with an empty list. URLs cleared in the first pass leave only the second pass's
    // websites with a tunnel.
    for (const bool byGuid : {false, true}) {
        WebsitePtr a = site(QStringLiteral("alpha"), QStringLiteral("https://alpha.tunnel.example"));
        WebsitePtr b = site(QStringLiteral("beta"), QStringLiteral("https://beta.tunnel.example"));
        agent->addTunnel(QStringLiteral("alpha"), QStringLiteral("/api/tunnels/alpha"));
        agent->addTunnel(QStringLiteral("beta"), QStringLiteral("/api/tunnels/beta"));
        bool done = false;
        if (byGuid)
            NGROK::sharedInstance().stopTunnels(QStringList{}, [&] { done = true; });
        else
            NGROK::sharedInstance().stopTunnels(Websites{}, [&] { done = true; });
        ASSERT_TRUE(spinUntil([&] { return done; }));
        store->flush();
        EXPECT_TRUE(agent->tunnels().isEmpty());
        EXPECT_TRUE(a->ngrokURL().isNull());
        EXPECT_TRUE(b->ngrokURL().isNull());
    }
}

TEST_F(NgrokTest, OfTwoWebsitesWithOneNameOnlyTheLaterIsCleared)
{
    // Both websites are named "dup" and the agent lists one tunnel of that name; only the later
    // website's URL is expected to be cleared.
    WebsitePtr first = site(QStringLiteral("dup"), QStringLiteral("https://first.tunnel.example"));
    WebsitePtr later = site(QStringLiteral("dup"), QStringLiteral("https://later.tunnel.example"));
    agent->addTunnel(QStringLiteral("dup"), QStringLiteral("/api/tunnels/dup"));
    ASSERT_TRUE(stopAndWait({first, later}));
    EXPECT_EQ(first->ngrokURL(), QStringLiteral("https://first.tunnel.example"));
    EXPECT_TRUE(later->ngrokURL().isNull());
}

TEST_F(NgrokTest, InsideABackgroundSaveTheValuesAreTakenAndTheStoreCanCloseAtOnce)
{
    WebsitePtr a = site(QStringLiteral("alpha"), QStringLiteral("https://alpha.tunnel.example"));
    agent->addTunnel(QStringLiteral("alpha"), QStringLiteral("/api/tunnels/alpha"));
    const QString guid = a->guid();
    bool done = false;
    // As deleting websites does: the call comes from the store's queue with
    // that save's records, and the record goes with the save.
    store->saveWithBlock([&](RecordContext& context) {
        WebsitePtr record = Website::findFirstByAttribute(context, QStringLiteral("guid"), guid);
        NGROK::sharedInstance().stopTunnels(Websites{record}, [&] { done = true; });
        // The request is already counted in the group before the save block returns, so the
        // deleted record's name and URL were read inside the save.
        EXPECT_GT(NGROK::sharedInstance().group().count(), 0);
        context.deleteRecord(record);
    });
    store->flush(); // closing the store waits like this, on the main thread
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_EQ(deleteTargets(), QStringList{QStringLiteral("/api/tunnels/alpha")});
    EXPECT_EQ(share->requests(QStringLiteral("/unpublishPublicShare.php")).size(), 1);
}

TEST_F(NgrokTest, AFailedListingCompletesAndKeepsEveryURLWhileAnAgentAnswers)
{
    WebsitePtr a = site(QStringLiteral("alpha"), QStringLiteral("https://alpha.tunnel.example"));
    agent->addTunnel(QStringLiteral("alpha"), QStringLiteral("/api/tunnels/alpha"));
    // The listing fails with status 500. An empty list means every website, yet the URL is kept,
    // nothing is deleted or withdrawn, and the failure is logged exactly once.
    agent->failListing(500);
    ASSERT_TRUE(stopAndWait({}));
    EXPECT_EQ(a->ngrokURL(), QStringLiteral("https://alpha.tunnel.example"));
    EXPECT_TRUE(deleteTargets().isEmpty());
    EXPECT_TRUE(share->requests().isEmpty());
    EXPECT_EQ(log.lines().filter(QStringLiteral("The ngrok agent's tunnels could not be listed: ")).size(), 1);
}

// With no agent running and nothing answering at its address, no tunnel
// backs a stored public URL: Disconnect clears and withdraws it, once.
TEST_F(NgrokTest, WithoutAnyAgentDisconnectClearsTheURLAndWithdrawsItOnce)
{
    // Nothing is expected to listen on port 1 of the loopback address, so every agent request
    // fails to connect.
    Environment::shared().ngrokApiURL = QStringLiteral("http://127.0.0.1:1");
    WebsitePtr a = site(QStringLiteral("alpha"), QStringLiteral("https://alpha.tunnel.example"));
    WebsitePtr b = site(QStringLiteral("beta"), QStringLiteral("https://beta.tunnel.example"));
    ASSERT_TRUE(stopAndWait({a}));
    settle();
    EXPECT_TRUE(a->ngrokURL().isNull());
    EXPECT_EQ(b->ngrokURL(), QStringLiteral("https://beta.tunnel.example"));
    ASSERT_EQ(share->requests(QStringLiteral("/unpublishPublicShare.php")).size(), 1);

    // At quit, with no agent of ours, nobody was expected to answer: the
    // rest is cleared without a word in the log.
    const qsizetype before = log.lines().size();
    bool quitDone = false;
    NGROK::sharedInstance().stopForQuit([&] { quitDone = true; });
    ASSERT_TRUE(spinUntil([&] { return quitDone; }));
    store->flush();
    EXPECT_TRUE(b->ngrokURL().isNull());
    EXPECT_EQ(share->requests(QStringLiteral("/unpublishPublicShare.php")).size(), 2);
    EXPECT_EQ(log.lines().size(), before) << log.lines().join(QLatin1Char('\n')).toStdString();
}

// Whether the agent is missing, cannot be started or is started: a URL of
// an earlier run is cleared and withdrawn at start, and never again.
TEST_F(NgrokTest, AtStartAStoredURLThatNoAgentBacksIsClearedAndWithdrawnOnce)
{
    // The script names an interpreter that does not exist, and the file is readable and executable
    // by its owner only, so launching it fails.
    const QString unstartable = writeFile(QStringLiteral("bin/ngrok"), "#!/nonexistent/interpreter\n");
    QFile::setPermissions(unstartable, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    struct Case {
        const char* name;
        QString path;
    };
    const Case cases[] = {
        {"missing", home() + QStringLiteral("/bin/none")},
        {"cannot start", unstartable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The space is removed, so the second case's website is named "cannotstart".
        WebsitePtr website = site(QString::fromLatin1(c.name).remove(QLatin1Char(' ')), QStringLiteral("https://old.tunnel.example"));
        Environment::shared().ngrokPath = c.path;
        Environment::shared().ngrokApiURL = QStringLiteral("http://127.0.0.1:1");
        const qsizetype withdrawnBefore = share->requests(QStringLiteral("/unpublishPublicShare.php")).size();
        for (int run = 0; run < 2; ++run) { // two starts of the program
            // A fresh NGROK per run stands for a new start of the program; on the second run the
            // URL is already null, so nothing more is withdrawn.
            NGROK ngrok;
            ngrok.start();
            ASSERT_TRUE(spinUntil([&] { return website->ngrokURL().isNull() && ngrok.group().count() == 0; }));
            store->flush();
        }
        EXPECT_EQ(share->requests(QStringLiteral("/unpublishPublicShare.php")).size(), withdrawnBefore + 1);
    }
}

TEST_F(NgrokTest, ASuccessfulListingWithoutTheNameClearsADeadURL)
{
    // Stored before a restart; the new agent has no such tunnel.
    WebsitePtr a = site(QStringLiteral("alpha"), QStringLiteral("https://alpha.tunnel.example"));
    // The fake agent lists no tunnels here. A listing that succeeds without the name clears the
    // URL and withdraws it without sending any DELETE.
    ASSERT_TRUE(stopAndWait({a}));
    EXPECT_TRUE(a->ngrokURL().isNull());
    EXPECT_TRUE(deleteTargets().isEmpty());
    ASSERT_EQ(share->requests(QStringLiteral("/unpublishPublicShare.php")).size(), 1);
}

TEST_F(NgrokTest, AtStartTheURLsOfTunnelsTheAgentDoesNotListAreClearedAndWithdrawnOnce)
{
    WebsitePtr alive = site(QStringLiteral("alive"), QStringLiteral("https://alive.tunnel.example"));
    WebsitePtr dead = site(QStringLiteral("dead"), QStringLiteral("https://dead.tunnel.example"));
    // Only "alive" has listed tunnels; start clears and withdraws the dead URL and deletes
    // nothing.
    agent->addTunnel(QStringLiteral("alive (http)"), QStringLiteral("/api/tunnels/alive+(http)"));
    agent->addTunnel(QStringLiteral("alive"), QStringLiteral("/api/tunnels/alive"));
    NGROK::sharedInstance().start();
    ASSERT_TRUE(spinUntil([&] { return dead->ngrokURL().isNull(); }));
    settle();
    EXPECT_EQ(alive->ngrokURL(), QStringLiteral("https://alive.tunnel.example"));
    EXPECT_TRUE(agent->requests(QStringLiteral("DELETE")).isEmpty());
    const auto withdrawn = share->requests(QStringLiteral("/unpublishPublicShare.php"));
    ASSERT_EQ(withdrawn.size(), 1);
    EXPECT_EQ(withdrawn.front().json().value(QStringLiteral("url")).toString(), QStringLiteral("https://dead.tunnel.example"));
}

// An agent that outlived its program (found by the record the program kept)
// is ended at the next start; a process that merely got the same id is not.
TEST_F(NgrokTest, AnAgentLeftByAnEarlierRunIsEndedAtStart)
{
    // A real process of the agent binary runs with the same arguments the program uses, and the
    // fake reports its pid once it is up.
    QProcess leftover;
    leftover.start(Environment::shared().ngrokPath, {QStringLiteral("start"), QStringLiteral("--none")});
    ASSERT_TRUE(leftover.waitForStarted());
    const qint64 pid = leftover.processId();
    ASSERT_TRUE(spinUntil([&] { return agent->agentPid() == pid; }));
    // The record starts with the pid and a space; the second field is compared below as a start
    // time.
    NgrokAgentRecord::remember(pid);
    const QByteArray record = ltf::test::readFile(NgrokAgentRecord::path());
    ASSERT_TRUE(record.startsWith(QByteArray::number(pid) + ' ')) << record.toStdString();

    // The same id with another start time: somebody else's process now.
    QFile forged(NgrokAgentRecord::path());
    ASSERT_TRUE(forged.open(QIODevice::WriteOnly));
    QList<QByteArray> fields = record.trimmed().split(' ');
    // Raising the second field by one makes the record describe another process with the same id,
    // so endLeftover ends nothing and the process keeps running.
    fields[1] = QByteArray::number(fields[1].toLongLong() + 1);
    forged.write(fields.join(' ') + '\n');
    forged.close();
    EXPECT_EQ(NgrokAgentRecord::endLeftover(100), 0);
    EXPECT_EQ(leftover.state(), QProcess::Running);

    // The genuine record is written again, so start must now end the leftover process and log that
    // it did.
    NgrokAgentRecord::remember(pid);
    NGROK::sharedInstance().start();
    EXPECT_TRUE(leftover.waitForFinished(ltf::test::hangGuard()));
    EXPECT_TRUE(agent->terminated());
    EXPECT_TRUE(log.contains(QStringLiteral("The ngrok agent of an earlier run (process %1) was still running").arg(pid)));
    // The agent of this run is the one written down now.
    ASSERT_TRUE(spinUntil([&] { return agent->agentPid() != pid; }));
    EXPECT_TRUE(ltf::test::readFile(NgrokAgentRecord::path()).startsWith(QByteArray::number(agent->agentPid()) + ' '));
    // Ending the agent of this run also removes the record file.
    NGROK::sharedInstance().terminateAgent();
    ASSERT_TRUE(spinUntil([] { return !QFile::exists(NgrokAgentRecord::path()); }));
}

TEST_F(NgrokTest, TheAgentRunsWithStartNoneAndItsOwnEndClearsTheTunnels)
{
    // This environment variable is read by the fake agent; with it set, the agent is expected to
    // end on its own after start.
    qputenv("FAKE_NGROK_EXIT", "3");
    WebsitePtr a = site(QStringLiteral("alpha"), QStringLiteral("https://alpha.tunnel.example"));
    agent->addTunnel(QStringLiteral("alpha"), QStringLiteral("/api/tunnels/alpha")); // alive at start
    NGROK::sharedInstance().start();
    ASSERT_TRUE(spinUntil([&] { return a->ngrokURL().isNull(); }));
    // The first line of the fake agent's log records the arguments it was started with.
    EXPECT_EQ(agent->agentLog().value(0), QStringLiteral("args start --none"));
    settle();
    EXPECT_EQ(share->requests(QStringLiteral("/unpublishPublicShare.php")).size(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("The ngrok agent ended")));
}

TEST_F(NgrokTest, QuitClosesTheTunnelWithdrawsItAndEndsTheAgentAfterTheLastAnswer)
{
    // The agent's first log line shows that it was started before any tunnel is requested.
    NGROK::sharedInstance().start();
    ASSERT_TRUE(spinUntil([&] { return !agent->agentLog().isEmpty(); }));
    WebsitePtr website = site(QStringLiteral("mysite"));
    NGROK::sharedInstance().startTunnel(website);
    settle();
    ASSERT_FALSE(website->ngrokURL().isNull());
    const QString guid = website->guid();

    bool quit = false;
    NGROK::sharedInstance().stopForQuit([&] { quit = true; });
    ASSERT_TRUE(spinUntil([&] { return quit; }));
    ASSERT_TRUE(spinUntil([&] { return agent->terminated(); }));
    // Two DELETEs go out, one for each of the two tunnels the website's create left at the agent.
    EXPECT_EQ(deleteTargets().size(), 2);
    EXPECT_TRUE(agent->tunnels().isEmpty());
    EXPECT_EQ(share->requests(QStringLiteral("/unpublishPublicShare.php")).size(), 1); // once for its two tunnels
    // No agent request may arrive after the agent was told to end.
    for (const auto& r : agent->requests())
        EXPECT_FALSE(r.afterTerm) << r.method.toStdString();

    // The quit goes on: the store is saved and closed, then opened again.
    WebsiteStore::close();
    store = WebsiteStore::open();
    ASSERT_NE(store, nullptr);
    WebsitePtr reopened = Website::findFirstByAttribute(main(), QStringLiteral("guid"), guid);
    ASSERT_NE(reopened, nullptr);
    // The URL cleared during the quit must survive closing and reopening the store, not just sit
    // on the in-memory object.
    EXPECT_TRUE(reopened->ngrokURL().isNull());
}

TEST_F(NgrokTest, QuitWhileCreatesAreHeldLeavesNoTunnelAndWithdrawsEveryShare)
{
    NGROK::sharedInstance().start();
    // Held creates stay unanswered until released, so all three are in flight when the quit
    // begins.
    agent->holdCreates(true);
    for (const char* name : {"one", "two", "three"})
        NGROK::sharedInstance().reallyStartTunnel(site(QString::fromLatin1(name)));
    ASSERT_TRUE(spinUntil([&] { return agent->heldCreates() == 3; }));

    bool quit = false;
    NGROK::sharedInstance().stopForQuit([&] { quit = true; });
    // Once quit began no create is sent.
    NGROK::sharedInstance().reallyStartTunnel(site(QStringLiteral("four")));
    ltf::test::spinFor(100);
    agent->holdCreates(false);
    ASSERT_TRUE(spinUntil([&] { return quit; }));
    store->flush();

    // Only the three creates sent before the quit reached the agent.
    EXPECT_EQ(agent->requests(QStringLiteral("POST")).size(), 3);
    EXPECT_TRUE(agent->tunnels().isEmpty());
    for (const WebsitePtr& website : Website::findAll(main()))
        EXPECT_TRUE(website->ngrokURL().isNull()) << website->domainName().toStdString();
    QStringList published, withdrawn;
    for (const auto& r : share->requests(QStringLiteral("/publishPublicShare.php")))
        published << r.json().value(QStringLiteral("url")).toString();
    for (const auto& r : share->requests(QStringLiteral("/unpublishPublicShare.php")))
        withdrawn << r.json().value(QStringLiteral("url")).toString();
    published.sort();
    withdrawn.sort(); // once per website, for its two tunnels
    EXPECT_EQ(published.size(), 3);
    // Every URL published when a held create was answered is withdrawn exactly once.
    EXPECT_EQ(published, withdrawn);
    ASSERT_TRUE(spinUntil([&] { return agent->terminated(); }));
}

TEST_F(NgrokTest, QuitGoesOnAfterItsTimeOutWhenTheAgentHangs)
{
    // With a 300 ms limit and a create held unanswered, the quit must give up waiting, log that it
    // went on, and still end the agent.
    Environment::shared().ngrokQuitTimeoutMs = 300;
    NGROK::sharedInstance().start();
    agent->holdCreates(true);
    NGROK::sharedInstance().reallyStartTunnel(site(QStringLiteral("stuck")));
    ASSERT_TRUE(spinUntil([&] { return agent->heldCreates() == 1; }));
    bool quit = false;
    NGROK::sharedInstance().stopForQuit([&] { quit = true; });
    ASSERT_TRUE(spinUntil([&] { return quit; }));
    EXPECT_TRUE(log.contains(QStringLiteral("The quit went on without waiting longer")));
    ASSERT_TRUE(spinUntil([&] { return agent->terminated(); }));
    // The hold is released so that the fake can answer the held create before TearDown waits on
    // the group.
    agent->holdCreates(false);
}

// ---- Share service requests

TEST_F(NgrokTest, WithoutPublicSharingOrIdentifierNothingIsSentAndTheGroupStaysEmpty)
{
    WebsitePtr website = site(QStringLiteral("mysite"), QStringLiteral("https://mysite.tunnel.example"));
    // The first pass keeps the identifier but turns public sharing off; the second turns sharing
    // on but removes the identifier. A group count of zero means no request was even queued.
    for (const bool withIdentifier : {true, false}) {
        Defaults::standard().setBool(QString::fromLatin1(kSharePublic), !withIdentifier);
        if (!withIdentifier)
            Defaults::standard().removeObject(QString::fromLatin1(kShareUUID));
        NGROK::sharedInstance().publishShare(*website);
        NGROK::sharedInstance().unpublishShare(website->ngrokURL());
        EXPECT_EQ(NGROK::sharedInstance().group().count(), 0);
    }
    // Nor without the computer's name.
    Defaults::standard().setBool(QString::fromLatin1(kSharePublic), true);
    Defaults::standard().setString(QString::fromLatin1(kShareUUID), uuid);
    // An empty host name blocks publishing as well; the 100 ms wait catches any send that comes
    // later.
    HostInfo::setNameProvider([] { return QString(); });
    NGROK::sharedInstance().publishShare(*website);
    EXPECT_EQ(NGROK::sharedInstance().group().count(), 0);
    ltf::test::spinFor(100);
    EXPECT_TRUE(share->requests().isEmpty());
}

TEST_F(NgrokTest, AWithdrawWithoutURLLogsAndSendsNothing)
{
    // A null URL is only logged, with the text "ngrok is nil".
    NGROK::sharedInstance().unpublishShare(QString());
    EXPECT_TRUE(log.contains(QStringLiteral("ngrok is nil")));
    EXPECT_EQ(NGROK::sharedInstance().group().count(), 0);
}

TEST_F(NgrokTest, RetireIgnoresPublicSharingAndEveryBadAnswerIsALoggedFailure)
{
    Defaults::standard().setBool(QString::fromLatin1(kSharePublic), false);
    // Retiring an identifier is sent even with public sharing off. Its body holds exactly oldUUID,
    // salt and ts, and the salt follows the same formula with the old identifier.
    ShareService::sharedInstance().unpublishUUID(QStringLiteral("OLD-ID"));
    ASSERT_TRUE(spinUntil([&] { return share->requests().size() == 1; }));
    const QJsonObject body = share->requests().first().json();
    EXPECT_EQ(body.keys(), (QStringList{QStringLiteral("oldUUID"), QStringLiteral("salt"), QStringLiteral("ts")}));
    EXPECT_EQ(body.value(QStringLiteral("salt")).toString(),
              MD5String(QStringLiteral("OLD-ID") + body.value(QStringLiteral("ts")).toString() + Environment::shared().shareRequestConstant));

    Defaults::standard().setBool(QString::fromLatin1(kSharePublic), true);
    WebsitePtr website = site(QStringLiteral("mysite"), QStringLiteral("https://mysite.tunnel.example"));
    struct Case {
        const char* name;
        FakeShareService::Answer answer;
        bool closed;
    };
    // The three failures are a 500 status, an HTML body with status 200, and a refused connection
    // made by pointing the service at port 1. In each case the three calls are expected to log
    // failures.
    for (const Case& c : {Case{"500", FakeShareService::Answer::ServerError, false}, Case{"HTML 200", FakeShareService::Answer::Html, false},
                          Case{"refused", FakeShareService::Answer::Json, true}}) {
        ltf::test::LogCapture lines;
        share->answer(c.answer);
        if (c.closed)
            Environment::shared().shareServiceBaseURL = QStringLiteral("http://127.0.0.1:1");
        NGROK::sharedInstance().publishShare(*website);
        NGROK::sharedInstance().unpublishShare(website->ngrokURL());
        ShareService::sharedInstance().unpublishUUID(uuid);
        settle();
        // The wait is for three new lines in this pass's capture, one for each of the three calls
        // above.
        ASSERT_TRUE(spinUntil([&] { return lines.lines().size() >= 3; })) << c.name;
        EXPECT_TRUE(lines.contains(QStringLiteral("could not be withdrawn"))) << c.name;
    }
}

TEST(ShareServiceRules, TimeStampsAndProofValues)
{
    // A locale that writes decimal commas, as far as this machine has one.
    const QLocale previous;
    // Both Qt's default locale and the C numeric locale are switched, and both are restored before
    // the result is checked. The timestamp must still be at least ten digits, a dot and six
    // digits.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const std::string cLocale = setlocale(LC_NUMERIC, nullptr);
    setlocale(LC_NUMERIC, "de_DE.UTF-8");
    const QString ts = ShareService::timestamp();
    setlocale(LC_NUMERIC, cLocale.c_str());
    QLocale::setDefault(previous);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{10,}\\.\\d{6}$")).match(ts).hasMatch()) << ts.toStdString();
    // A second later the proof value for the same identifier differs.
    const QString later = QString::asprintf("%f", ts.toDouble() + 1.0);
    EXPECT_NE(ShareService::salt(QStringLiteral("ID"), ts), ShareService::salt(QStringLiteral("ID"), later));
    EXPECT_EQ(ShareService::salt(QStringLiteral("ID"), ts).size(), 32);
}

TEST(JsonAnswerRules, WhatCountsAsSuccess)
{
    struct Case {
        int status;
        const char* contentType;
        const char* body;
        bool success;
    };
    // Success needs a 2xx status with a JSON or JavaScript content type and a body that is empty,
    // blank or valid JSON. A 204 without content type also counts. Broken JSON, HTML, 5xx and 3xx
    // answers do not.
    const Case cases[] = {
        {200, "application/json", "{\"a\":1}", true},
        {201, "text/json", "{}", true},
        {200, "text/javascript; charset=utf-8", "{}", true},
        {200, "application/json", "", true},
        {200, "application/json", " ", true},
        {204, "", "", true}, // the agent's DELETE answer
        {200, "application/json", "{broken", false},
        {200, "text/html", "<html></html>", false},
        {200, "text/html", "", false},
        {500, "application/json", "{}", false},
        {302, "application/json", "{}", false},
    };
    for (const Case& c : cases) {
        HttpResponse response;
        response.statusCode = c.status;
        // An empty content type in the table means no Content-Type header is sent at all.
        if (*c.contentType)
            response.headers << qMakePair(QByteArray("Content-Type"), QByteArray(c.contentType));
        response.body = c.body;
        EXPECT_EQ(JsonAnswer::read(response, std::nullopt).success, c.success) << c.status << " " << c.contentType << " " << c.body;
    }
    // A transport error makes the answer a failure even though the response itself is empty.
    HttpError refused;
    refused.message = QStringLiteral("Connection refused");
    EXPECT_FALSE(JsonAnswer::read(HttpResponse{}, refused).success);
}
