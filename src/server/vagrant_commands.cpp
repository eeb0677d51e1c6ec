// VagrantHelper's commands: the Vagrant command runner, its pre-flight, the
// component checks and the installers.  The machine index lives in
// vagrant_helper.cpp.
#include "server/vagrant_helper.h"

#include "platform/alerts.h"
#include "platform/defaults.h"
#include "platform/dispatch.h"
#include "platform/environment.h"
#include "platform/log.h"
#include "platform/shell_quote.h"
#include "server/download_window_controller.h"
#include "server/fhw_task_helper.h"
#include "server/keys.h"
#include "server/output_window_controller.h"
#include "server/status_pill_access.h"
#include "server/wendle_compiler.h"
#include "store/application_extras.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace ltf {

// One row of the command table.
struct VagrantCommand {
    const char* verb;           // for the log
    const char* lineFormat;     // %1 pathToVagrant, %2 the machine id
    // Stored in m_tempStatusOverride while the command runs; taskEnded clears it.
    const char* statusOverride;
    const char* titleFormat;    // %1 the friendly name
    // Handed to the output window through setTaskIdentifier.
    const char* taskIdentifier;
    // When nonzero, it becomes m_taskMaxUnitCount, the denominator of the output-driven progress
    // fraction.
    unsigned long expectedChunks; // 0: not set by the command
    // False makes pre-flight skip the check for an existing machine; in this table, only destroy
    // has it false.
    bool machineTest;
};

namespace {

using Command = VagrantCommand;

// Only up and reload give an expected chunk count; the other rows leave m_taskMaxUnitCount as it
// already is.
const Command kUp{"up", kVagrantUpFormat, kStatusStarting, kTitleStartingFormat, kTaskUp, kUpExpectedChunks, true};
const Command kSuspend{"suspend", kVagrantSuspendFormat, kStatusPausing, kTitlePausingFormat, kTaskSuspend, 0, true};
const Command kResume{"resume", kVagrantResumeFormat, kStatusResuming, kTitleResumingFormat, kTaskResume, 0, true};
const Command kHalt{"halt", kVagrantHaltFormat, kStatusStopping, kTitlePoweringOffFormat, kTaskHalt, 0, true};
const Command kDestroy{"destroy", kVagrantDestroyFormat, kStatusDestroying, kTitleDestroyingFormat, kTaskDestroy, 0,
                       false};
const Command kReload{"reload", kVagrantReloadFormat, kStatusRestarting, kTitleRestartingFormat, kTaskReload,
                      kReloadExpectedChunks, true};
// The two-word verb appears only in log messages; the command itself comes from the line format.
const Command kUpdateBox{"box update", kVagrantUpdateBoxFormat, kStatusUpdating, kTitleUpdatingFormat, kTaskUpdate, 0,
                         true};

// Turns the table's C string constants into QString, mapping each byte to the code point of the
// same value.
QString latin1(const char* text) { return QString::fromLatin1(text); }

bool isHexadecimal(const QString& text)
{
    // \A and \z anchor the pattern to the whole string, and + needs at least one digit, so "3fa9"
    // passes while an empty string or "3fa9 x" fails.
    static const QRegularExpression pattern(QStringLiteral("\\A[0-9A-Fa-f]+\\z"));
    return pattern.match(text).hasMatch();
}

// The exit status the caller sees: the program's own, or the shell's
// convention for a program killed by a signal or one that could not start.
int exitStatusOf(const ProcessTask& task)
{
    switch (task.terminationReason()) {
    case ProcessTask::TerminationReason::Exit:
        return task.terminationStatus();
    case ProcessTask::TerminationReason::UncaughtSignal:
        // Follows the shell convention, so a process ended by signal 9 reports 137.
        return 128 + task.terminationStatus();
    case ProcessTask::TerminationReason::LaunchFailure:
        return ProcessTask::kLaunchFailureStatus;
    case ProcessTask::TerminationReason::NotEnded:
        break;
    }
    // NotEnded lands here, so a task that has not finished is reported as status 1 rather than
    // success.
    return 1;
}

// Asks whether to install a missing component; true for "Install Now...".
bool offerInstall(const char* message, const char* informative)
{
    Alert alert;
    alert.messageText = latin1(message);
    alert.informativeText = latin1(informative);
    alert.buttons = {latin1(kInstallNowButton), latin1(kNoButton)};
    // Index 0 is the first button, Install Now; any other answer, including No, declines.
    return Alerts::runModal(alert).buttonIndex == 0;
}

// Whether a line of the kernel's module list names VirtualBox's driver.
bool moduleListHasVirtualBox(const QString& path)
{
    QFile file(path);
    // A missing or unreadable module list counts as the driver not being loaded.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    const QByteArray module(kVirtualBoxModuleName);
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        // simplified trims the line and collapses runs of whitespace, so the first word is the
        // module name whatever the column spacing. A blank line yields one empty word, which never
        // matches.
        const QList<QByteArray> words = line.simplified().split(' ');
        if (!words.isEmpty() && words.first() == module)
            return true;
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------------------
// Components

bool VagrantHelper::allRequiredComponentsAreInstalled()
{
    // Unlike helperAppsAreInstalled, this also needs the machine and never reads the kernel module
    // list.
    return vagrantIsInstalled() && virtualBoxIsInstalled() && virtualMachineIsInstalled();
}

void VagrantHelper::helperAppsAreInstalled(std::function<void(bool installed)> block)
{
    // Once the driver has been seen, the list is not read again and block runs synchronously on
    // the calling thread.
    if (m_virtualBoxKextsWereDetected) {
        const bool installed = vagrantIsInstalled() && virtualBoxIsInstalled();
        if (block)
            block(installed);
        return;
    }
    // The path is read here and captured by value, so the background lambda does not touch the
    // environment.
    const QString moduleList = Environment::shared().moduleListPath;
    // The QPointer lets the main-thread continuation notice that the helper was destroyed while
    // the file was being read; in that case block is never called.
    const QPointer<VagrantHelper> self(this);
    Dispatch::background([self, moduleList, block = std::move(block)] {
        const bool loaded = moduleListHasVirtualBox(moduleList);
        Dispatch::onMain([self, loaded, block] {
            if (!self)
                return;
            // Only a positive result is remembered; after a miss, the next call reads the file
            // again.
            if (loaded)
                self->m_virtualBoxKextsWereDetected = true;
            const bool installed =
                self->m_virtualBoxKextsWereDetected && self->vagrantIsInstalled() && self->virtualBoxIsInstalled();
            if (block)
                block(installed);
        });
    });
}

// All three installers go through downloadInstaller and differ only in title, description and the
// environment's URL.
void VagrantHelper::installVirtualBox()
{
    downloadInstaller(latin1(kVirtualBoxDownloadTitle), latin1(kVirtualBoxDownloadDescription),
                      Environment::shared().virtualBoxInstallerURL);
}

void VagrantHelper::installVagrant()
{
    downloadInstaller(latin1(kVagrantDownloadTitle), latin1(kVagrantDownloadDescription),
                      Environment::shared().vagrantInstallerURL);
}

void VagrantHelper::installHelperApps()
{
    downloadInstaller(latin1(kHelperAppsDownloadTitle), latin1(kHelperAppsDownloadDescription),
                      Environment::shared().helperAppsInstallerURL);
}

void VagrantHelper::downloadInstaller(const QString& title, const QString& description, const QString& url)
{
    // The XDG download folder is made when missing (the window itself never
    // makes it); a failure to make it shows as the download's own error.
    QDir().mkpath(Environment::shared().downloadsDirectory);
    // The window frees itself when the download has ended; a failed one
    // (not a cancelled one) is reported.
    auto* window = new DownloadWindowController();
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(title, description);
    window->showWindow();
    window->setFileURL(QUrl(url));
    window->setOpenAfterComplete(true); // shows the package in the file manager
    // url is captured by value because the callback runs after this call has returned; the
    // response and file path are ignored.
    window->beginDownload([url](const std::optional<HttpResponse>&, const QString&, const std::optional<HttpError>& error) {
        if (!error || error->cancelled)
            return;
        Log::write(latin1(kDownloadFailedLogFormat).arg(url, error->message));
        Alert alert;
        alert.messageText = latin1(kDownloadFailedMessage);
        alert.informativeText = latin1(kDownloadFailedInformativeFormat).arg(url, error->message);
        Alerts::beginSheet(alert, nullptr, nullptr);
    });
}

// ---------------------------------------------------------------------------
// Machine commands

bool VagrantHelper::upEnvironment(const std::optional<VagrantEnvironment>& environment,
                                  CompletionHandler completionHandler, OutputHandler outputHandler)
{
    // Each public command is runCommand with one table row. When pre-flight or the id check
    // refuses, the method returns false and neither handler is ever called.
    return runCommand(kUp, environment, std::move(completionHandler), std::move(outputHandler));
}

bool VagrantHelper::suspendEnvironment(const std::optional<VagrantEnvironment>& environment,
                                       CompletionHandler completionHandler, OutputHandler outputHandler)
{
    return runCommand(kSuspend, environment, std::move(completionHandler), std::move(outputHandler));
}

bool VagrantHelper::resumeEnvironment(const std::optional<VagrantEnvironment>& environment,
                                      CompletionHandler completionHandler, OutputHandler outputHandler)
{
    return runCommand(kResume, environment, std::move(completionHandler), std::move(outputHandler));
}

bool VagrantHelper::haltEnvironment(const std::optional<VagrantEnvironment>& environment,
                                    CompletionHandler completionHandler, OutputHandler outputHandler)
{
    return runCommand(kHalt, environment, std::move(completionHandler), std::move(outputHandler));
}

bool VagrantHelper::destroyEnvironment(const std::optional<VagrantEnvironment>& environment,
                                       CompletionHandler completionHandler, OutputHandler outputHandler)
{
    return runCommand(kDestroy, environment, std::move(completionHandler), std::move(outputHandler));
}

bool VagrantHelper::reloadEnvironment(const std::optional<VagrantEnvironment>& environment,
                                      CompletionHandler completionHandler, OutputHandler outputHandler)
{
    return runCommand(kReload, environment, std::move(completionHandler), std::move(outputHandler));
}

bool VagrantHelper::updateBoxEnvironment(const std::optional<VagrantEnvironment>& environment,
                                         CompletionHandler completionHandler, OutputHandler outputHandler)
{
    return runCommand(kUpdateBox, environment, std::move(completionHandler), std::move(outputHandler));
}

bool VagrantHelper::runCommand(const VagrantCommand& command, const std::optional<VagrantEnvironment>& environment,
                               CompletionHandler completionHandler, OutputHandler outputHandler)
{
    // For destroy, this passes true and skips the existing-machine test; a refusal here may
    // already have started an installer or set-up.
    if (!preflightVagrantCommand(!command.machineTest))
        return false;
    // The id goes into a shell line: only a hexadecimal one (what Vagrant
    // writes) is accepted.
    if (!environment || environment->hexId.isEmpty()) {
        Log::write(latin1(kRefusedNoMachineFormat).arg(latin1(command.verb)));
        return false;
    }
    if (!isHexadecimal(environment->hexId)) {
        Log::write(latin1(kRefusedMachineIdFormat).arg(latin1(command.verb), environment->hexId));
        return false;
    }

    // Both values are shell-quoted before substitution. A single arg call fills %1 and %2
    // together, so a "%2" inside the Vagrant path is not substituted again.
    const QString line =
        latin1(command.lineFormat).arg(ShellQuote::quote(m_pathToVagrant), ShellQuote::quote(environment->hexId));
    // The whole command line goes to the shell as a single argument after its option.
    auto task = std::make_shared<ProcessTask>(latin1(kCommandShell), QStringList{latin1(kCommandShellOption), line});

    // Set before updateStatusOfLTFEnvironment so that the displayed status changes at once.
    m_tempStatusOverride = latin1(command.statusOverride);
    updateStatusOfLTFEnvironment();

    auto* outputWindow = new OutputWindowController();
    outputWindow->setWindowTitle(latin1(command.titleFormat).arg(environment->friendlyName()));
    outputWindow->setTaskIdentifier(latin1(command.taskIdentifier));

    // A zero leaves any earlier maximum in place until taskEnded's delayed reset clears it.
    if (command.expectedChunks != 0)
        m_taskMaxUnitCount = command.expectedChunks;

    runTask(task, outputWindow, std::move(completionHandler), std::move(outputHandler));
    return true;
}

void VagrantHelper::setupVirtualMachineWithCompletionHandler(CompletionHandler completionHandler,
                                                             OutputHandler outputHandler)
{
    // A second request while set-up is running is only logged, and its handlers are dropped
    // without being called.
    if (m_setupInProgress) {
        Log::write(latin1(kSetupAlreadyRunning));
        return;
    }
    m_setupInProgress = true;
    // The wrapper clears the flag before the caller's handler runs, so that handler may start
    // set-up again.
    completionHandler = [this, completion = std::move(completionHandler)](int status) {
        m_setupInProgress = false;
        if (completion)
            completion(status);
    };
    // The Wendle file is compiled before the set-up command is built and launched.
    WendleCompiler(ApplicationExtras::wendleFilePath()).compile();

    // %1 is the quoted Vagrant project directory and %2 the quoted Vagrant path.
    const QString line = latin1(kSetupCommandFormat)
                             .arg(ShellQuote::quote(ApplicationExtras::vagrantProjectDirectory()),
                                  ShellQuote::quote(m_pathToVagrant));
    auto task = std::make_shared<ProcessTask>(latin1(kCommandShell), QStringList{latin1(kCommandShellOption), line});

    auto* outputWindow = new OutputWindowController();
    outputWindow->setWindowTitle(latin1(kSetupWindowTitle));
    outputWindow->setTaskIdentifier(latin1(kTaskSetup));

    // The first set-up takes many minutes: its window is shown whatever the
    // setting says, which stays as the user left it.
    runTask(task, outputWindow, std::move(completionHandler), std::move(outputHandler), true);
}

bool VagrantHelper::preflightVagrantCommand(bool skipMachineTest)
{
    // Without anyone to answer, a refusal is only logged.
    auto offer = [this](const char* message, const char* informative) {
        if (m_preflightAlertsShown)
            return offerInstall(message, informative);
        Log::write(latin1(kPreflightRefusedFormat).arg(latin1(message)));
        return false;
    };
    // The checks run in order: VirtualBox, then Vagrant, then the machine. The first missing one
    // ends pre-flight with false, even when its installer has been started.
    if (!virtualBoxIsInstalled()) {
        if (offer(kVirtualBoxMissingMessage, kVirtualBoxMissingInformative))
            installVirtualBox();
        return false;
    }
    if (!vagrantIsInstalled()) {
        if (offer(kVagrantMissingMessage, kVagrantMissingInformative))
            installVagrant();
        return false;
    }
    if (skipMachineTest)
        return true;
    // A present m_ltfEnvironment is taken to mean a machine exists; only its absence leads to the
    // set-up offer.
    if (m_ltfEnvironment)
        return true;
    if (offer(kMachineMissingMessage, kMachineMissingInformative))
        setupVirtualMachineWithCompletionHandler(nullptr, nullptr);
    return false;
}

// ---------------------------------------------------------------------------
// Running a command

void VagrantHelper::runTask(const std::shared_ptr<ProcessTask>& task, OutputWindowController* outputWindow,
                            CompletionHandler completionHandler, OutputHandler outputHandler, bool showWindow)
{
    // The start date and unit count are reset for each command; taskRunTimerTick measures elapsed
    // time from this date.
    m_taskStartDate = QDateTime::currentDateTime();
    m_taskUnitCount = 0;

    // The timer is created once, parented to the helper, and reused by every later command.
    if (!m_taskRunTimer) {
        m_taskRunTimer = new QTimer(this);
        m_taskRunTimer->setInterval(kTaskRunTimerIntervalMs);
        connect(m_taskRunTimer, &QTimer::timeout, this, &VagrantHelper::taskRunTimerTick);
    }
    m_taskRunTimer->start(); // a timer still running for an earlier command starts over

    // The window exists hidden; it is shown only when asked for.
    const QPointer<OutputWindowController> window(outputWindow);
    // A null window is neither tracked nor shown, and the command still runs.
    if (window) {
        m_runningWindows << window;
        if (showWindow || Defaults::standard().boolForKey(latin1(kAutoShowLogWindow)))
            window->showWindow();
    }

    // The bar creeps to nine tenths over two minutes.
    StatusPillAccess::setProgress(0.9, true, 120.0, false);

    // Cleared again in taskEnded, before the caller's completion runs.
    m_commandInProgress = true;

    // window is a QPointer, so taskEnded and taskOutput receive null if the window was destroyed
    // in the meantime; capturing task keeps the process object alive until the end.
    launchTaskHelper(
        task,
        [this, task, window, completion = std::move(completionHandler)] { taskEnded(task, window, completion); },
        [this, window, output = std::move(outputHandler)](std::optional<QString> text) {
            taskOutput(window, text, output);
        });
}

void VagrantHelper::launchTaskHelper(const std::shared_ptr<ProcessTask>& task, std::function<void()> completionHandler,
                                     std::function<void(std::optional<QString>)> outputHandler)
{
    auto helper = std::make_shared<FHWTaskHelper>();
    helper->setTask(task);
    helper->setOutputHandler(std::move(outputHandler));
    // Held until its process has ended; let go of once the completion is over.
    const FHWTaskHelper* key = helper.get();
    // key is a raw pointer used only for comparison, so the handler stored inside the helper does
    // not keep the helper itself alive.
    helper->setCompletionHandler([this, key, completion = std::move(completionHandler)] {
        if (completion)
            completion();
        // Removal is deferred to the event loop so that the helper is not destroyed while its own
        // completion handler is still on the stack.
        QTimer::singleShot(0, this, [this, key] {
            std::erase_if(m_taskHelpers, [key](const auto& held) { return held.get() == key; });
        });
    });
    // m_taskHelpers owns the helper until that deferred removal.
    m_taskHelpers.push_back(helper);
    helper->launch();
}

void VagrantHelper::taskOutput(OutputWindowController* outputWindow, const std::optional<QString>& text,
                               const OutputHandler& outputHandler)
{
    if (outputWindow)
        outputWindow->addOutput(text);
    if (outputHandler)
        outputHandler(text);
    // Each output callback counts as one unit, whatever the length of its text.
    ++m_taskUnitCount;
    updateStatusOfLTFEnvironment();
    // For example, with a maximum of 200, the fiftieth chunk moves the pill to 0.25. With no
    // maximum, only the creep started in runTask shows.
    if (m_taskMaxUnitCount != 0)
        StatusPillAccess::setProgress(double(m_taskUnitCount) / double(m_taskMaxUnitCount), true, 0.35, false);
}

void VagrantHelper::taskEnded(const std::shared_ptr<ProcessTask>& task, OutputWindowController* outputWindow,
                              const CompletionHandler& completionHandler)
{
    const QPointer<OutputWindowController> window(outputWindow);
    // The status is computed once and used for the title, the pill and the caller's completion
    // alike.
    const int exitStatus = exitStatusOf(*task);
    // The title is read before it is changed, so the error or complete format wraps the original
    // title.
    const QString title = window ? window->windowTitle() : QString();

    double progress = 0.0;
    // Any nonzero status, launch failure included, takes the error path and resets the pill to 0.
    if (exitStatus != 0) {
        if (window)
            window->setWindowTitle(latin1(kErrorTitleFormat).arg(title));
    } else {
        if (window) {
            window->setWindowTitle(latin1(kCompleteTitleFormat).arg(title));
            window->addOutput(latin1(kCompleteOutputLine));
            if (Defaults::standard().boolForKey(latin1(kAutoCloseOutputWindow)))
                window->close();
        }
        progress = 1.0;
    }
    // Only this call asks the pill to hide when done, with a one-second animation.
    StatusPillAccess::setProgress(progress, true, 1.0, true);

    // The runner's own bookkeeping comes before the caller's completion, so
    // that a command the completion starts keeps its state.
    if (window)
        window->finish();

    m_tempStatusOverride.reset();
    if (m_taskRunTimer)
        m_taskRunTimer->stop();
    // Removes the elapsed-time text that taskRunTimerTick kept writing into the defaults.
    Defaults::standard().removeObject(latin1(kVMTaskTimer));

    // Also when another command has started in the meantime.
    QTimer::singleShot(kTaskCountResetDelayMs, this, [this] {
        m_taskUnitCount = 0;
        m_taskMaxUnitCount = 0;
        updateStatusOfLTFEnvironment();
    });

    m_commandInProgress = false;

    if (completionHandler)
        completionHandler(exitStatus);

    // The window stays while the user looks at it and frees itself when
    // closed; a hidden one is let go of now.
    m_runningWindows.removeAll(window);
    // Also drops entries whose windows have already been destroyed.
    m_runningWindows.removeAll(QPointer<OutputWindowController>());
    if (window) {
        if (window->isVisible())
            window->setAttribute(Qt::WA_DeleteOnClose);
        else
            window->deleteLater();
    }
}

// ---------------------------------------------------------------------------
// Elapsed time

void VagrantHelper::taskRunTimerTick()
{
    // msecsTo is negative when the clock now reads earlier than the start, so abs keeps the
    // elapsed time positive.
    const double elapsed = std::abs(double(m_taskStartDate.msecsTo(QDateTime::currentDateTime()))) / 1000.0;
    // The text is rewritten on every tick under kVMTaskTimer, and taskEnded removes it.
    Defaults::standard().setString(latin1(kVMTaskTimer), elapsedTimeText(elapsed));
}

QString VagrantHelper::elapsedTimeText(double seconds)
{
    // For example, 125.7 seconds floors to 125 and fills the format with 02 and 05. Minutes never
    // roll into hours, so 3700 seconds gives 61 and 40.
    const qint64 whole = qint64(std::floor(std::abs(seconds)));
    const QChar zero = QLatin1Char('0');
    return latin1(kTaskTimerFormat)
        .arg(QStringLiteral("%1").arg(whole / 60, 2, 10, zero), QStringLiteral("%1").arg(whole % 60, 2, 10, zero));
}

} // namespace ltf
