#pragma once

#include "server/vagrant_environment.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace ltf {

class FHWTaskHelper;
class FileWatcher;
class OutputWindowController;
class ProcessTask;
struct VagrantCommand;

// The program's view of Vagrant: the table of the user's machines read from
// Vagrant's machine index (reread whenever the index changes on disk), the
// program's own machine among them, and its status published in the
// standard defaults for the status pill; and every Vagrant command run on
// the machine, with its output window, log file, elapsed time, status line
// and progress.  One instance, created on the main thread and used only there.
class VagrantHelper : public QObject {
    Q_OBJECT
public:
    static VagrantHelper& sharedInstance();
    VagrantHelper(); // loads the index, starts watching it, publishes the status
    ~VagrantHelper() override;

    // ---- Machine index

    // <VAGRANT_HOME, or ~/.vagrant.d>/data/machine-index/index
    static QString pathToMachineIndex();
    static QString pathToMachineIndexDirectory();

    // Rebuilds the table from the index file; a missing, unreadable or
    // malformed file leaves it empty (a malformed entry is skipped).
    void loadEnvironments();
    // Chooses the own machine and writes vmStatusText and vmFullStatusText.
    void updateStatusOfLTFEnvironment();

    const VagrantEnvironments& environments() const { return m_environments; }
    std::vector<VagrantEnvironment> environmentsArray() const;
    // The program's own machine: absent until one is found in the index,
    // then the one last chosen (also after it has left the index).
    const std::optional<VagrantEnvironment>& ltfEnvironment() const { return m_ltfEnvironment; }
    // True when a machine of the table as last loaded lives in the Vagrant
    // project folder of the support folder.
    bool virtualMachineIsInstalled() const;

    // The status line shown while an operation runs.  Setting it does not
    // recompute the status; call updateStatusOfLTFEnvironment() afterwards.
    const std::optional<QString>& tempStatusOverride() const { return m_tempStatusOverride; }
    void setTempStatusOverride(const std::optional<QString>& text) { m_tempStatusOverride = text; }

    // Output chunks received from the running command, and how many are
    // expected (0: no expectation); shown in the status line.
    unsigned long taskUnitCount() const { return m_taskUnitCount; }
    void setTaskUnitCount(unsigned long count) { m_taskUnitCount = count; }
    unsigned long taskMaxUnitCount() const { return m_taskMaxUnitCount; }
    void setTaskMaxUnitCount(unsigned long count) { m_taskMaxUnitCount = count; }

    // ---- Components

    // Whether a `vagrant` program lies in one of the search folders (a
    // setting); each one found becomes pathToVagrant in turn, so the last
    // folder of the list wins.  pathToVagrant keeps its value when none is found.
    bool vagrantIsInstalled();
    // Whether VirtualBox's `vboxwebsrv` lies in one of the search folders.
    bool virtualBoxIsInstalled() const;
    const QString& pathToVagrant() const { return m_pathToVagrant; }
    // Vagrant, VirtualBox and the program's machine are all present.
    bool allRequiredComponentsAreInstalled();
    // Whether Vagrant and VirtualBox are present and VirtualBox's kernel
    // module is loaded (a line of the module list, a setting, starts with
    // "vboxdrv").  The block runs on the main thread: at once once the module
    // has been seen, else after the list has been read in the background.
    void helperAppsAreInstalled(std::function<void(bool installed)> block);
    // Once seen loaded, the module counts as loaded for the life of the process.
    bool virtualBoxKextsWereDetected() const { return m_virtualBoxKextsWereDetected; }

    // Download an installer into the Downloads folder and show it in the
    // file manager (never opened or run).
    void installVirtualBox();
    void installVagrant();
    void installHelperApps();

    // ---- Machine commands

    // The completion receives the process's exit status; either block may
    // be empty.  Each command answers whether it started: false when the
    // pre-flight refused it (an install alert was shown) or when the record
    // has no hexadecimal machine id (logged); then neither block is ever
    // called.  Every command line runs as /bin/bash -c <line>, with the
    // inserted values quoted for the shell where they need it.
    using CompletionHandler = std::function<void(int exitStatus)>;
    using OutputHandler = std::function<void(std::optional<QString>)>;

    bool upEnvironment(const std::optional<VagrantEnvironment>& environment, CompletionHandler completionHandler,
                       OutputHandler outputHandler);
    bool suspendEnvironment(const std::optional<VagrantEnvironment>& environment, CompletionHandler completionHandler,
                            OutputHandler outputHandler);
    bool resumeEnvironment(const std::optional<VagrantEnvironment>& environment, CompletionHandler completionHandler,
                           OutputHandler outputHandler);
    bool haltEnvironment(const std::optional<VagrantEnvironment>& environment, CompletionHandler completionHandler,
                         OutputHandler outputHandler);
    // Skips the machine test of the pre-flight, but needs a machine id.
    bool destroyEnvironment(const std::optional<VagrantEnvironment>& environment, CompletionHandler completionHandler,
                            OutputHandler outputHandler);
    bool reloadEnvironment(const std::optional<VagrantEnvironment>& environment, CompletionHandler completionHandler,
                           OutputHandler outputHandler);
    bool updateBoxEnvironment(const std::optional<VagrantEnvironment>& environment, CompletionHandler completionHandler,
                              OutputHandler outputHandler);

    // Compiles the machine definition and creates the machine in the Vagrant
    // project folder ("Setup"); from now on every command shows its window.
    // No pre-flight of its own.  While a set-up runs, another one is not
    // started (its handlers are never called).
    void setupVirtualMachineWithCompletionHandler(CompletionHandler completionHandler, OutputHandler outputHandler);
    bool setupInProgress() const { return m_setupInProgress; }

    // True when a command may run: VirtualBox and Vagrant are present and,
    // unless skipped, the program's machine is known.  Otherwise shows the
    // first missing component's install alert (application-modal) and
    // answers false, whichever button was pressed.
    bool preflightVagrantCommand(bool skipMachineTest);
    // While the program quits on a signal or at the end of the session no
    // one answers alerts: a refused pre-flight is then only logged.
    void setPreflightAlertsShown(bool shown) { m_preflightAlertsShown = shown; }

    // Runs a prepared command with its output window: elapsed time, status
    // line, progress, log file, and the outcome in the window's title.  The
    // window shows when the user's setting asks for it, or with showWindow.
    void runTask(const std::shared_ptr<ProcessTask>& task, OutputWindowController* outputWindow,
                 CompletionHandler completionHandler, OutputHandler outputHandler, bool showWindow = false);
    // Starts a process runner with the two handlers and holds it until its
    // process has ended.
    void launchTaskHelper(const std::shared_ptr<ProcessTask>& task, std::function<void()> completionHandler,
                          std::function<void(std::optional<QString>)> outputHandler);

    bool commandInProgress() const { return m_commandInProgress; }
    const QDateTime& taskStartDate() const { return m_taskStartDate; }
    void setTaskStartDate(const QDateTime& date) { m_taskStartDate = date; }
    QTimer* taskRunTimer() const { return m_taskRunTimer; }
    // One tick of the elapsed-time timer: writes vmTaskTimer from taskStartDate.
    void taskRunTimerTick();
    // "(mm:ss)" for a number of elapsed seconds (minutes may have more digits).
    static QString elapsedTimeText(double seconds);
    // The runners still held (their processes have not all ended).
    const std::vector<std::shared_ptr<FHWTaskHelper>>& taskHelpers() const { return m_taskHelpers; }

    static constexpr int kTaskRunTimerIntervalMs = 100;
    static constexpr int kTaskCountResetDelayMs = 2000;

private:
    bool runCommand(const VagrantCommand& command, const std::optional<VagrantEnvironment>& environment,
                    CompletionHandler completionHandler, OutputHandler outputHandler);
    void taskOutput(OutputWindowController* outputWindow, const std::optional<QString>& text,
                    const OutputHandler& outputHandler);
    void taskEnded(const std::shared_ptr<ProcessTask>& task, OutputWindowController* outputWindow,
                   const CompletionHandler& completionHandler);
    void downloadInstaller(const QString& title, const QString& description, const QString& url);
    void machineIndexChanged();

    VagrantEnvironments m_environments;
    std::optional<VagrantEnvironment> m_ltfEnvironment;
    std::optional<QString> m_tempStatusOverride;
    unsigned long m_taskUnitCount = 0;
    unsigned long m_taskMaxUnitCount = 0;
    std::unique_ptr<FileWatcher> m_watcher;

    QString m_pathToVagrant;
    bool m_commandInProgress = false;
    QDateTime m_taskStartDate;
    QTimer* m_taskRunTimer = nullptr;
    std::vector<std::shared_ptr<FHWTaskHelper>> m_taskHelpers;
    // Output windows of running commands (freed with the helper).
    QList<QPointer<OutputWindowController>> m_runningWindows;
    bool m_virtualBoxKextsWereDetected = false;
    bool m_setupInProgress = false;
    bool m_preflightAlertsShown = true;
};

} // namespace ltf
