#pragma once

// The application delegate over a temporary home with nothing of the
// machine installed: no Vagrant, no VirtualBox module, Apache restarts and
// installer downloads sent to a closed loopback port, the hosts file and the
// port-forwarding unit in the home, alerts scripted and the workspace
// recording.
#include "platform/alerts.h"
#include "platform/environment.h"
#include "platform/workspace.h"
#include "shell/app_delegate.h"
#include "support/sshd_fixture.h"
#include "support/temp_home.h"

#include <memory>

namespace ltf::test {

class NoMachineTest : public TempHomeTest {
protected:
    void SetUp() override
    {
        TempHomeTest::SetUp();
        Environment& environment = Environment::shared();
        // Apache restarts go nowhere; nothing leaves the loopback address.
        environment.sshHost = QStringLiteral("127.0.0.1");
        environment.sshPort = freeLoopbackPort();
        environment.sshConnectTimeoutMs = 300;
        environment.updateFeedURL = QString();
        environment.hostsFilePath = writeFile(QStringLiteral("etc/hosts"), "127.0.0.1 localhost\n");
        environment.adminRunner = QStringLiteral("record:") + home() + QStringLiteral("/admin.jsonl");
        environment.portForwardingUnitPath = home() + QStringLiteral("/ports.service");
        environment.vagrantSearchPaths = {makeFolder(QStringLiteral("no-programs"))};
        environment.moduleListPath = writeFile(QStringLiteral("modules"), "ext4 1 0 - Live 0x0\n");
        // An installer download goes nowhere.
        const QString nowhere = QStringLiteral("http://127.0.0.1:%1/installer.deb").arg(environment.sshPort);
        environment.virtualBoxInstallerURL = environment.vagrantInstallerURL = environment.helperAppsInstallerURL = nowhere;
        alerts = std::make_shared<ScriptedAlertPresenter>();
        Alerts::setPresenter(alerts);
        Workspace::setImplementation(std::make_shared<RecordingWorkspace>());
    }
    void TearDown() override
    {
        delegate.reset();
        Alerts::setPresenter(nullptr);
        Workspace::setImplementation(nullptr);
        TempHomeTest::TearDown();
    }

    std::shared_ptr<ScriptedAlertPresenter> alerts;
    std::unique_ptr<AppDelegate> delegate;
};

} // namespace ltf::test
