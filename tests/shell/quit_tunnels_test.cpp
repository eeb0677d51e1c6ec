// The deferred quit closes the public tunnels and ends the ngrok agent
// before the store is saved and closed.
#include "no_machine_fixture.h"

#include "platform/alerts.h"
#include "platform/defaults.h"
#include "platform/environment.h"
#include "platform/host_info.h"
#include "platform/workspace.h"
#include "sharing/keys.h"
#include "server/fhw_task_helper.h"
#include "sharing/ngrok.h"
#include "shell/app_delegate.h"
#include "store/website.h"
#include "store/website_store.h"
#include "support/fake_ngrok_agent.h"
#include "support/fake_share_service.h"
#include "support/log_capture.h"
#include "support/spin.h"
#include "support/sshd_fixture.h"
#include "support/temp_home.h"

#include <cerrno>
#include <csignal>

using namespace ltf;

// The fixture has a fake tunnel agent in its own folder and a fake share service; the host-name
// provider is fixed for the test and cleared in TearDown.
class QuitTunnelsTest : public ltf::test::NoMachineTest {
protected:
    void SetUp() override
    {
        NoMachineTest::SetUp();
        agent = std::make_unique<ltf::test::FakeNgrokAgent>(makeFolder(QStringLiteral("agent")));
        share = std::make_unique<ltf::test::FakeShareService>();
        HostInfo::setNameProvider([] { return QStringLiteral("Studio Mac"); });
    }
    void TearDown() override
    {
        HostInfo::setNameProvider(nullptr);
        NoMachineTest::TearDown();
        // The agent is reset only after the base teardown has run.
        agent.reset();
    }

    std::unique_ptr<ltf::test::FakeNgrokAgent> agent;
    std::unique_ptr<ltf::test::FakeShareService> share;
};

TEST_F(QuitTunnelsTest, QuitClosesAndWithdrawsTheTunnelThenEndsTheAgentBeforeTheStoreCloses)
{
    // The fake agent is built from LTF_SOURCE_DIR, and without it the test cannot start.
    ASSERT_TRUE(agent->isValid()) << "LTF_SOURCE_DIR must name the source tree";
    // Public sharing is switched on with a share UUID, so the quit has a public share to
    // unpublish, which is checked as exactly one request.
    Defaults::standard().setBool(QString::fromLatin1(kSharePublic), true);
    Defaults::standard().setString(QString::fromLatin1(kShareUUID), QStringLiteral("5B0E4C1A-2D3F-4A5B-8C6D-7E8F90A1B2C3"));
    delegate = std::make_unique<AppDelegate>();
    delegate->applicationWillFinishLaunching();
    delegate->applicationDidFinishLaunching();
    // Launch starts the agent without waiting for it, so the test spins until its log has a first
    // line, which records the start arguments.
    ASSERT_TRUE(ltf::test::spinUntil([&] { return !agent->agentLog().isEmpty(); }));
    EXPECT_EQ(agent->agentLog().first(), QStringLiteral("args start --none"));

    QString guid;
    // The website is saved with a tunnel URL that the quit must clear; its guid is kept to find
    // the website again in the reopened store.
    WebsiteStore::shared()->saveWithBlockAndWait([&](RecordContext& context) {
        auto website = Website::create(context);
        website->setDomainName(QStringLiteral("mysite"));
        website->setNgrokURL(QStringLiteral("https://mysite.tunnel.example"));
        guid = website->guid();
    });
    // Its two tunnels, as the agent makes them for "bind_tls" "both".
    agent->addTunnel(QStringLiteral("mysite"), QStringLiteral("/api/tunnels/mysite"));
    agent->addTunnel(QStringLiteral("mysite (http)"), QStringLiteral("/api/tunnels/mysite+(http)"));

    bool done = false;
    // applicationShouldTerminate answers later. The callback plays the platform's part, calling
    // applicationWillTerminate once the delegate lets the quit go on.
    delegate->applicationShouldTerminate([&] {
        delegate->applicationWillTerminate();
        done = true;
    });
    ASSERT_TRUE(ltf::test::spinUntil([&] { return done; }));
    ASSERT_TRUE(ltf::test::spinUntil([&] { return agent->terminated(); }));
    // Both tunnels are deleted, and no agent request arrived after the termination signal, so the
    // tunnels were closed before the agent was ended.
    ASSERT_EQ(agent->requests(QStringLiteral("DELETE")).size(), 2);
    EXPECT_EQ(share->requests(QStringLiteral("/unpublishPublicShare.php")).size(), 1); // the website, once
    for (const auto& request : agent->requests())
        EXPECT_FALSE(request.afterTerm) << request.method.toStdString();

    // Reopening the store shows that the cleared ngrokURL was saved before the store closed.
    RecordStore* reopened = WebsiteStore::open();
    ASSERT_NE(reopened, nullptr);
    WebsitePtr website = Website::findFirstByAttribute(reopened->mainContext(), QStringLiteral("guid"), guid);
    ASSERT_NE(website, nullptr);
    EXPECT_TRUE(website->ngrokURL().isNull());
    WebsiteStore::close();
}

TEST_F(QuitTunnelsTest, AnAgentThatIgnoresTheTerminationSignalIsKilledAndTheQuitGoesOn)
{
    ASSERT_TRUE(agent->isValid()) << "LTF_SOURCE_DIR must name the source tree";
    // Makes the fake agent ignore the termination signal; the Unset guard clears the variable on
    // every exit from the test, including a failed ASSERT.
    qputenv("FAKE_NGROK_IGNORE_TERM", "1");
    struct Unset {
        ~Unset() { qunsetenv("FAKE_NGROK_IGNORE_TERM"); }
    } unset;
    ltf::test::LogCapture log;
    delegate = std::make_unique<AppDelegate>();
    delegate->applicationWillFinishLaunching();
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(ltf::test::spinUntil([&] { return !agent->agentLog().isEmpty(); }));
    // The agent's pid is taken while it runs, for the liveness check after the quit.
    const qint64 pid = NGROK::sharedInstance().taskHelper()->task()->processIdentifier();
    ASSERT_GT(pid, 0);

    bool done = false;
    delegate->applicationShouldTerminate([&] {
        delegate->applicationWillTerminate();
        done = true;
    });
    ASSERT_TRUE(ltf::test::spinUntil([&] { return done; }));
    EXPECT_TRUE(agent->terminated()); // asked first
    // The logged line records a 2000 ms wait after the termination signal before the kill.
    EXPECT_TRUE(log.contains(QStringLiteral("The ngrok agent did not end within 2000 ms of the termination signal: it was killed")));
    // errno is zeroed first, so an ESRCH can only come from the kill below. Signal 0 sends nothing
    // and only asks whether the process exists.
    errno = 0;
    EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), -1);
    EXPECT_EQ(errno, ESRCH) << "the agent outlived the quit";
}
