#pragma once

#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace ltf {

// The description of one external process: what to run, and, once it has
// ended, how it ended.  Configure it before handing it to an FHWTaskHelper;
// read it from the main thread once the runner's completion handler runs.
class ProcessTask {
public:
    enum class TerminationReason {
        NotEnded,       // not launched yet, or still running
        Exit,           // exited by itself; terminationStatus() is its exit code
        UncaughtSignal, // killed by a signal; terminationStatus() is the signal number
        LaunchFailure,  // could not be started; terminationStatus() is kLaunchFailureStatus
    };
    // The status of a program that could not be started (as a shell reports
    // a command it cannot run).
    static constexpr int kLaunchFailureStatus = 127;

    ProcessTask() = default;
    ProcessTask(QString launchPath, QStringList arguments);
    ~ProcessTask();
    ProcessTask(const ProcessTask&) = delete;
    ProcessTask& operator=(const ProcessTask&) = delete;

    const QString& launchPath() const { return m_launchPath; }
    void setLaunchPath(const QString& path) { m_launchPath = path; }
    const QStringList& arguments() const { return m_arguments; }
    void setArguments(const QStringList& arguments) { m_arguments = arguments; }
    // Empty: the application's current directory.
    const QString& currentDirectoryPath() const { return m_currentDirectoryPath; }
    void setCurrentDirectoryPath(const QString& path) { m_currentDirectoryPath = path; }
    // Whether the process is killed by the system when this program ends
    // in any way, a crash or SIGKILL included (for a process that must not
    // outlive it).  Set before launch.
    bool endsWithProgram() const { return m_endsWithProgram; }
    void setEndsWithProgram(bool ends) { m_endsWithProgram = ends; }

    bool hasLaunched() const { return m_process != nullptr || m_reason != TerminationReason::NotEnded; }
    bool isRunning() const;
    qint64 processIdentifier() const; // 0 when not running
    int terminationStatus() const { return m_status; }
    TerminationReason terminationReason() const { return m_reason; }

    // Sends the process the termination signal (SIGTERM); a process that
    // has not started or has already ended is left alone.
    void terminate();
    // The same with the kill signal (SIGKILL), for a process that ignores
    // the termination signal.
    void kill();

private:
    friend class FHWTaskHelper;
    // Creates the process (on the calling thread, which must be the main
    // thread) and starts recording how it ends.  nullptr when already made.
    QProcess* makeProcess();

    QString m_launchPath;
    QStringList m_arguments;
    QString m_currentDirectoryPath;
    bool m_endsWithProgram = false;
    QPointer<QProcess> m_process;
    int m_status = 0;
    TerminationReason m_reason = TerminationReason::NotEnded;
};

// Runs one external process: standard input from the null device, PATH
// extended by ":/usr/local/bin", every chunk of standard output and standard
// error handed to the output handler as 7-bit ASCII text (no text for a chunk
// holding any other byte), the end of the output once as the empty text, and
// the completion handler called once when the process has ended, after all of
// its output.  A program that cannot be started gives no output and still
// completes once (with LaunchFailure in its task).  Both handlers run on the
// main thread.  The process gets the termination signal when the application is
// about to quit, and when the runner is destroyed while the process runs.
class FHWTaskHelper {
public:
    using OutputHandler = std::function<void(std::optional<QString>)>;
    using CompletionHandler = std::function<void()>;

    FHWTaskHelper();
    ~FHWTaskHelper();
    FHWTaskHelper(const FHWTaskHelper&) = delete;
    FHWTaskHelper& operator=(const FHWTaskHelper&) = delete;

    const std::shared_ptr<ProcessTask>& task() const;
    void setTask(std::shared_ptr<ProcessTask> task);
    void setOutputHandler(OutputHandler handler);
    void setCompletionHandler(CompletionHandler handler);

    // Starts the process.  Once per runner, on the main thread.
    void launch();

    // The text of one chunk: every byte 0..127 or no text at all.
    static std::optional<QString> asciiText(const QByteArray& chunk);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace ltf
