// The deferred quit closes the public tunnels and ends the ngrok agent
// before the store is saved and closed.
#include "no_machine_fixture.h"

#include "platform/alerts.h"
#include "platform/defaults.h"
#include "platform/environment.h"
#include "platform/host_info.h"
#include "platform/workspace.h"
#include "sharing/keys.h"
#include "shell/app_delegate.h"
#include "store/website.h"
#include "store/website_store.h"
#include "support/fake_ngrok_agent.h"
#include "support/fake_share_service.h"
#include "support/spin.h"
#include "support/sshd_fixture.h"
#include "support/temp_home.h"

using namespace ltf;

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
        agent.reset();
    }

    std::unique_ptr<ltf::test::FakeNgrokAgent> agent;
    std::unique_ptr<ltf::test::FakeShareService> share;
};

TEST_F(QuitTunnelsTest, QuitClosesAndWithdrawsTheTunnelThenEndsTheAgentBeforeTheStoreCloses)
{
    ASSERT_TRUE(agent->isValid()) << "LTF_SOURCE_DIR must name the source tree";
    Defaults::standard().setBool(QString::fromLatin1(kSharePublic), true);
    Defaults::standard().setString(QString::fromLatin1(kShareUUID), QStringLiteral("5B0E4C1A-2D3F-4A5B-8C6D-7E8F90A1B2C3"));
    delegate = std::make_unique<AppDelegate>();
    delegate->applicationWillFinishLaunching();
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(ltf::test::spinUntil([&] { return !agent->agentLog().isEmpty(); }));
    EXPECT_EQ(agent->agentLog().first(), QStringLiteral("args start --none"));

    QString guid;
    WebsiteStore::shared()->saveWithBlockAndWait([&](RecordContext& context) {
        auto website = Website::create(context);
        website->setDomainName(QStringLiteral("mysite"));
        website->setNgrokURL(QStringLiteral("https://mysite.tunnel.example"));
        guid = website->guid();
    });
    agent->addTunnel(QStringLiteral("mysite"), QStringLiteral("/api/tunnels/mysite"));

    bool done = false;
    delegate->applicationShouldTerminate([&] {
        delegate->applicationWillTerminate();
        done = true;
    });
    ASSERT_TRUE(ltf::test::spinUntil([&] { return done; }, 10000));
    ASSERT_TRUE(ltf::test::spinUntil([&] { return agent->terminated(); }));
    ASSERT_EQ(agent->requests(QStringLiteral("DELETE")).size(), 1);
    EXPECT_EQ(share->requests(QStringLiteral("/unpublishPublicShare.php")).size(), 1);
    for (const auto& request : agent->requests())
        EXPECT_FALSE(request.afterTerm) << request.method.toStdString();

    RecordStore* reopened = WebsiteStore::open();
    ASSERT_NE(reopened, nullptr);
    WebsitePtr website = Website::findFirstByAttribute(reopened->mainContext(), QStringLiteral("guid"), guid);
    ASSERT_NE(website, nullptr);
    EXPECT_TRUE(website->ngrokURL().isNull());
    WebsiteStore::close();
}
