#pragma once

#include "platform/alerts.h"
#include "platform/bundle.h"
#include "server/main_window_access.h"
#include "support/machine_fixture.h"

#include <QMainWindow>

#include <tuple>

namespace ltf::test {

// A machine test with the templates that start-up installs, a main window
// that sheets and alerts belong to, and alerts answered and recorded by a
// scripted presenter.
class RecipesTest : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        if (IsSkipped())
            return;
        dropDatabases();
        // The templates that start-up installs, for the apply that ends an install.
        for (const auto& [name, type, target] :
             {std::tuple{"VirtualHost", "conf", ApplicationExtras::templatesDirectory() + QStringLiteral("/VirtualHost.conf")},
              std::tuple{"Lanternfold", "wendle", ApplicationExtras::wendleFilePath()}})
            ASSERT_TRUE(QFile::copy(Bundle::pathForResource(QString::fromLatin1(name), QString::fromLatin1(type)), target));
        mainWindow = std::make_unique<QMainWindow>();
        mainWindow->resize(800, 500);
        mainWindow->show();
        MainWindowAccess::setWindow(mainWindow.get());
        alerts = std::make_shared<ScriptedAlertPresenter>();
        Alerts::setPresenter(alerts);
    }
    void TearDown() override
    {
        Alerts::setPresenter(nullptr);
        MainWindowAccess::setWindow(nullptr);
        mainWindow.reset();
        MachineTest::TearDown();
    }

    std::unique_ptr<QMainWindow> mainWindow;
    std::shared_ptr<ScriptedAlertPresenter> alerts;
};

} // namespace ltf::test
