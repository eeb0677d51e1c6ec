#pragma once

// The program launched as a user starts it: the application delegate over
// a temporary home, the fake vagrant with the machine in the index, the
// recording sshd as the machine, a temporary hosts file installed through
// the recording admin runner, scripted alerts and file choosers, a
// recording workspace and a terminal that records the command it was asked
// to run.  The main window is shown and driven with QTest.

#include "platform/admin_runner.h"
#include "platform/alerts.h"
#include "platform/analytics.h"
#include "platform/defaults.h"
#include "platform/environment.h"
#include "platform/file_chooser.h"
#include "platform/workspace.h"
#include "server/configurator.h"
#include "server/keys.h"
#include "server/vagrant_helper.h"
#include "server/vm_environment.h"
#include "shell/app_delegate.h"
#include "shell/sidebar/sidebar_outline_view.h"
#include "shell/sidebar/sidebar_view_controller.h"
#include "shell/window/group_selected_view_controller.h"
#include "shell/window/main_view_controller.h"
#include "shell/window/main_window_controller.h"
#include "shell/window/no_websites_view_controller.h"
#include "store/application_extras.h"
#include "store/change_tracker.h"
#include "store/website_store.h"
#include "support/fake_vagrant_fixture.h"
#include "support/qstring_printer.h"
#include "support/recording_sshd.h"
#include "support/spin.h"
#include "support/temp_home.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolBar>

#include <functional>
#include <memory>

namespace ltf::test {

inline constexpr const char* kMachineId = "1a2b3c";
inline constexpr const char* kRestartCommand = vm::kApacheRestartCommand;
inline constexpr const char* kSystemHosts = "127.0.0.1 localhost\n::1 localhost ip6-localhost\n";

// The detail form's widgets, found by their names in its interface file.
struct FormFields {
    explicit FormFields(QWidget* form)
        : txtDomainName(form->findChild<QLineEdit*>(QStringLiteral("txtDomainName")))
        , txtLocalPath(form->findChild<QLineEdit*>(QStringLiteral("txtLocalPath")))
        , txtWebRoot(form->findChild<QLineEdit*>(QStringLiteral("txtWebRoot")))
        , txtLocalURL(form->findChild<QLineEdit*>(QStringLiteral("txtLocalURL")))
        , txtXIPURL(form->findChild<QLineEdit*>(QStringLiteral("txtXIPURL")))
        , txtPublicURL(form->findChild<QLineEdit*>(QStringLiteral("txtPublicURL")))
        , txtVirtualHost(form->findChild<QPlainTextEdit*>(QStringLiteral("txtVirtualHost")))
        , txtDirectory(form->findChild<QPlainTextEdit*>(QStringLiteral("txtDirectory")))
        , chkEnabled(form->findChild<QCheckBox*>(QStringLiteral("chkEnabled")))
        , btnChoosePath(form->findChild<QPushButton*>(QStringLiteral("btnChoosePath")))
        , btnChooseWebRoot(form->findChild<QPushButton*>(QStringLiteral("btnChooseWebRoot")))
        , btnHTTPS(form->findChild<QPushButton*>(QStringLiteral("btnHTTPS")))
        , btnDisconnectPublicURL(form->findChild<QPushButton*>(QStringLiteral("btnDisconnectPublicURL")))
    {
    }
    QLineEdit* txtDomainName;
    QLineEdit* txtLocalPath;
    QLineEdit* txtWebRoot;
    QLineEdit* txtLocalURL;
    QLineEdit* txtXIPURL;
    QLineEdit* txtPublicURL;
    QPlainTextEdit* txtVirtualHost;
    QPlainTextEdit* txtDirectory;
    QCheckBox* chkEnabled;
    QPushButton* btnChoosePath;
    QPushButton* btnChooseWebRoot;
    QPushButton* btnHTTPS;
    QPushButton* btnDisconnectPublicURL;
};

class MainWindowTest : public TempHomeTest {
protected:
    void SetUp() override
    {
        TempHomeTest::SetUp();
        qunsetenv("VAGRANT_HOME");
        Environment& environment = Environment::shared();
        environment.updateFeedURL = QString();
        environment.hostsFilePath = writeFile(QStringLiteral("etc/hosts"), kSystemHosts);
        adminRecord = home() + QStringLiteral("/admin.jsonl");
        environment.adminRunner = QStringLiteral("record:") + adminRecord;
        environment.portForwardingUnitPath = home() + QStringLiteral("/system/ports.service");
        environment.applyDelayMs = 50;
        // The terminal records the command it was asked to run, written whole.
        terminalRecord = home() + QStringLiteral("/terminal-argv");
        const QString terminal = writeFile(QStringLiteral("bin/terminal"),
            QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.tmp' && mv '%1.tmp' '%1'\n").arg(terminalRecord).toUtf8());
        QFile::setPermissions(terminal, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        environment.terminalCommand = terminal + QStringLiteral(" -e");

        sshd = std::make_unique<RecordingSshd>();
        QString reason;
        if (!sshd->start(&reason))
            GTEST_SKIP() << reason.toStdString();
        fake = std::make_unique<FakeVagrant>(makeFolder(QStringLiteral("fake")));
        ASSERT_TRUE(fake->isValid());
        alerts = std::make_shared<ScriptedAlertPresenter>();
        Alerts::setPresenter(alerts);
        chooser = std::make_shared<ScriptedFileChooser>();
        FileChooser::setPresenter(chooser);
        workspace = std::make_shared<RecordingWorkspace>();
        Workspace::setImplementation(workspace);
    }
    void TearDown() override
    {
        if (RecordStore* store = WebsiteStore::shared())
            store->flush();
        delegate.reset();
        fake.reset();
        sshd.reset();
        Alerts::setPresenter(nullptr);
        FileChooser::setPresenter(nullptr);
        Workspace::setImplementation(nullptr);
        TempHomeTest::TearDown();
        qDeleteAll(QApplication::topLevelWidgets());
    }

    // Start-up with the machine in the given state under the given id; the
    // main window is shown (start-up restarts Apache once when the machine
    // runs, pinning its host key, and leaves it alone otherwise).
    void launch(const QString& state = QStringLiteral("running"), const QString& machineId = QString::fromLatin1(kMachineId))
    {
        FakeVagrant::writeMachineIndex(machineId, ApplicationExtras::vagrantProjectDirectory(), state);
        delegate = std::make_unique<AppDelegate>();
        delegate->setWindowFactory({.mainWindow = makeMainWindow});
        delegate->applicationWillFinishLaunching();
        delegate->applicationDidFinishLaunching();
        ASSERT_NE(delegate->mainWindowController(), nullptr);
        QApplication::setActiveWindow(window());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
        ASSERT_TRUE(spinUntil([&] { return delegate->hasFinishedLaunching(); }));
        if (state == QLatin1String("running")) {
            ASSERT_TRUE(spinUntil([&] { return restarts() == 1; }));
        }
        settle();
        startRestarts = restarts();
    }

    MainWindowController* controller() const { return static_cast<MainWindowController*>(delegate->mainWindowController()); }
    QMainWindow* window() const { return controller()->window(); }
    MainViewController* form() const { return controller()->mainViewController(); }
    std::unique_ptr<FormFields> fields() const { return std::make_unique<FormFields>(form()); }
    SidebarOutlinewView* outline() const { return controller()->sidebarViewController()->outlineView(); }
    RecordStore& store() const { return *WebsiteStore::shared(); }

    int restarts() const { return int(sshd->commands().count(QString::fromLatin1(kRestartCommand))); }
    QString call(const QString& arguments) const { return fake->vagrantPath() + QLatin1Char(' ') + arguments; }
    // The arguments the terminal was started with, once it has recorded them.
    QStringList terminalArguments() const
    {
        if (!spinUntil([&] { return QFile::exists(terminalRecord); }))
            return {};
        return QString::fromUtf8(readFile(terminalRecord)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Lets saves finish and queued work run.
    void settle() const
    {
        for (int i = 0; i < 3; ++i) {
            store().flush();
            QApplication::processEvents();
            spinFor(20);
        }
    }

    // A click on a toolbar item, as the user makes it.
    void clickToolbar(QAction* item) const
    {
        QWidget* button = controller()->toolbar()->widgetForAction(item);
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Replaces a field's text by typing, starting with a click into it.
    static void typeInto(QWidget* field, const QString& text)
    {
        QTest::mouseClick(field, Qt::LeftButton);
        field->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
    }

    // A click on the sidebar row that shows the name.
    void clickRow(const QString& name) const
    {
        for (int row = 0; row < outline()->numberOfRows(); ++row) {
            const OutlineItem* item = outline()->itemAtRow(row);
            if (!item->value || (item->value->isGroupValue() ? item->value->primitiveDomainName() : item->value->domainName()) != name)
                continue;
            const QRect rect = outline()->visualRect(controller()->sidebarViewController()->ltfDataSource()->indexForItem(item));
            QTest::mouseClick(outline()->viewport(), Qt::LeftButton, {}, rect.center());
            return;
        }
        ADD_FAILURE() << "no row " << name.toStdString();
    }

    // A website stored before launch.
    WebsitePtr addWebsite(const QString& name, const QString& folder)
    {
        RecordStore* opened = WebsiteStore::shared() ? WebsiteStore::shared() : WebsiteStore::open();
        QString guid;
        opened->saveWithBlockAndWait([&](RecordContext& context) {
            const WebsitePtr website = Website::create(context);
            website->setIsGroupValue(false);
            website->setDomainName(name);
            website->setLocalPath(folder);
            // As a record made in the running program, whose defaults give the directives.
            website->setVirtualHostDirectives(QString(""));
            website->setDirectoryDirectives(QString(""));
            guid = website->guid();
        });
        return Website::findFirstByAttribute(opened->mainContext(), QStringLiteral("guid"), guid);
    }

    WebsitePtr byName(const QString& name) const
    {
        return Website::findFirstByAttribute(store().mainContext(), QStringLiteral("domainName"), name);
    }

    static QString sitesFile(const QString& name)
    {
        return ApplicationExtras::localSitesAvailableDirectory() + QLatin1Char('/') + name + QStringLiteral(".lanternfold.localhost.conf");
    }
    static QByteArray vagrantfile() { return readFile(ApplicationExtras::vagrantProjectDirectory() + QStringLiteral("/Vagrantfile")); }
    static QByteArray hostsFile() { return readFile(Environment::shared().hostsFilePath); }
    static bool fullRestartPending() { return Configurator::sharedInstance().needsToDoAFullRestart(); }
    // How often the usage event was recorded.
    static int events(const char* name)
    {
        return int(readFile(Analytics::logPath()).count(QByteArray("\"event\":\"") + name + '"'));
    }
    // No unapplied change, no pending full restart.
    static void clean()
    {
        ChangeTracker::sharedInstance().markClean();
        Configurator::sharedInstance().setNeedsToDoAFullRestart(false);
    }
    static QStringList dirty() { return ChangeTracker::sharedInstance().dirtyGUIDs().keys(); }
    // Saves a change to the stored record and waits for it.
    void edit(const WebsitePtr& website, const std::function<void(Website&)>& change) const
    {
        const QString guid = website->guid();
        store().saveWithBlockAndWait([&](RecordContext& context) {
            change(*Website::findFirstByAttribute(context, QStringLiteral("guid"), guid));
        });
    }

    QString adminRecord;
    QString terminalRecord;
    int startRestarts = 0;
    std::unique_ptr<RecordingSshd> sshd;
    std::unique_ptr<FakeVagrant> fake;
    std::shared_ptr<ScriptedAlertPresenter> alerts;
    std::shared_ptr<ScriptedFileChooser> chooser;
    std::shared_ptr<RecordingWorkspace> workspace;
    std::unique_ptr<AppDelegate> delegate;
};

} // namespace ltf::test
