/*
 * Drives VagrantHelper's machine commands end to end against a FakeVagrant script in a temporary
 * home. The tests check the shell line each command runs, the status text and progress pill it
 * publishes, the output window and log it leaves, and the preflight alerts that stop it. Each test
 * starts a command through start, whose completion and output blocks record into a shared
 * CommandRun, then waits with finished until the completion has fired and no command is in
 * progress. SetUp routes alerts, workspace actions and pill updates into recorders, and TearDown
 * removes those hooks and frees leftover windows. FAKE_VAGRANT_* environment variables steer the
 * fake: hold file, exit status, line count and pause.
 */
#include "platform/alerts.h"
#include "platform/defaults.h"
#include "platform/environment.h"
#include "platform/shell_quote.h"
#include "platform/workspace.h"
#include "server/download_window_controller.h"
#include "server/fhw_task_helper.h"
#include "server/keys.h"
#include "server/output_window_controller.h"
#include "server/status_pill_access.h"
#include "server/vagrant_helper.h"
#include "store/application_extras.h"
#include "store/store_hooks.h"
#include "support/fake_vagrant_fixture.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/spin.h"
#include "support/temp_home.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

using namespace ltf;
using ltf::test::FakeVagrant;
using ltf::test::spinFor;
using ltf::test::spinUntil;

namespace {

// A hexadecimal id, so it passes the helper's id check; it appears at the end of every expected
// command line.
constexpr const char* kMachineId = "1a2b3c";

using Command = bool (VagrantHelper::*)(const std::optional<VagrantEnvironment>&, VagrantHelper::CompletionHandler,
                                        VagrantHelper::OutputHandler);

// One call to the status pill's progress handler. Calls are kept in order so tests can inspect the
// first and the last.
struct PillCall {
    double progress;
    bool animated;
    double duration;
    bool hideWhenDone;
};

// What one command did, as its two blocks saw it.
struct CommandRun {
    // The command method's return value: false when the command was refused before launch.
    bool started = false;
    int completions = 0;
    // Stays -1 until a completion arrives.
    int exitStatus = -1;
    // Counts output-block calls; the running count is also the call number handed to onOutput.
    int outputs = 0;
    QString statusAtEnd; // vmFullStatusText as the completion saw it
};

// Latin-1 conversion, enough for the ASCII keys and strings in these tables.
QString text(const char* latin1) { return QString::fromLatin1(latin1); }

// Reads a string default; the helper publishes status text and the elapsed timer there.
QString standard(const char* key) { return Defaults::standard().stringForKey(text(key)); }

// Collects output windows among all top-level widgets, shown or hidden, by casting each one.
QList<OutputWindowController*> outputWindows()
{
    QList<OutputWindowController*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<OutputWindowController*>(widget))
            windows << window;
    return windows;
}

// Returns nullptr when no output window is showing, which is how tests tell a window was closed or
// never shown.
OutputWindowController* visibleOutputWindow()
{
    for (OutputWindowController* window : outputWindows())
        if (window->isVisible())
            return window;
    return nullptr;
}

} // namespace

class VagrantCommandsTest : public ltf::test::TempHomeTest {
protected:
    void SetUp() override
    {
        TempHomeTest::SetUp();
        // With VAGRANT_HOME unset, Vagrant's machine index lives under the temporary home.
        qunsetenv("VAGRANT_HOME");
        // A short watch latency lets the helper notice index changes quickly, which the set-up
        // tests wait for.
        Environment::shared().fileWatchLatencyMs = 100;
        fake = std::make_unique<FakeVagrant>(makeFolder(QStringLiteral("fake")));
        ASSERT_TRUE(fake->isValid());
        ownFolder = ApplicationExtras::vagrantProjectDirectory();
        // `up` keeps our machine in the index.
        qputenv("FAKE_VAGRANT_PROJECT", ownFolder.toUtf8());
        alerts = std::make_shared<ScriptedAlertPresenter>();
        Alerts::setPresenter(alerts);
        workspace = std::make_shared<RecordingWorkspace>();
        Workspace::setImplementation(workspace);
        // The handler captures this, so TearDown clears it before the fixture goes away.
        StatusPillAccess::setProgressHandler([this](double progress, bool animated, double duration, bool hide) {
            pill.push_back({progress, animated, duration, hide});
        });
        // Output windows start shown and are left open, so tests can read their title and text
        // after the command ends.
        setDefault(kAutoShowLogWindow, true);
        setDefault(kAutoCloseOutputWindow, false);
    }
    void TearDown() override
    {
        StatusPillAccess::setProgressHandler({});
        // The fake is released before the base teardown; leftover windows are deleted only after
        // the base class has ended running windows.
        fake.reset();
        TempHomeTest::TearDown(); // ends the helper, its processes and running windows
        qDeleteAll(QApplication::topLevelWidgets());
        StoreHooks::reset();
    }

    static void setDefault(const char* key, const QVariant& value) { Defaults::standard().setObject(text(key), value); }

    // Writes the index entry before returning the helper, so ltfEnvironment() has a machine to act
    // on.
    VagrantHelper& helperWithOwnMachine(const QString& id = text(kMachineId))
    {
        FakeVagrant::writeMachineIndex(id, ownFolder);
        return VagrantHelper::sharedInstance();
    }

    // Starts a command whose blocks record into run; the output block also
    // runs onOutput (with the number of the call, from 1).
    std::shared_ptr<CommandRun> start(Command command, const std::optional<VagrantEnvironment>& environment,
                               std::function<void(int call)> onOutput = {})
    {
        auto run = std::make_shared<CommandRun>();
        // Calls the member function through the pointer on the singleton. The result says whether
        // the command was launched.
        run->started = (VagrantHelper::sharedInstance().*command)(
            environment,
            [run](int exitStatus) {
                ++run->completions;
                run->exitStatus = exitStatus;
                // The status is captured inside the completion, before the helper later resets the
                // counts.
                run->statusAtEnd = standard(kVMFullStatusText);
            },
            [run, onOutput](std::optional<QString>) {
                ++run->outputs;
                if (onOutput)
                    onOutput(run->outputs);
            });
        return run;
    }

    // Waits for both the completion and the end of the run state. It returns false if either does
    // not happen before the spin times out.
    static bool finished(const CommandRun& run)
    {
        return spinUntil([&] { return run.completions > 0 && !VagrantHelper::sharedInstance().commandInProgress(); });
    }

    // Owned per test; some tests replace it with a fake in another folder or with other flags.
    std::unique_ptr<FakeVagrant> fake;
    QString ownFolder;
    std::shared_ptr<ScriptedAlertPresenter> alerts;
    std::shared_ptr<RecordingWorkspace> workspace;
    // Grows with every pill update, in call order.
    std::vector<PillCall> pill;
};

// For each command, the row gives the arguments after the vagrant path, the status override shown
// while running, the window title, and the identifier used in the log file name and its first
// line.
TEST_F(VagrantCommandsTest, EachCommandRunsItsLineWithItsStatusTitleAndLogFile)
{
    struct Row {
        Command command;
        const char* arguments;
        const char* status;
        const char* title;
        const char* identifier;
    };
    const Row rows[] = {
        {&VagrantHelper::upEnvironment, "up --provider virtualbox 1a2b3c", "Virtual Machine is Starting...",
         "Lanternfold - Starting...", "Up"},
        {&VagrantHelper::suspendEnvironment, "suspend 1a2b3c", "Virtual Machine is Pausing...",
         "Lanternfold - Pausing...", "Suspend"},
        {&VagrantHelper::resumeEnvironment, "resume 1a2b3c", "Virtual Machine is Resuming...",
         "Lanternfold - Resuming...", "Resume"},
        {&VagrantHelper::haltEnvironment, "halt 1a2b3c", "Virtual Machine is Stopping...",
         "Lanternfold - Powering Off...", "Halt"},
        {&VagrantHelper::destroyEnvironment, "destroy -f 1a2b3c", "Destroying Virtual Machine...",
         "Lanternfold - Destroying...", "Destory"},
        {&VagrantHelper::reloadEnvironment, "reload 1a2b3c", "Virtual Machine is Restarting...",
         "Lanternfold - Restarting...", "Reload"},
        {&VagrantHelper::updateBoxEnvironment, "box update 1a2b3c", "Virtual Machine is Updating...",
         "Lanternfold - Updating Vagrant box...", "Update"},
    };
    VagrantHelper& helper = helperWithOwnMachine();
    // Because the path needs no quoting, the expected line is simply the path, a blank and the
    // arguments.
    ASSERT_TRUE(ShellQuote::isSafeAsIs(fake->vagrantPath())) << "the temporary path needs no quoting";
    const QString expectedLine = fake->vagrantPath() + QStringLiteral(" %1");

    for (const Row& row : rows) {
        SCOPED_TRACE(row.identifier);
        QStringList arguments;
        std::optional<QString> override;
        QString fullStatus;
        QString titleWhileRunning;
        bool inProgress = false;
        // Values are sampled on the first output call, while the command is still running; later
        // calls return at once.
        auto run = start(row.command, helper.ltfEnvironment(), [&](int call) {
            if (call != 1)
                return;
            arguments = helper.taskHelpers().back()->task()->arguments();
            override = helper.tempStatusOverride();
            fullStatus = standard(kVMFullStatusText);
            inProgress = helper.commandInProgress();
            if (OutputWindowController* window = visibleOutputWindow())
                titleWhileRunning = window->windowTitle();
        });
        ASSERT_TRUE(run->started);
        ASSERT_TRUE(finished(*run));

        // The task runs through a shell: "-c" and the full line.
        EXPECT_EQ(arguments, (QStringList{QStringLiteral("-c"), expectedLine.arg(text(row.arguments))}));
        EXPECT_EQ(fake->calls().last(), expectedLine.arg(text(row.arguments)));
        EXPECT_EQ(override, text(row.status));
        EXPECT_TRUE(fullStatus.startsWith(text(row.status))) << fullStatus.toStdString();
        EXPECT_TRUE(inProgress);
        EXPECT_EQ(titleWhileRunning, text(row.title));
        EXPECT_EQ(run->exitStatus, 0);
        EXPECT_EQ(run->completions, 1);
        // After the end, the status override is cleared and the timer default removed.
        EXPECT_FALSE(helper.tempStatusOverride().has_value());
        EXPECT_FALSE(Defaults::standard().hasValue(text(kVMTaskTimer)));

        OutputWindowController* window = visibleOutputWindow();
        ASSERT_NE(window, nullptr) << "autoCloseOutputWindow is off";
        // A finished window's title gains the "Complete: " prefix.
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Complete: ") + text(row.title));
        EXPECT_TRUE(spinUntil([&] {
            return window->textView()->toPlainText().endsWith(QStringLiteral("===== COMPLETE ====="));
        })) << window->textView()->toPlainText().toStdString();
        const QString logFile = window->logFilePath();
        // For example, a halt writes a file ending " - Halt.log" that starts "Halt Start: <date>"
        // and ends with the complete marker and "Complete: <date>".
        EXPECT_TRUE(logFile.endsWith(QStringLiteral(" - %1.log").arg(text(row.identifier)))) << logFile.toStdString();
        const QString log = QString::fromUtf8(ltf::test::readFile(logFile));
        EXPECT_TRUE(log.startsWith(QStringLiteral("%1 Start: %2\n").arg(text(row.identifier), window->dateStr())));
        EXPECT_TRUE(log.contains(QStringLiteral("fake vagrant")));
        EXPECT_TRUE(log.endsWith(QStringLiteral("===== COMPLETE =====\nComplete: %1\n").arg(window->dateStr())));
        // The window is deleted so the next row's visibleOutputWindow finds that row's window, not
        // this one.
        delete window;
    }
    // The spin result is ignored here; the check on the next line reports the failure instead.
    spinUntil([&] { return helper.taskHelpers().empty(); });
    EXPECT_TRUE(helper.taskHelpers().empty());
    EXPECT_TRUE(alerts->alerts().isEmpty());
}

// The fake sits under a folder named "my bin's", so the path needs quoting. A single quote inside
// a single-quoted word is written as '\'' (close, escaped quote, reopen).
TEST_F(VagrantCommandsTest, InsertedValuesAreQuotedForTheShell)
{
    // A search folder with a blank and a single quote in its name.
    fake.reset();
    fake = std::make_unique<FakeVagrant>(makeFolder(QStringLiteral("odd")), QStringLiteral("my bin's"));
    VagrantHelper& helper = helperWithOwnMachine();
    QStringList arguments;
    auto run = start(&VagrantHelper::haltEnvironment, helper.ltfEnvironment(), [&](int call) {
        if (call == 1)
            arguments = helper.taskHelpers().back()->task()->arguments();
    });
    ASSERT_TRUE(run->started);
    ASSERT_TRUE(finished(*run));
    EXPECT_EQ(arguments.value(1), QStringLiteral("'%1/my bin'\\''s/vagrant' halt 1a2b3c").arg(home() + "/odd"));
    EXPECT_EQ(run->exitStatus, 0);
    // The fake records its own unquoted path, which shows the shell parsed the quoting back
    // correctly.
    EXPECT_EQ(fake->calls().value(0), fake->vagrantPath() + QStringLiteral(" halt 1a2b3c"));
}

// Ids that are not purely hexadecimal are refused before anything runs, and each refusal logs "is
// not hexadecimal". A trailing line feed counts as non-hexadecimal too.
TEST_F(VagrantCommandsTest, MachineIdsThatAreNotHexadecimalAreRefused)
{
    ltf::test::LogCapture log;
    VagrantHelper& helper = VagrantHelper::sharedInstance();
    std::vector<std::shared_ptr<CommandRun>> ups;
    // A line feed at the end is no more hexadecimal than a shell command.
    for (const char* id : {"1a2b; touch pwned", "1a2b\n"}) {
        FakeVagrant::writeMachineIndex(QString::fromLatin1(id), ownFolder);
        // The environments are reloaded and the status refreshed so that ltfEnvironment() carries
        // the newly written id.
        helper.loadEnvironments();
        helper.updateStatusOfLTFEnvironment();
        // The id reads back unchanged, so the refusal comes from the check and not from the
        // parsing.
        ASSERT_EQ(helper.ltfEnvironment().value().hexId, QString::fromLatin1(id));
        ups.push_back(start(&VagrantHelper::upEnvironment, helper.ltfEnvironment()));
        EXPECT_FALSE(ups.back()->started) << id;
    }
    EXPECT_EQ(log.lines().filter(QStringLiteral("is not hexadecimal")).size(), 2);
    const auto& up = ups.front();

    // A destroy skips the machine test, but not the id.
    auto destroy = start(&VagrantHelper::destroyEnvironment, std::nullopt);
    EXPECT_FALSE(destroy->started);
    EXPECT_TRUE(log.contains(QStringLiteral("no machine was given")));

    // The wait gives stray callbacks time to arrive; a refused command must call neither of its
    // blocks.
    spinFor(200);
    EXPECT_EQ(up->completions + up->outputs + ups.back()->completions + ups.back()->outputs + destroy->completions
                  + destroy->outputs, 0);
    EXPECT_TRUE(fake->calls().isEmpty());
    EXPECT_FALSE(helper.commandInProgress());
    EXPECT_TRUE(alerts->alerts().isEmpty());
}

// Destroy does not require the machine in Vagrant's index; a record with an id is enough.
TEST_F(VagrantCommandsTest, DestroySkipsTheMachineTest)
{
    VagrantHelper& helper = VagrantHelper::sharedInstance(); // no machine of ours in the index
    ASSERT_FALSE(helper.ltfEnvironment().has_value());
    VagrantEnvironment record;
    record.hexId = QStringLiteral("abc123");
    record.name = QStringLiteral("default");
    record.path = ownFolder;
    auto run = start(&VagrantHelper::destroyEnvironment, record);
    ASSERT_TRUE(run->started);
    ASSERT_TRUE(finished(*run));
    EXPECT_EQ(fake->calls().value(0), fake->vagrantPath() + QStringLiteral(" destroy -f abc123"));
    EXPECT_TRUE(alerts->alerts().isEmpty());
}

// VirtualBox is checked before Vagrant, then the machine index; destroy still needs VirtualBox.
// Each refusal shows exactly one application-modal alert with "Install Now..." and "No", and runs
// nothing.
TEST_F(VagrantCommandsTest, PreflightRefusalsShowTheirAlertAndRunNothing)
{
    struct Row {
        const char* name;
        bool virtualBox;
        bool vagrant;
        bool machine;
        Command command;
        const char* message;
        const char* informative;
    };
    const Row rows[] = {
        {"both missing: only VirtualBox", false, false, true, &VagrantHelper::upEnvironment,
         "VirtualBox is Not Installed",
         "VirtualBox is free software that Lanternfold uses to control your web server. It is either not installed on "
         "this computer, or it is in a location that Lanternfold couldn't find.\n\nWould you like to download and install "
         "VirtualBox now?"},
        {"Vagrant missing", true, false, true, &VagrantHelper::haltEnvironment, "Vagrant is Not Installed",
         "Vagrant is free software that Lanternfold uses to control your web server. It is either not installed on "
         "this computer, or it is in a location that Lanternfold couldn't find.\n\nWould you like to download and install "
         "Vagrant now?"},
        {"machine missing", true, true, false, &VagrantHelper::haltEnvironment, "Web Server is Not Installed",
         "The web server that Lanternfold uses has not been installed.\n\nWould you like to download and install it "
         "now?"},
        {"destroy without VirtualBox", false, true, true, &VagrantHelper::destroyEnvironment,
         "VirtualBox is Not Installed", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Process state, the fake and the presenter are renewed per row, so installed flags and
        // recorded alerts do not carry over.
        ltf::test::resetProcessState();
        fake.reset();
        // The folder is named after the row's index, taken as a pointer difference: row0, row1,
        // and so on.
        fake = std::make_unique<FakeVagrant>(makeFolder(QStringLiteral("row%1").arg(&row - rows)));
        alerts = std::make_shared<ScriptedAlertPresenter>();
        Alerts::setPresenter(alerts);
        fake->setVirtualBoxInstalled(row.virtualBox);
        fake->setVagrantInstalled(row.vagrant);
        if (row.machine)
            FakeVagrant::writeMachineIndex(text(kMachineId), ownFolder);
        else
            QFile::remove(QDir::homePath() + QStringLiteral("/.vagrant.d/data/machine-index/index"));
        VagrantEnvironment record;
        record.hexId = text(kMachineId);
        // Answer 1 picks the second button, "No", so no installer or set-up starts.
        alerts->answer(1); // "No"

        auto run = start(row.command, record);
        EXPECT_FALSE(run->started);
        const QList<AlertRecord> shown = alerts->alerts();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].messageText, text(row.message));
        // The destroy row gives no informative text, so only its message is compared.
        if (row.informative) {
            EXPECT_EQ(shown[0].informativeText, text(row.informative));
        }
        EXPECT_EQ(shown[0].buttons, (QStringList{QStringLiteral("Install Now..."), QStringLiteral("No")}));
        EXPECT_FALSE(shown[0].sheet) << "application-modal";
        spinFor(150);
        EXPECT_EQ(run->completions + run->outputs, 0);
        EXPECT_TRUE(fake->calls().isEmpty());
        EXPECT_FALSE(VagrantHelper::sharedInstance().commandInProgress());
        EXPECT_TRUE(outputWindows().isEmpty());
    }
}

// Answering "Install Now..." to the missing-machine alert starts the set-up in place of the
// command, and upEnvironment still returns false.
TEST_F(VagrantCommandsTest, InstallNowForTheMachineStartsTheSetup)
{
    VagrantHelper& helper = VagrantHelper::sharedInstance();
    // The log-window setting is off, which shows that the set-up window appears anyway and the
    // setting stays off.
    setDefault(kAutoShowLogWindow, false);
    alerts->answer(0); // "Install Now..."
    QStringList arguments;
    EXPECT_FALSE(helper.upEnvironment(helper.ltfEnvironment(), nullptr, nullptr));
    ASSERT_EQ(alerts->alerts().size(), 1);

    // The set-up runs on its own: from the project folder, showing its
    // window for this run while the user's setting stays off.
    ASSERT_EQ(helper.taskHelpers().size(), 1u);
    arguments = helper.taskHelpers().back()->task()->arguments();
    EXPECT_EQ(arguments.value(1), QStringLiteral("cd %1 && %2 up --provider virtualbox").arg(ownFolder, fake->vagrantPath()));
    EXPECT_FALSE(Defaults::standard().boolForKey(text(kAutoShowLogWindow)));
    ASSERT_NE(visibleOutputWindow(), nullptr);
    EXPECT_EQ(visibleOutputWindow()->windowTitle(), QStringLiteral("Downloading and Creating Web Server..."));
    EXPECT_TRUE(visibleOutputWindow()->logFilePath().endsWith(QStringLiteral(" - Setup.log")));

    // The fake writes the machine into Vagrant's index; the watcher notices.
    ASSERT_TRUE(spinUntil([&] { return helper.virtualMachineIsInstalled(); }));
    EXPECT_EQ(fake->calls().value(0), fake->vagrantPath() + QStringLiteral(" up --provider virtualbox"));
    EXPECT_TRUE(spinUntil([&] { return !helper.commandInProgress(); }));
}

TEST_F(VagrantCommandsTest, SetupQuotesAProjectFolderWithBlanks)
{
    // A blank in XDG_DATA_HOME puts one into the project folder, so the cd target must be
    // single-quoted while the fake's path stays bare.
    qputenv("XDG_DATA_HOME", (home() + QStringLiteral("/my data")).toUtf8());
    qunsetenv("FAKE_VAGRANT_PROJECT");
    const QString project = ApplicationExtras::vagrantProjectDirectory();
    ASSERT_TRUE(project.contains(QStringLiteral("my data")));
    VagrantHelper& helper = VagrantHelper::sharedInstance();
    int completions = 0;
    // Each success adds 1 and each failure adds 100, so a total of exactly 1 means one successful
    // completion.
    helper.setupVirtualMachineWithCompletionHandler([&](int status) { completions += status == 0 ? 1 : 100; }, nullptr);
    EXPECT_EQ(helper.taskHelpers().back()->task()->arguments().value(1),
              QStringLiteral("cd '%1' && %2 up --provider virtualbox").arg(project, fake->vagrantPath()));
    ASSERT_TRUE(spinUntil([&] { return completions > 0; }));
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(spinUntil([&] { return helper.virtualMachineIsInstalled(); })) << "ran in the project folder";
}

// A second set-up while one runs starts nothing; a set-up whose folder
// cannot be entered never runs vagrant.
TEST_F(VagrantCommandsTest, SetupRunsOnceAndOnlyInItsFolder)
{
    const QString hold = home() + QStringLiteral("/release");
    // The fake waits until this file exists, which keeps the first set-up running while the second
    // is tried.
    qputenv("FAKE_VAGRANT_HOLD", hold.toUtf8());
    VagrantHelper& helper = VagrantHelper::sharedInstance();
    int completions = 0;
    helper.setupVirtualMachineWithCompletionHandler([&](int) { ++completions; }, nullptr);
    EXPECT_TRUE(helper.setupInProgress());
    // A second set-up while one runs starts no task, and its completion (+100) must never fire.
    helper.setupVirtualMachineWithCompletionHandler([&](int) { completions += 100; }, nullptr);
    EXPECT_EQ(helper.taskHelpers().size(), 1u);
    // Creating the hold file releases the held fake.
    FakeVagrant::touch(hold);
    ASSERT_TRUE(spinUntil([&] { return completions > 0 && !helper.setupInProgress(); }));
    ltf::test::spinFor(100);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(fake->calls().size(), 1);

    // A file where the project folder should be: cd fails, vagrant never runs.
    qunsetenv("FAKE_VAGRANT_HOLD");
    QDir(ownFolder).removeRecursively();
    // writeFile takes a path relative to home. A plain file now stands where the project folder
    // was, so the cd fails, the status is nonzero, and the fake's call count stays at 1.
    writeFile(QDir(home()).relativeFilePath(ownFolder), "not a folder");
    int status = -1;
    helper.setupVirtualMachineWithCompletionHandler([&](int exitStatus) { status = exitStatus; }, nullptr);
    ASSERT_TRUE(spinUntil([&] { return status >= 0; }));
    EXPECT_NE(status, 0);
    EXPECT_EQ(fake->calls().size(), 1);
}

TEST_F(VagrantCommandsTest, ChunkCountsDriveTheStatusLineAndThePill)
{
    // The fake prints 34 lines, 0.1 s apart. Each line is a chunk that raises the unit count
    // against a total of 25.
    qputenv("FAKE_VAGRANT_LINES", "34");
    // Far enough apart that a loaded machine still reads each line alone.
    qputenv("FAKE_VAGRANT_PAUSE", "0.1");
    VagrantHelper& helper = helperWithOwnMachine();
    QStringList statuses;         // vmFullStatusText as each output block saw it
    std::vector<double> progress; // the last pill progress as each output block saw it
    auto run = start(&VagrantHelper::upEnvironment, helper.ltfEnvironment(), [&](int) {
        statuses << standard(kVMFullStatusText);
        // pill.back() is the latest progress at the moment this chunk was handled.
        progress.push_back(pill.back().progress);
    });
    ASSERT_TRUE(run->started);
    ASSERT_TRUE(finished(*run));

    // The command starts the bar creeping to nine tenths over two minutes.
    ASSERT_FALSE(pill.empty());
    EXPECT_EQ(pill.front().progress, 0.9);
    EXPECT_TRUE(pill.front().animated);
    EXPECT_EQ(pill.front().duration, 120.0);
    EXPECT_FALSE(pill.front().hideWhenDone);

    // At least 31 statuses are needed so that index 30 exists. The first status, from before any
    // line was counted, carries no count.
    ASSERT_GE(statuses.size(), 31) << "each line arrives as a chunk of its own";
    EXPECT_EQ(statuses[0], QStringLiteral("Virtual Machine is Starting..."));
    for (int n = 1; n < statuses.size(); ++n) {
        EXPECT_EQ(statuses[n], QStringLiteral("Virtual Machine is Starting... | %1 of 25 Tasks Complete").arg(n));
        // For example, chunk 5 reads "5 of 25" with progress 5/25 = 0.2.
        EXPECT_DOUBLE_EQ(progress[n], n / 25.0) << "chunk " << n;
    }
    EXPECT_EQ(statuses[1], QStringLiteral("Virtual Machine is Starting... | 1 of 25 Tasks Complete"));
    // The count text is not capped: 30 chunks against 25 give "30 of 25" and progress 30/25 = 1.2.
    EXPECT_EQ(statuses[30], QStringLiteral("Virtual Machine is Starting... | 30 of 25 Tasks Complete"));
    EXPECT_DOUBLE_EQ(progress[30], 1.2) << "the pill clamps it to a full bar";

    // The end: a full bar in one second, then hidden.
    const PillCall last = pill.back();
    EXPECT_EQ(last.progress, 1.0);
    EXPECT_EQ(last.duration, 1.0);
    EXPECT_TRUE(last.animated && last.hideWhenDone);

    // The counts stay at the end and fall back two seconds later; the
    // override is gone.
    EXPECT_TRUE(run->statusAtEnd.contains(QStringLiteral(" of 25 Tasks Complete"))) << run->statusAtEnd.toStdString();
    // The counts fall back to zero some time after the end, so the test waits rather than reading
    // them at once.
    ASSERT_TRUE(spinUntil([&] { return helper.taskMaxUnitCount() == 0; }));
    EXPECT_EQ(helper.taskUnitCount(), 0u);
    EXPECT_EQ(standard(kVMFullStatusText), QStringLiteral("Virtual Machine is Running"));
}

TEST_F(VagrantCommandsTest, AFailingCommandKeepsItsWindowAndStillCompletes)
{
    // The fake exits with status 1. With auto-close on, the window must still stay open because
    // the command failed.
    qputenv("FAKE_VAGRANT_STATUS", "1");
    setDefault(kAutoCloseOutputWindow, true);
    VagrantHelper& helper = helperWithOwnMachine();
    auto run = start(&VagrantHelper::suspendEnvironment, helper.ltfEnvironment());
    ASSERT_TRUE(run->started);
    ASSERT_TRUE(finished(*run));

    EXPECT_EQ(run->completions, 1);
    EXPECT_EQ(run->exitStatus, 1);
    OutputWindowController* window = visibleOutputWindow();
    ASSERT_NE(window, nullptr) << "a failed command's window stays open";
    // A failed window gets the "Error: " prefix and no complete marker, yet its log still ends
    // with the "Complete: <date>" line.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Error: Lanternfold - Pausing..."));
    EXPECT_FALSE(window->textView()->toPlainText().contains(QStringLiteral("===== COMPLETE =====")));
    const QString log = QString::fromUtf8(ltf::test::readFile(window->logFilePath()));
    EXPECT_FALSE(log.contains(QStringLiteral("===== COMPLETE =====")));
    EXPECT_TRUE(log.endsWith(QStringLiteral("\nComplete: %1\n").arg(window->dateStr())));
    // On failure the pill drops to zero and hides.
    EXPECT_EQ(pill.back().progress, 0.0);
    EXPECT_TRUE(pill.back().hideWhenDone);
}

TEST_F(VagrantCommandsTest, ASucceededCommandClosesItsWindowWhenAsked)
{
    // With auto-close on, the window is visible while the command runs, then closed and freed
    // after success.
    setDefault(kAutoCloseOutputWindow, true);
    VagrantHelper& helper = helperWithOwnMachine();
    bool shownWhileRunning = false;
    auto run = start(&VagrantHelper::resumeEnvironment, helper.ltfEnvironment(),
                     [&](int) { shownWhileRunning = visibleOutputWindow() != nullptr; });
    ASSERT_TRUE(finished(*run));
    EXPECT_TRUE(shownWhileRunning);
    EXPECT_EQ(visibleOutputWindow(), nullptr);
    EXPECT_TRUE(spinUntil([] { return outputWindows().isEmpty(); })) << "a closed window is freed";

    // Without kAutoShowLogWindow the window never shows.
    setDefault(kAutoShowLogWindow, false);
    setDefault(kAutoCloseOutputWindow, false);
    bool hiddenWhileRunning = false;
    run = start(&VagrantHelper::resumeEnvironment, helper.ltfEnvironment(),
                [&](int) { hiddenWhileRunning = visibleOutputWindow() == nullptr; });
    ASSERT_TRUE(finished(*run));
    EXPECT_TRUE(hiddenWhileRunning);
    EXPECT_TRUE(spinUntil([] { return outputWindows().isEmpty(); }));
}

TEST_F(VagrantCommandsTest, ElapsedTimeWhileACommandRuns)
{
    // Seconds are truncated, not rounded, into mm:ss, and minutes are not capped: 65.4 gives
    // (01:05), 599.99 gives (09:59), and 6000 gives (100:00).
    EXPECT_EQ(VagrantHelper::elapsedTimeText(0), QStringLiteral("(00:00)"));
    EXPECT_EQ(VagrantHelper::elapsedTimeText(65.4), QStringLiteral("(01:05)"));
    EXPECT_EQ(VagrantHelper::elapsedTimeText(599.99), QStringLiteral("(09:59)"));
    EXPECT_EQ(VagrantHelper::elapsedTimeText(6000), QStringLiteral("(100:00)"));

    VagrantHelper& helper = helperWithOwnMachine();
    // A start 65.4 s ago gives 65 whole seconds, shown as (01:05).
    helper.setTaskStartDate(QDateTime::currentDateTime().addMSecs(-65400));
    helper.taskRunTimerTick();
    EXPECT_EQ(standard(kVMTaskTimer), QStringLiteral("(01:05)"));
    helper.setTaskStartDate(QDateTime::currentDateTime().addMSecs(65400)); // a clock set back counts alike
    helper.taskRunTimerTick();
    EXPECT_EQ(standard(kVMTaskTimer), QStringLiteral("(01:05)"));

    // A running command writes it every tenth of a second; the end removes it.
    const QString hold = home() + QStringLiteral("/release");
    qputenv("FAKE_VAGRANT_HOLD", hold.toUtf8());
    auto run = start(&VagrantHelper::haltEnvironment, helper.ltfEnvironment());
    ASSERT_TRUE(run->started);
    ASSERT_NE(helper.taskRunTimer(), nullptr);
    EXPECT_EQ(helper.taskRunTimer()->interval(), 100);
    // A new command restarts the timer text at (00:00).
    EXPECT_TRUE(spinUntil([&] { return standard(kVMTaskTimer) == QStringLiteral("(00:00)"); }));
    EXPECT_TRUE(helper.commandInProgress());
    FakeVagrant::touch(hold);
    ASSERT_TRUE(finished(*run));
    // At the end the timer default is removed and the timer stopped.
    EXPECT_FALSE(Defaults::standard().hasValue(text(kVMTaskTimer)));
    EXPECT_FALSE(helper.taskRunTimer()->isActive());
}

// The first answer is read from the module list in the background. Once the module has been seen
// it is remembered and later answers come synchronously. A missing Vagrant makes the answer false
// at once.
TEST_F(VagrantCommandsTest, HelperAppsFollowTheModuleList)
{
    VagrantHelper& helper = VagrantHelper::sharedInstance();
    std::optional<bool> answer;
    auto ask = [&] {
        answer.reset();
        helper.helperAppsAreInstalled([&](bool installed) { answer = installed; });
    };

    fake->setModuleLoaded(false);
    ask();
    // The callback has not run by the time helperAppsAreInstalled returns.
    EXPECT_FALSE(answer.has_value()) << "the list is read in the background";
    ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);
    EXPECT_FALSE(helper.virtualBoxKextsWereDetected());

    fake->setModuleLoaded(true);
    ask();
    ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
    EXPECT_TRUE(*answer);
    EXPECT_TRUE(helper.virtualBoxKextsWereDetected());

    // Once seen, the module counts as loaded and the answer comes at once.
    fake->setModuleLoaded(false);
    ask();
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(*answer);
    fake->setVagrantInstalled(false);
    ask();
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(*answer);
}

// Each installer downloads from the local HTTP server into downloadsDirectory, shows a download
// window with its own title and text, and reveals the saved file. No installer is ever opened, and
// every download window frees itself.
TEST_F(VagrantCommandsTest, InstallersDownloadAndRevealTheirPackage)
{
    ltf::test::HttpServer server;
    for (const char* name : {"/virtualbox.deb", "/vagrant.deb", "/lanternfold-helpers.deb"})
        server.server().Get(name, [](const httplib::Request&, httplib::Response& res) {
            // A 2048-byte body lets the test check that the whole file was saved.
            res.set_content(std::string(2048, 'p'), "application/vnd.debian.binary-package");
        });
    ASSERT_TRUE(server.start());
    Environment& environment = Environment::shared();
    environment.downloadsDirectory = home() + QStringLiteral("/Downloads"); // made by the first download
    environment.virtualBoxInstallerURL = server.url(QStringLiteral("/virtualbox.deb")).toString();
    environment.vagrantInstallerURL = server.url(QStringLiteral("/vagrant.deb")).toString();
    environment.helperAppsInstallerURL = server.url(QStringLiteral("/lanternfold-helpers.deb")).toString();

    struct Row {
        void (VagrantHelper::*install)();
        const char* title;
        const char* description;
        const char* file;
    };
    const Row rows[] = {
        {&VagrantHelper::installVirtualBox, "Downloading VirtualBox...",
         "The VirtualBox install program is now downloading.", "virtualbox.deb"},
        {&VagrantHelper::installVagrant, "Downloading Vagrant...", "The Vagrant install program is now downloading.",
         "vagrant.deb"},
        {&VagrantHelper::installHelperApps, "Downloading Helper Apps...",
         "The install program is now downloading and will automatically open.", "lanternfold-helpers.deb"},
    };
    VagrantHelper& helper = VagrantHelper::sharedInstance();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        (helper.*row.install)();
        DownloadWindowController* window = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* download = qobject_cast<DownloadWindowController*>(widget); download && download->isVisible())
                window = download;
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->windowTitle(), text(row.title));
        EXPECT_EQ(window->titleTextLabel()->text(), text(row.description));
        const QString saved = environment.downloadsDirectory + QLatin1Char('/') + text(row.file);
        const RecordingWorkspace::Request reveal{QStringLiteral("revealFile"), saved};
        EXPECT_TRUE(spinUntil([&] { return workspace->requests().contains(reveal); }));
        EXPECT_EQ(ltf::test::readFile(saved).size(), 2048);
    }
    for (const RecordingWorkspace::Request& request : workspace->requests())
        EXPECT_NE(request.action, QStringLiteral("openFile")) << "installers are never opened";
    EXPECT_TRUE(spinUntil([] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<DownloadWindowController*>(widget))
                return false;
        return true;
    })) << "each download window frees itself at the end";
}

// Answering "Install Now..." to the VirtualBox alert starts its download instead of the halt.
// Nothing listens at the configured URL, so the download window goes away and a second alert
// reports the failure, its text starting with the URL.
TEST_F(VagrantCommandsTest, InstallNowForVirtualBoxStartsItsDownload)
{
    Environment::shared().downloadsDirectory = makeFolder(QStringLiteral("Downloads"));
    Environment::shared().virtualBoxInstallerURL = QStringLiteral("http://127.0.0.1:9/virtualbox.deb");
    fake->setVirtualBoxInstalled(false);
    VagrantHelper& helper = helperWithOwnMachine();
    // Answer 0 picks the first button, "Install Now...".
    alerts->answer(0);
    EXPECT_FALSE(helper.haltEnvironment(helper.ltfEnvironment(), nullptr, nullptr));
    bool downloading = false;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* download = qobject_cast<DownloadWindowController*>(widget))
            downloading = download->windowTitle() == QStringLiteral("Downloading VirtualBox...");
    EXPECT_TRUE(downloading);
    EXPECT_TRUE(fake->calls().isEmpty());
    // Nothing listens there: the window goes and the user is told.
    EXPECT_TRUE(spinUntil([] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<DownloadWindowController*>(widget))
                return false;
        return true;
    }));
    ASSERT_TRUE(spinUntil([&] { return alerts->alerts().size() == 2; }));
    EXPECT_EQ(alerts->alerts()[1].messageText, QStringLiteral("The download failed"));
    EXPECT_TRUE(alerts->alerts()[1].informativeText.startsWith(Environment::shared().virtualBoxInstallerURL));
}

// The update's run state ends before its completion runs, so a destroy started from inside that
// completion keeps its own in-progress flag, status override and running timer.
TEST_F(VagrantCommandsTest, ACommandStartedFromACompletionKeepsItsRunState)
{
    // As a box update does when the machine is to be rebuilt: its completion
    // starts the destroy.
    VagrantHelper& helper = helperWithOwnMachine();
    const QString hold = home() + QStringLiteral("/release");
    std::optional<bool> inProgressInCompletion;
    std::shared_ptr<CommandRun> destroy;
    ASSERT_TRUE(helper.updateBoxEnvironment(helper.ltfEnvironment(), [&](int) {
        inProgressInCompletion = helper.commandInProgress();
        qputenv("FAKE_VAGRANT_HOLD", hold.toUtf8()); // the destroy waits for the test
        destroy = start(&VagrantHelper::destroyEnvironment, helper.ltfEnvironment());
    }, nullptr));
    ASSERT_TRUE(spinUntil([&] { return destroy != nullptr; }));
    ASSERT_TRUE(destroy->started);
    EXPECT_EQ(inProgressInCompletion, std::optional<bool>(false)) << "the update's run state ends before its completion";

    // The short wait gives any late clean-up from the update time to run before the destroy's
    // state is checked.
    spinFor(50);
    EXPECT_TRUE(helper.commandInProgress());
    EXPECT_EQ(helper.tempStatusOverride(), std::optional<QString>(text(kStatusDestroying)));
    EXPECT_TRUE(helper.taskRunTimer()->isActive());

    // Releasing the hold lets the destroy finish, after which its override is cleared.
    FakeVagrant::touch(hold);
    ASSERT_TRUE(finished(*destroy));
    EXPECT_FALSE(helper.tempStatusOverride().has_value());
}
