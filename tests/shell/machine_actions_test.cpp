/*
 * Exercises the delegate's Virtual Machine actions (power commands, destroy, uninstall, box
 * update, terminal, log viewers, config test and links) on a launched main window, with a fake
 * Vagrant that records its calls and a recording ssh server at the machine's address. launch()
 * starts the program with the machine running, so start-up's Apache restart is restart 1 and has
 * already pinned the server's host key. Helpers wait for a number of fake calls with no command
 * left running, find output windows by title and read the known-hosts file. Alerts are answered
 * from a queue filled before each action, one answer per question in order. The last class runs
 * the uninstall script itself with typed answers in a temporary home.
 */
#include "shell/window/main_window_fixture.h"

#include "platform/bundle.h"
#include "server/output_window_controller.h"
#include "server/ssh_manager.h"
#include "shell/welcome_window_controller.h"
#include "support/log_capture.h"

#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QTimer>

using namespace ltf;
using ltf::test::FakeVagrant;
using ltf::test::spinFor;
using ltf::test::spinUntil;

namespace {

// The destroy question's informative text, compared word for word.
const QString kDestroyInformative = QStringLiteral(
    "Destroying your virtual machine will wipe out any customizations you may have made to it and let you rebuild "
    "it from a clean slate.\n\nYour websites' files will remain safe, but you WILL LOSE your MySQL databases. "
    "Please back them up before continuing.");

// Lists the visible top-level output windows with exactly this title, in topLevelWidgets order;
// more than one means separate windows were opened.
QList<OutputWindowController*> visibleOutputWindows(const QString& title)
{
    QList<OutputWindowController*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<OutputWindowController*>(widget); window && window->isVisible()
            && window->windowTitle() == title)
            windows << window;
    return windows;
}

// Spins until a matching window is visible and returns the first, or nullptr if none appears
// within the spin bound.
OutputWindowController* visibleOutputWindow(const QString& title)
{
    OutputWindowController* found = nullptr;
    spinUntil([&] {
        const auto windows = visibleOutputWindows(title);
        found = windows.isEmpty() ? nullptr : windows.first();
        return found != nullptr;
    });
    return found;
}

} // namespace

// Adds the machine-action helpers to the main-window fixture, from which fake, sshd, alerts,
// workspace, delegate and call() are inherited.
class MachineActionsTest : public ltf::test::MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // The machine index is watched closely, as the commands wait on it.
        Environment::shared().fileWatchLatencyMs = 100;
    }

    // Start-up with Vagrant, VirtualBox and the machine in place, running;
    // the main window is shown and start-up's Apache restart has pinned the
    // host key.
    void launch(const QString& machineId = QString::fromLatin1(ltf::test::kMachineId))
    {
        // The machine index is written as running under the given id; one test passes an id that
        // is not hex to check that it is refused.
        MainWindowTest::launch(QStringLiteral("running"), machineId);
    }

    // Waits until the fake has been called count times and no command runs.
    bool commandsEnded(int count) const
    {
        // Both conditions are needed: a call is recorded as the fake starts, before its command
        // has ended.
        return spinUntil([&] {
            return fake->calls().size() == count && !VagrantHelper::sharedInstance().commandInProgress();
        });
    }
    // Empty when nothing was called, so comparisons fail instead of reading past an empty list.
    QString lastCall() const { return fake->calls().isEmpty() ? QString() : fake->calls().last(); }
    static QByteArray knownHosts() { return ltf::test::readFile(SSHManager::knownHostsFile()); }
    QByteArray pinnedHostName() const { return QStringLiteral("[127.0.0.1]:%1").arg(sshd->server().port()).toUtf8(); }
    // The installed machine definition, edited by the user.
    void editDefinition() const
    {
        QFile file(ApplicationExtras::wendleFilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Any content but the default marks the definition as edited; a destroy that installs the
        // default again removes the mark.
        file.write("{\"edited\": true}\n");
    }
    static bool definitionIsEdited() { return ltf::test::readFile(ApplicationExtras::wendleFilePath()).contains("edited"); }
    // The main window's Virtual Machine menu, and its item of that title.
    QMenu* machineMenu() const
    {
        // Matched by title with its mnemonic ampersand; nullptr when the menu bar has no such
        // menu.
        for (QAction* item : window()->menuBar()->actions())
            if (item->text() == QStringLiteral("&Virtual Machine"))
                return item->menu();
        return nullptr;
    }
    static QAction* menuItem(QMenu* menu, const QString& title)
    {
        for (QAction* action : menu->actions())
            if (action->text() == title)
                return action;
        // A missing item fails the test at once, naming the title.
        ADD_FAILURE() << "no item " << title.toStdString();
        return nullptr;
    }
};

TEST_F(MachineActionsTest, PowerActionsRunTheirCommandAndRestartApacheWhateverTheOutcome)
{
    launch();
    struct Row {
        // Each row holds the delegate action, the fake's expected arguments, whether Apache is
        // restarted after it and the exit status the fake returns.
        void (AppDelegate::*action)();
        const char* arguments;
        bool restartsApache;
        const char* exitStatus;
    };
    const Row rows[] = {
        {&AppDelegate::powerOn, "up --provider virtualbox 1a2b3c", true, "0"},
        {&AppDelegate::powerOff, "halt 1a2b3c", false, "0"},
        {&AppDelegate::restart, "reload 1a2b3c", true, "1"},
        {&AppDelegate::pause, "suspend 1a2b3c", false, "1"},
        {&AppDelegate::resume, "resume 1a2b3c", true, "1"},
    };
    // Start-up's own restart makes the count begin at 1.
    int expectedRestarts = 1;
    int count = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments);
        // up and halt succeed while the other three fail, showing that the restart depends on the
        // kind of command, not on its outcome.
        qputenv("FAKE_VAGRANT_STATUS", row.exitStatus);
        (delegate.get()->*row.action)();
        ASSERT_TRUE(commandsEnded(++count));
        EXPECT_EQ(lastCall(), call(QString::fromLatin1(row.arguments)));
        if (row.restartsApache)
            ++expectedRestarts;
        EXPECT_TRUE(spinUntil([&] { return restarts() == expectedRestarts; })) << restarts();
    }
    // A further 300 ms catches any late extra restart.
    spinFor(300);
    EXPECT_EQ(restarts(), expectedRestarts);
    EXPECT_TRUE(alerts->alerts().isEmpty());

    // A command refused by the pre-flight has no follow-up.
    fake->setVirtualBoxInstalled(false);
    // The answer is consumed by the refusal alert; afterwards the fake has no new call and no
    // restart follows.
    alerts->answer(1);
    delegate->powerOn();
    ASSERT_EQ(alerts->alerts().size(), 1);
    EXPECT_EQ(alerts->alerts()[0].messageText, QStringLiteral("VirtualBox is Not Installed"));
    spinFor(300);
    EXPECT_EQ(fake->calls().size(), count);
    EXPECT_EQ(restarts(), expectedRestarts);
}

TEST_F(MachineActionsTest, DestroyAsksOnTheVisibleMainWindowElseApplicationModal)
{
    launch();
    editDefinition();

    alerts->answer(1); // "No"
    // The main window is visible, so the question is a sheet on it; answering No leaves the fake
    // uncalled and the edited definition in place.
    delegate->destroy();
    ASSERT_TRUE(spinUntil([&] { return alerts->alerts().size() == 1; }));
    AlertRecord asked = alerts->alerts()[0];
    EXPECT_TRUE(asked.sheet);
    EXPECT_EQ(asked.window, window());
    EXPECT_EQ(asked.messageText, QStringLiteral("Destroy Virtual Machine?"));
    EXPECT_EQ(asked.informativeText, kDestroyInformative);
    EXPECT_EQ(asked.buttons, (QStringList{QStringLiteral("Yes"), QStringLiteral("No")}));
    spinFor(200);
    EXPECT_TRUE(fake->calls().isEmpty());
    EXPECT_TRUE(definitionIsEdited());

    // With the main window hidden the same question is application-modal;
    // "Yes" destroys and rebuilds.
    window()->hide();
    // Start-up pinned the key; the destroy below must remove it.
    ASSERT_TRUE(knownHosts().contains(pinnedHostName()));
    alerts->answer(0);
    delegate->destroy();
    // Checked without spinning: the application-modal question is recorded within destroy itself.
    ASSERT_EQ(alerts->alerts().size(), 2);
    EXPECT_FALSE(alerts->alerts()[1].sheet);
    ASSERT_TRUE(commandsEnded(1));
    EXPECT_EQ(lastCall(), call(QStringLiteral("destroy -f 1a2b3c")));
    EXPECT_FALSE(definitionIsEdited()) << "the default definition is installed again";
    EXPECT_TRUE(QFile::exists(ApplicationExtras::wendleFilePath()));
    ASSERT_NE(delegate->welcomeWindowController(), nullptr);
    EXPECT_TRUE(delegate->welcomeWindowController()->isVisible());
    EXPECT_FALSE(window()->isVisible());
    EXPECT_FALSE(knownHosts().contains(pinnedHostName())) << "the old machine's host key is forgotten";
}

TEST_F(MachineActionsTest, DestroyThatFailsStillHandsOverToTheWelcomeWindow)
{
    launch();
    qputenv("FAKE_VAGRANT_STATUS", "1");
    // completeDestoryAction runs the destroy without asking; with exit status 1 it fails, yet once
    // it has ended the welcome window replaces the main one.
    delegate->completeDestoryAction();
    EXPECT_TRUE(window()->isVisible()) << "the main window stays until the destroy has ended";
    ASSERT_TRUE(commandsEnded(1));
    EXPECT_FALSE(window()->isVisible());
    ASSERT_NE(delegate->welcomeWindowController(), nullptr);
    EXPECT_TRUE(delegate->welcomeWindowController()->isVisible());
    EXPECT_TRUE(alerts->alerts().isEmpty()) << "completeDestoryAction asks nothing";
}

TEST_F(MachineActionsTest, RefusedDestroyOrUninstallChangesNothing)
{
    launch(QStringLiteral("not-hex")); // Vagrant never writes such an id; it must not reach a shell line
    editDefinition();
    const QByteArray hostsBefore = knownHosts();
    ASSERT_TRUE(hostsBefore.contains(pinnedHostName()));

    // Both paths must refuse this id before any Vagrant call: completeDestoryAction asks nothing,
    // and uninstall is answered Yes.
    delegate->completeDestoryAction();
    alerts->answer(0);
    delegate->uninstall();
    ASSERT_TRUE(spinUntil([&] { return alerts->alerts().size() == 1; }));
    // A further 300 ms catches any late call, change or hand-over.
    spinFor(300);

    EXPECT_TRUE(fake->calls().isEmpty());
    EXPECT_TRUE(definitionIsEdited());
    EXPECT_TRUE(window()->isVisible());
    EXPECT_EQ(delegate->welcomeWindowController(), nullptr);
    EXPECT_EQ(knownHosts(), hostsBefore);
    // No terminal was started, so the uninstaller was never opened.
    EXPECT_FALSE(QFile::exists(terminalRecord));
}

TEST_F(MachineActionsTest, UninstallAsksThenDestroysAndOpensTheUninstallerInATerminal)
{
    launch();
    editDefinition();

    alerts->answer(1); // "No": nothing at all, the databases stay
    // The question is the same one destroy asks.
    delegate->uninstall();
    ASSERT_TRUE(spinUntil([&] { return alerts->alerts().size() == 1; }));
    EXPECT_EQ(alerts->alerts()[0].messageText, QStringLiteral("Destroy Virtual Machine?"));
    spinFor(200);
    EXPECT_TRUE(fake->calls().isEmpty());
    EXPECT_TRUE(window()->isVisible());

    alerts->answer(0);
    // The fake pauses 0.2 s, so the main window can be seen closing while the destroy still runs.
    qputenv("FAKE_VAGRANT_PAUSE", "0.2");
    delegate->uninstall();
    ASSERT_TRUE(spinUntil([&] { return !fake->calls().isEmpty(); }));
    EXPECT_FALSE(window()->isVisible()) << "closed as soon as the destroy started";
    EXPECT_FALSE(definitionIsEdited());
    ASSERT_TRUE(commandsEnded(1));
    EXPECT_EQ(lastCall(), call(QStringLiteral("destroy -f 1a2b3c")));

    WelcomeWindowController* welcome = delegate->welcomeWindowController();
    ASSERT_NE(welcome, nullptr);
    EXPECT_TRUE(welcome->isVisible());
    int activeTimers = 0;
    // Counts running timers among the welcome window's children; a single hand-over must start
    // exactly one.
    for (QTimer* timer : welcome->findChildren<QTimer*>())
        activeTimers += timer->isActive() ? 1 : 0;
    EXPECT_EQ(activeTimers, 1) << "one component check, not two";
    EXPECT_FALSE(knownHosts().contains(pinnedHostName()));

    const QString resources = Bundle::resourcesDirectory();
    // The terminal runs bash on the uninstall script with the port-forwarding unit, its remover
    // and the backups folder, and after -- the folders to remove: application support, store,
    // settings and cache.
    const QStringList expected = {
        QStringLiteral("-e"), QStringLiteral("/bin/bash"), QFileInfo(resources + QStringLiteral("/uninstall-tools.sh")).absoluteFilePath(),
        QStringLiteral("--unit"), Environment::shared().portForwardingUnitPath,
        QStringLiteral("--remover"), QFileInfo(resources + QStringLiteral("/uninstall-ports.sh")).absoluteFilePath(),
        QStringLiteral("--backups"), ApplicationExtras::defaultBackupsDirectory(), QStringLiteral("--"),
        ApplicationExtras::LTFApplicationSupportDirectory(), ApplicationExtras::storeDirectory(),
        configHome() + QStringLiteral("/lanternfold"), home() + QStringLiteral("/cache/lanternfold")};
    EXPECT_EQ(terminalArguments(), expected);
}

TEST_F(MachineActionsTest, BoxUpdateRebuildsOnlyAfterTheUpdateAndAnotherYes)
{
    launch();
    const QString update = call(QStringLiteral("box update 1a2b3c"));

    // Cancel is the third of the three buttons and runs nothing.
    alerts->answer(2); // "Cancel"
    delegate->updateBox();
    ASSERT_TRUE(spinUntil([&] { return alerts->alerts().size() == 1; }));
    const AlertRecord asked = alerts->alerts()[0];
    EXPECT_EQ(asked.messageText, QStringLiteral("Rebuild Virtual Machine After Updating?"));
    EXPECT_EQ(asked.buttons, (QStringList{QStringLiteral("Yes"), QStringLiteral("No"), QStringLiteral("Cancel")}));
    EXPECT_TRUE(asked.informativeText.endsWith(QStringLiteral("\n\nWould you like to rebuild the virtual machine after updating?")));
    spinFor(200);
    EXPECT_TRUE(fake->calls().isEmpty());

    alerts->answer(1); // "No": update only
    delegate->updateBox();
    ASSERT_TRUE(commandsEnded(1));
    EXPECT_EQ(lastCall(), update);
    spinFor(200);
    // After No only the question was asked; no destroy question follows the update.
    EXPECT_EQ(alerts->alerts().size(), 2);

    // "Yes": the destroy question comes once the update has ended; "No" there keeps the machine.
    alerts->answer(0);
    alerts->answer(1);
    qputenv("FAKE_VAGRANT_PAUSE", "0.1");
    delegate->updateBox();
    ASSERT_TRUE(spinUntil([&] { return fake->calls().size() == 2; }));
    EXPECT_EQ(alerts->alerts().size(), 3) << "not asked while the update runs";
    ASSERT_TRUE(commandsEnded(2));
    ASSERT_TRUE(spinUntil([&] { return alerts->alerts().size() == 4; }));
    EXPECT_EQ(alerts->alerts()[3].messageText, QStringLiteral("Destroy Virtual Machine?"));
    spinFor(300);
    EXPECT_EQ(fake->calls().size(), 2);

    // With the main window hidden both answers are modal: the destroy starts
    // from within the update's completion and runs as a command of its own.
    window()->hide();
    alerts->answer(0);
    // Yes to both: the update, then the destroy, four calls in all.
    alerts->answer(0);
    delegate->updateBox();
    ASSERT_TRUE(spinUntil([&] { return fake->calls().size() == 4; }));
    EXPECT_EQ(fake->calls()[2], update);
    EXPECT_EQ(fake->calls()[3], call(QStringLiteral("destroy -f 1a2b3c")));
    EXPECT_TRUE(VagrantHelper::sharedInstance().commandInProgress()) << "the destroy is running";
    ASSERT_TRUE(commandsEnded(4));
    ASSERT_NE(delegate->welcomeWindowController(), nullptr);
    EXPECT_TRUE(delegate->welcomeWindowController()->isVisible());
}

TEST_F(MachineActionsTest, TerminalRunsSshAgainstThePinnedHostKey)
{
    launch();
    delegate->openTerminal();
    const Environment& environment = Environment::shared();
    const QStringList expected = {QStringLiteral("-e"), QStringLiteral("ssh"), QStringLiteral("-i"), environment.sshKeyPath,
                                  QStringLiteral("-p"), QString::number(sshd->server().port()), QStringLiteral("-o"),
                                  QStringLiteral("UserKnownHostsFile=") + SSHManager::knownHostsFile(),
                                  QStringLiteral("-o"), QStringLiteral("HashKnownHosts=no"),
                                  sshd->server().user() + QStringLiteral("@127.0.0.1")};
    const QStringList argv = terminalArguments();
    ASSERT_EQ(argv, expected);
    // The action is also written to the analytics log under its name.
    EXPECT_TRUE(ltf::test::readFile(Analytics::logPath()).contains("\"openTerminal\""));

    // The same command, made non-interactive, reaches the machine with
    // OpenSSH itself: against the key the program pinned, and, when the
    // terminal comes first, pinning a key that destroying the machine can
    // forget again.
    const auto runSsh = [&](const QStringList& options, const QString& command) {
        // argv.mid(2) drops -e and the program; the extra options go first because ssh stops
        // reading options at the destination, and the command comes last.
        QStringList arguments = options + argv.mid(2);
        arguments << command;
        QProcess ssh;
        ssh.start(argv[1], arguments);
        EXPECT_TRUE(ssh.waitForFinished(ltf::test::hangGuard()));
        EXPECT_EQ(ssh.exitCode(), 0) << ssh.readAllStandardError().toStdString();
        return sshd->commands().contains(command);
    };
    const QStringList batch = {QStringLiteral("-o"), QStringLiteral("BatchMode=yes")};
    // BatchMode makes ssh fail instead of prompting, so success shows the pinned key matched.
    EXPECT_TRUE(runSsh(batch, QStringLiteral("echo pinned by the program")));
    // With the file gone, accept-new lets ssh write the key itself into the same file.
    QFile::remove(SSHManager::knownHostsFile());
    EXPECT_TRUE(runSsh(batch + QStringList{QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=accept-new")},
                       QStringLiteral("echo pinned by ssh")));
    EXPECT_TRUE(knownHosts().contains(pinnedHostName()));
    // forgetHostKey removes that entry, leaving no key in the file.
    EXPECT_TRUE(SSHManager::sharedInstance().forgetHostKey());
    EXPECT_FALSE(knownHosts().contains(pinnedHostName()));
    EXPECT_TRUE(knownHosts().trimmed().isEmpty()) << knownHosts().toStdString();
}

TEST_F(MachineActionsTest, LogViewersFollowTheApacheLogsOneWindowEach)
{
    launch();
    struct Row {
        void (AppDelegate::*action)();
        // Returns the open viewer of that kind, or nullptr when none is open.
        OutputWindowController* (AppDelegate::*controller)() const;
        const char* file;
        const char* title;
    };
    const Row rows[] = {
        {&AppDelegate::showAccessLog, &AppDelegate::accessLogWindowController, "access.log", "/var/log/apache2/access.log"},
        {&AppDelegate::showErrorLog, &AppDelegate::errorLogWindowController, "error.log", "/var/log/apache2/error.log"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        const QString path = ApplicationExtras::apacheLogsDirectory() + QLatin1Char('/') + QString::fromLatin1(row.file);
        // writeFile takes a path relative to the home folder.
        writeFile(QDir(home()).relativeFilePath(path), "GET / 200\n");
        (delegate.get()->*row.action)();
        // QPointer turns null once the viewer is deleted on close.
        QPointer<OutputWindowController> viewer = (delegate.get()->*row.controller)();
        ASSERT_NE(viewer, nullptr);
        EXPECT_TRUE(viewer->isVisible());
        EXPECT_EQ(viewer->windowTitle(), QString::fromLatin1(row.title));
        EXPECT_EQ(viewer->filePathToWatch(), path);
        ASSERT_NE(viewer->chkCloseWhenComplete(), nullptr);
        // The close-when-complete box is hidden for log viewers.
        EXPECT_TRUE(viewer->chkCloseWhenComplete()->isHidden());
        EXPECT_TRUE(spinUntil([&] { return viewer->textView()->toPlainText() == QStringLiteral("GET / 200\n"); }));

        // Again while open: the same window, following afresh.
        (delegate.get()->*row.action)();
        EXPECT_EQ((delegate.get()->*row.controller)(), viewer.data());
        // Reopening clears the text before the file is read again from the start.
        EXPECT_TRUE(viewer->textView()->toPlainText().isEmpty());
        EXPECT_TRUE(spinUntil([&] { return !viewer->textView()->toPlainText().isEmpty(); }));

        // Closed: the next request builds a new one.
        viewer->close();
        ASSERT_TRUE(spinUntil([&] { return viewer.isNull(); }));
        EXPECT_EQ((delegate.get()->*row.controller)(), nullptr);
        (delegate.get()->*row.action)();
        ASSERT_NE((delegate.get()->*row.controller)(), nullptr);
    }
}

TEST_F(MachineActionsTest, LastLogOpensTheNewestCommandLog)
{
    launch();
    const QString logs = ApplicationExtras::vmLogsDirectory();
    // All times are a day back plus an offset, so only the offsets decide which file is newest.
    const QDateTime base = QDateTime::currentDateTime().addDays(-1);
    const auto logFile = [&](const QString& name, int secondsAfterBase) {
        const QString path = logs + QLatin1Char('/') + name;
        QDir().mkpath(QFileInfo(path).path());
        writeFile(QDir(home()).relativeFilePath(path), name.toUtf8());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(base.addSecs(secondsAfterBase), QFileDevice::FileModificationTime));
    };
    // Only a hidden entry: nothing to show.
    logFile(QStringLiteral(".hidden/newest.log"), 500);
    delegate->showLastLog();
    spinFor(100);
    EXPECT_TRUE(visibleOutputWindows(QStringLiteral(".hidden/newest.log")).isEmpty());

    logFile(QStringLiteral("2020-05-01 13.45.10 - Up.log"), 10);
    logFile(QStringLiteral("b/2020-05-02 09.00.00 - Halt.log"), 100);
    logFile(QStringLiteral("b/2020-05-02 09.00.01 - Reload.log"), 100); // as new: the first one stays
    // The newest file overall, but hidden, so it is passed over.
    logFile(QStringLiteral(".newer.log"), 400);
    delegate->showLastLog();
    // The first of the two equally new files is shown, found by its path under the logs folder
    // used as title.
    OutputWindowController* viewer = visibleOutputWindow(QStringLiteral("b/2020-05-02 09.00.00 - Halt.log"));
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(spinUntil([&] { return viewer->textView()->toPlainText() == QStringLiteral("b/2020-05-02 09.00.00 - Halt.log"); }));
    delegate->showLastLog();
    EXPECT_TRUE(spinUntil([&] { return visibleOutputWindows(viewer->windowTitle()).size() == 2; })) << "a new window each time";
}

TEST_F(MachineActionsTest, ConfigTestShowsTheMachinesReplyOrTheMissingConnection)
{
    launch();
    ltf::test::LogCapture log;
    // The server answers this exact command with two lines and exit status 1.
    sshd->setReply(QStringLiteral("/usr/sbin/apachectl -t 2>&1"),
                   "AH00526: Syntax error on line 3 of /etc/apache2/sites-enabled/shop.conf\nAction '-t' failed.\n", 1);
    delegate->apacheConfigTest();
    OutputWindowController* window = visibleOutputWindow(QStringLiteral("Web Server Config Test"));
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(spinUntil([&] { return window->textView()->toPlainText().contains(QStringLiteral("AH00526: Syntax error on line 3")); }));
    EXPECT_EQ(sshd->commands().last(), QStringLiteral("/usr/sbin/apachectl -t 2>&1"));
    // Each line of the reply is logged once, as it stands.
    EXPECT_EQ(log.lines().filter(QStringLiteral("AH00526")),
              QStringList{QStringLiteral("AH00526: Syntax error on line 3 of /etc/apache2/sites-enabled/shop.conf")});
    EXPECT_TRUE(log.lines().contains(QStringLiteral("Action '-t' failed.")));
    // No line holds a literal backslash-n, so the reply is split into lines instead of being
    // logged with escapes.
    EXPECT_TRUE(log.lines().filter(QStringLiteral("\\n")).isEmpty());
    EXPECT_TRUE(log.lines().filter(QStringLiteral("(null)")).isEmpty());
    window->close();
    spinFor(50);

    // With the server stopped the window shows the connection message instead of a reply.
    sshd->server().stop();
    delegate->apacheConfigTest();
    window = visibleOutputWindow(QStringLiteral("Web Server Config Test"));
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(spinUntil([&] { return window->textView()->toPlainText() == QStringLiteral("Unable to connect to the virtual machine."); }));
    EXPECT_TRUE(log.lines().filter(QStringLiteral("(null)")).isEmpty());
}

TEST_F(MachineActionsTest, LinksFollowThePortForwardingHelper)
{
    launch();
    // The start page counts as installed, so no offer alert comes between the links.
    Defaults::standard().setBool(QStringLiteral("kUserDefaultsHasInstalledStartSite"), true);
    delegate->openStartPage();
    // Without a valid helper unit the links use http on port 8080.
    delegate->openPHPMyAdmin();
    // A valid helper: its unit names a program that exists.
    writeFile(QStringLiteral("system/ports.service"), "[Service]\nExecStart=/bin/true\n");
    delegate->openStartPage();
    delegate->openPHPMyAdmin();
    // With the helper in place the links use https on the default port.
    delegate->support();
    delegate->gettingStartedGuide();
    delegate->revealVMLogsDirectory();
    delegate->revealApacheLogsDirectory();
    const QString maker = Environment::shared().makerWebsiteBaseURL;
    using Request = RecordingWorkspace::Request;
    EXPECT_EQ(workspace->requests(), (QList<Request>{
        {QStringLiteral("openURL"), QStringLiteral("http://start.lanternfold.localhost:8080")},
        {QStringLiteral("openURL"), QStringLiteral("http://start.lanternfold.localhost:8080/phpmyadmin/")},
        {QStringLiteral("openURL"), QStringLiteral("https://start.lanternfold.localhost")},
        {QStringLiteral("openURL"), QStringLiteral("https://start.lanternfold.localhost/phpmyadmin/")},
        {QStringLiteral("openURL"), maker + QStringLiteral("/support/")},
        {QStringLiteral("openURL"), maker + QStringLiteral("/lanternfold/install/")},
        {QStringLiteral("revealFile"), ApplicationExtras::vmLogsDirectory()},
        {QStringLiteral("revealFile"), ApplicationExtras::apacheLogsDirectory()}}));
    EXPECT_TRUE(alerts->alerts().isEmpty());
}

TEST_F(MachineActionsTest, StartPageOfferMarksCleanOnlyWhatReachedTheServer)
{
    launch();
    ASSERT_FALSE(Defaults::standard().boolForKey(QStringLiteral("kUserDefaultsHasInstalledStartSite")));
    // The dirty mark shows whether the offered apply is counted as having reached the server.
    ChangeTracker::sharedInstance().markWebsiteDirty(QStringLiteral("0D4A1E2B-guid"));

    alerts->answer(1); // "Not Now"
    delegate->openStartPage();
    ASSERT_TRUE(spinUntil([&] { return alerts->alerts().size() == 1; }));
    const AlertRecord offer = alerts->alerts()[0];
    EXPECT_EQ(offer.messageText, QStringLiteral("Start Page Not Yet Available"));
    EXPECT_EQ(offer.buttons, (QStringList{QStringLiteral("Yes"), QStringLiteral("Not Now")}));
    EXPECT_TRUE(offer.sheet);
    spinFor(100);
    EXPECT_TRUE(workspace->requests().isEmpty());
    EXPECT_TRUE(ChangeTracker::sharedInstance().isDirty());

    // The hosts file cannot be installed: nothing counts as applied.
    Environment::shared().adminRunner = QStringLiteral("record-cancel:") + adminRecord;
    alerts->answer(0);
    delegate->openStartPage();
    // The third alert reports that the changes were not applied.
    ASSERT_TRUE(spinUntil([&] { return alerts->alerts().size() == 3; }));
    EXPECT_EQ(alerts->alerts()[2].messageText, QStringLiteral("Changes Not Applied"));
    EXPECT_EQ(alerts->alerts()[2].informativeText,
              QStringLiteral("Your changes were not applied to the web server. Use Save Changes to try again."));
    EXPECT_TRUE(ChangeTracker::sharedInstance().isDirty());
    spinFor(200);
    // Still start-up's single restart: the failed apply restarts nothing.
    EXPECT_EQ(restarts(), 1);

    // That apply wrote the start page's files; offered again all the same.
    Defaults::standard().removeObject(QStringLiteral("kUserDefaultsHasInstalledStartSite"));
    // record lets the administrator step succeed, so the hosts file gets its block and the mark
    // clears.
    Environment::shared().adminRunner = QStringLiteral("record:") + adminRecord;
    alerts->answer(0);
    delegate->openStartPage();
    ASSERT_TRUE(spinUntil([&] { return alerts->alerts().size() == 4; }));
    ASSERT_TRUE(spinUntil([&] { return !ChangeTracker::sharedInstance().isDirty(); }));
    EXPECT_TRUE(ltf::test::readFile(Environment::shared().hostsFilePath).contains("# LTF START"));
    EXPECT_TRUE(QFile::exists(ApplicationExtras::startSiteDirectory() + QStringLiteral("/config.json")));
    // One restart follows the successful apply.
    EXPECT_TRUE(spinUntil([&] { return restarts() == 2; }));
    spinFor(100);
    // No further alert after success.
    EXPECT_EQ(alerts->alerts().size(), 4);
}

TEST_F(MachineActionsTest, VirtualMachineMenuIsValidatedAndSendsItsActions)
{
    launch();
    QMenu* menu = machineMenu();
    ASSERT_NE(menu, nullptr);
    const auto item = [&](const QString& title) { return menuItem(menu, title); };
    // The machine commands are turned off while a command runs; the second list needs only the
    // components.
    const QStringList machineCommands = {QStringLiteral("Power On"), QStringLiteral("Power Off"), QStringLiteral("Restart"),
                                         QStringLiteral("Pause"), QStringLiteral("Resume"), QStringLiteral("Update Vagrant Box..."),
                                         QStringLiteral("Destroy Virtual Machine..."), QStringLiteral("Uninstall...")};
    const QStringList withComponents = {QStringLiteral("Open Terminal (SSH)"), QStringLiteral("Test Web Server Configuration"),
                                        QStringLiteral("Open Start Page"), QStringLiteral("Open phpMyAdmin")};

    // While a command runs, the machine commands are off and the rest stays on.
    const QString hold = home() + QStringLiteral("/release");
    // The held halt keeps a command running while the menu is shown.
    qputenv("FAKE_VAGRANT_HOLD", hold.toUtf8());
    delegate->powerOff();
    menu->popup(window()->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(spinUntil([&] { return menu->isVisible(); }));
    for (const QString& title : machineCommands)
        EXPECT_FALSE(item(title)->isEnabled()) << title.toStdString();
    for (const QString& title : withComponents)
        EXPECT_TRUE(item(title)->isEnabled()) << title.toStdString();
    EXPECT_TRUE(item(QStringLiteral("Show Access Log"))->isEnabled());
    menu->close();
    // Releases the halt; the next check waits for it to end.
    FakeVagrant::touch(hold);
    ASSERT_TRUE(commandsEnded(1));

    // Clicking an item sends its action: Destroy asks on the main window.
    menu->popup(window()->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(spinUntil([&] { return menu->isVisible(); }));
    QAction* destroy = item(QStringLiteral("Destroy Virtual Machine..."));
    EXPECT_TRUE(destroy->isEnabled());
    alerts->answer(1);
    // A real click on the item's centre sends its action through the menu.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(destroy).center());
    ASSERT_TRUE(spinUntil([&] { return alerts->alerts().size() == 1; }));
    EXPECT_EQ(alerts->alerts()[0].messageText, QStringLiteral("Destroy Virtual Machine?"));
    EXPECT_TRUE(alerts->alerts()[0].sheet);

    // Without VirtualBox both kinds are off.
    fake->setVirtualBoxInstalled(false);
    menu->popup(window()->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(spinUntil([&] { return menu->isVisible(); }));
    EXPECT_FALSE(item(QStringLiteral("Power On"))->isEnabled());
    EXPECT_FALSE(item(QStringLiteral("Open Terminal (SSH)"))->isEnabled());
    // Installing VirtualBox stays offered when it is missing.
    EXPECT_TRUE(item(QStringLiteral("Install VirtualBox..."))->isEnabled());
    menu->close();
}

// Each power command of the menu is offered only in the states of the
// machine that it changes; the others stay offered while no command runs.
TEST_F(MachineActionsTest, TheMenuOffersEachPowerCommandOnlyWhereItActs)
{
    launch();
    QMenu* menu = machineMenu();
    ASSERT_NE(menu, nullptr);
    const auto item = [&](const char* title) { return menuItem(menu, QString::fromLatin1(title)); };
    const char* const power[] = {"Power On", "Power Off", "Restart", "Pause", "Resume"};
    const struct {
        const char* state;
        // The helper must report this state before the menu is checked, so the rewritten index has
        // been seen.
        int machineState;
        bool enabled[5]; // in the order of power
    } rows[] = {
        {"running", VagrantEnvironment::Running, {false, true, true, true, false}},
        {"poweroff", VagrantEnvironment::PoweredOff, {true, false, false, false, false}},
        {"saved", VagrantEnvironment::Paused, {true, true, false, false, true}},
        {"aborted", VagrantEnvironment::Other, {true, true, false, false, false}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.state);
        FakeVagrant::writeMachineIndex(QString::fromLatin1(ltf::test::kMachineId), ApplicationExtras::vagrantProjectDirectory(),
                                       QString::fromLatin1(row.state));
        ASSERT_TRUE(spinUntil([&] {
            const auto& machine = VagrantHelper::sharedInstance().ltfEnvironment();
            return machine && machine->state() == row.machineState;
        }));
        menu->popup(window()->mapToGlobal(QPoint(10, 10)));
        ASSERT_TRUE(spinUntil([&] { return menu->isVisible(); }));
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(item(power[i])->isEnabled(), row.enabled[i]) << power[i];
        for (const char* always : {"Update Vagrant Box...", "Destroy Virtual Machine...", "Open Terminal (SSH)"})
            EXPECT_TRUE(item(always)->isEnabled()) << always;
        menu->close();
    }

    // A click on an item that is off runs nothing; one that is on runs its command.
    menu->popup(window()->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(spinUntil([&] { return menu->isVisible(); }));
    // The last row left the machine aborted, where Resume is off, so this click runs nothing.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item("Resume")).center());
    spinFor(300);
    EXPECT_TRUE(fake->calls().isEmpty());
    // A click on a disabled item may leave the menu open or close it; it is reopened only when
    // closed.
    if (!menu->isVisible()) {
        menu->popup(window()->mapToGlobal(QPoint(10, 10)));
        ASSERT_TRUE(spinUntil([&] { return menu->isVisible(); }));
    }
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item("Power On")).center());
    ASSERT_TRUE(commandsEnded(1));
    EXPECT_EQ(lastCall(), call(QStringLiteral("up --provider virtualbox 1a2b3c")));
}

// The uninstaller, run as the terminal would run it, with the user's answers on its input.
class UninstallToolsTest : public ltf::test::TempHomeTest {};

TEST_F(UninstallToolsTest, AsksBeforeEachStepAndKeepsBackupsUnlessTold)
{
    struct Row {
        const char* answers;
        bool unitRemoved;
        bool foldersRemoved;
        bool backupsKept;
    };
    // Each row holds the typed answers, one per line, and what must follow for the unit, the data
    // folders and the backups.
    const Row rows[] = {
        {"n\nn\n", false, false, true},
        {"y\ny\nn\n\n", true, true, true},
        {"\ny\ny\n\n", false, true, false},
    };
    const QString script = qEnvironmentVariable("LTF_SOURCE_DIR") + QStringLiteral("/resources/uninstall-tools.sh");
    int rowNumber = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.answers);
        const QString root = makeFolder(QStringLiteral("row%1").arg(++rowNumber));
        const QString relative = QStringLiteral("row%1/").arg(rowNumber);
        const QString unit = writeFile(relative + QStringLiteral("system/ports.service"), "[Service]\n");
        // The remover deletes the path given as its first argument, so the unit goes only when the
        // remover runs.
        const QString remover = writeFile(relative + QStringLiteral("uninstall-ports.sh"), "rm -f -- \"$1\"\n");
        const QString adminCalls = root + QStringLiteral("/admin-calls");
        // The admin wrapper appends each argument on its own line to admin-calls and then runs
        // them, so the test sees whether and how administrator rights were used.
        const QString admin = writeFile(relative + QStringLiteral("admin"),
            QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '%1'\nexec \"$@\"\n").arg(adminCalls).toUtf8());
        QFile::setPermissions(admin, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString support = root + QStringLiteral("/data/com.fernhollow.Lanternfold");
        const QString backup = writeFile(relative + QStringLiteral("data/com.fernhollow.Lanternfold/Backups/shop.ltfp"), "backup");
        writeFile(relative + QStringLiteral("data/com.fernhollow.Lanternfold/Templates/Lanternfold.wendle"), "{}");
        const QString store = QFileInfo(writeFile(relative + QStringLiteral("data/Lanternfold/Lanternfold7Data"), "db")).path();
        const QString settings = QFileInfo(writeFile(relative + QStringLiteral("config/lanternfold/standard.json"), "{}")).path();
        const QString website = writeFile(relative + QStringLiteral("sites/shop/index.php"), "<?php");

        QProcess process;
        // Besides the real folders, '/', a relative path and the home folder are passed, to check
        // that the script leaves them in place.
        process.start(QStringLiteral("/bin/bash"),
                      {script, QStringLiteral("--unit"), unit, QStringLiteral("--remover"), remover, QStringLiteral("--backups"),
                       support + QStringLiteral("/Backups"), QStringLiteral("--admin"), admin, QStringLiteral("--"), support,
                       store, settings, QStringLiteral("/"), QStringLiteral("relative/folder"), home()});
        ASSERT_TRUE(process.waitForStarted());
        process.write(row.answers);
        // Closing input ends the answers, so a question beyond them cannot wait forever.
        process.closeWriteChannel();
        ASSERT_TRUE(process.waitForFinished(ltf::test::hangGuard()));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();

        EXPECT_EQ(!QFile::exists(unit), row.unitRemoved);
        EXPECT_EQ(QFile::exists(adminCalls), row.unitRemoved) << "administrator rights only for the unit";
        if (row.unitRemoved) {
            // The wrapper received bash, the remover and the unit, in that order.
            EXPECT_EQ(ltf::test::readFile(adminCalls), QStringLiteral("/bin/bash\n%1\n%2\n").arg(remover, unit).toUtf8());
        }
        EXPECT_EQ(!QFile::exists(store), row.foldersRemoved);
        EXPECT_EQ(!QFile::exists(settings), row.foldersRemoved);
        EXPECT_EQ(!QFile::exists(support + QStringLiteral("/Templates")), row.foldersRemoved);
        EXPECT_EQ(QFile::exists(backup), row.backupsKept);
        EXPECT_TRUE(QFile::exists(website)) << "the websites' own folders are never touched";
        EXPECT_TRUE(QFile::exists(home())) << "the home folder is never removed";
    }
}
