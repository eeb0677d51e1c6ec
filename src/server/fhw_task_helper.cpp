#include "server/fhw_task_helper.h"

#include "platform/dispatch.h"

#include <QCoreApplication>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace ltf {

namespace {

const QString kPathVariable = QStringLiteral("PATH");
const QString kExtraPathFolder = QStringLiteral("/usr/local/bin");
// A process whose runner is gone gets this long to honour the termination
// signal before it is killed.
constexpr int kOrphanGraceMilliseconds = 5000;

// Lets go of a process that nobody listens to any more: a running one is
// asked to terminate, killed after a grace period if it ignores that, and
// freed once it has ended.  Runs on the process's own (main) thread.
void releaseProcess(QProcess* process)
{
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater(); // may be inside one of its own signals
        return;
    }
    process->closeReadChannel(QProcess::StandardOutput);
    process->closeReadChannel(QProcess::StandardError);
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->terminate();
    QTimer::singleShot(kOrphanGraceMilliseconds, process, [process] { process->kill(); });
}

} // namespace

// ----------------------------------------------------------------------------
// ProcessTask

ProcessTask::ProcessTask(QString launchPath, QStringList arguments)
    : m_launchPath(std::move(launchPath))
    , m_arguments(std::move(arguments))
{
}

ProcessTask::~ProcessTask()
{
    QProcess* process = m_process.data();
    if (!process)
        return;
    QObject::disconnect(process, nullptr, nullptr, nullptr);
    if (!QCoreApplication::instance()) {
        // The application object is gone: no loop will reap the process any
        // more.  Ask it to end and leave it be; it must not be killed here.
        if (process->state() != QProcess::NotRunning)
            process->terminate();
        else
            delete process;
        return;
    }
    if (QThread::currentThread() == process->thread())
        releaseProcess(process);
    else
        QMetaObject::invokeMethod(process, [process] { releaseProcess(process); }, Qt::QueuedConnection);
}

bool ProcessTask::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning
        && m_reason == TerminationReason::NotEnded;
}

qint64 ProcessTask::processIdentifier() const
{
    return isRunning() ? m_process->processId() : 0;
}

void ProcessTask::terminate()
{
    if (isRunning())
        m_process->terminate();
}

void ProcessTask::kill()
{
    if (isRunning())
        m_process->kill();
}

QProcess* ProcessTask::makeProcess()
{
    if (hasLaunched())
        return nullptr;
    auto* process = new QProcess();
    m_process = process;
    process->setProgram(m_launchPath);
    process->setArguments(m_arguments);
    if (!m_currentDirectoryPath.isEmpty())
        process->setWorkingDirectory(m_currentDirectoryPath);
    if (m_endsWithProgram) {
        // In the child, before exec: the kernel kills it when this program
        // (the thread that starts it, the main thread) ends.  A program that
        // ended before the request took effect is no longer the parent.
        process->setChildProcessModifier([parent = ::getpid()] {
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
                ::_exit(kLaunchFailureStatus);
        });
    }

    // Made before the runner's own connections, so that the outcome is known
    // by the time the runner reacts to the same signals.
    QObject::connect(process, &QProcess::finished, process,
                     [this](int exitCode, QProcess::ExitStatus exitStatus) {
                         m_status = exitCode;
                         m_reason = exitStatus == QProcess::NormalExit ? TerminationReason::Exit
                                                                       : TerminationReason::UncaughtSignal;
                     });
    QObject::connect(process, &QProcess::errorOccurred, process, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        m_status = kLaunchFailureStatus;
        m_reason = TerminationReason::LaunchFailure;
    });
    return process;
}

// ----------------------------------------------------------------------------
// FHWTaskHelper

struct FHWTaskHelper::State : std::enable_shared_from_this<State> {
    std::shared_ptr<ProcessTask> task = std::make_shared<ProcessTask>();
    OutputHandler outputHandler;
    CompletionHandler completionHandler;
    QProcess* process = nullptr; // owned by task
    QList<QMetaObject::Connection> connections;
    bool launched = false;
    bool completed = false;

    ~State()
    {
        for (const QMetaObject::Connection& connection : connections)
            QObject::disconnect(connection);
        // Nobody listens to this process any more, and nothing would stop it
        // at quit: a runner that goes away takes its process with it.
        if (task)
            task->terminate();
    }

    // A call of one of the operations below that does nothing once the
    // runner is gone, and keeps the runner's state alive while it runs (a
    // handler may well drop the last reference to the runner).
    auto guarded(void (State::*operation)())
    {
        return [weak = weak_from_this(), operation] {
            if (auto self = weak.lock())
                (self.get()->*operation)();
        };
    }

    void receivedData() { read(QProcess::StandardOutput); }
    void receivedError() { read(QProcess::StandardError); }

    void read(QProcess::ProcessChannel channel)
    {
        const QByteArray chunk = channel == QProcess::StandardOutput ? process->readAllStandardOutput()
                                                                     : process->readAllStandardError();
        if (chunk.isEmpty() || completed)
            return;
        deliver(asciiText(chunk));
    }

    void deliver(const std::optional<QString>& text)
    {
        const OutputHandler handler = outputHandler; // the handler may replace itself
        if (handler)
            handler(text);
    }

    void processEnded() { complete(true); }

    void launchFailed()
    {
        // Reported from inside launch(); the caller hears of it from the loop.
        QTimer::singleShot(0, process, guarded(&State::completeWithoutOutput));
    }

    void completeWithoutOutput() { complete(false); }

    void complete(bool ran)
    {
        if (completed)
            return;
        if (ran) {
            // Whatever is still unread reaches the handler before the end.
            read(QProcess::StandardOutput);
            read(QProcess::StandardError);
            deliver(QString()); // the end of the output, once
        }
        completed = true;
        const CompletionHandler handler = completionHandler;
        if (handler)
            handler();
    }

    void terminateOnQuit() { task->terminate(); }
};

FHWTaskHelper::FHWTaskHelper()
    : m_state(std::make_shared<State>())
{
}

FHWTaskHelper::~FHWTaskHelper() = default;

const std::shared_ptr<ProcessTask>& FHWTaskHelper::task() const { return m_state->task; }

void FHWTaskHelper::setTask(std::shared_ptr<ProcessTask> task)
{
    if (!m_state->launched && task)
        m_state->task = std::move(task);
}

void FHWTaskHelper::setOutputHandler(OutputHandler handler) { m_state->outputHandler = std::move(handler); }

void FHWTaskHelper::setCompletionHandler(CompletionHandler handler)
{
    m_state->completionHandler = std::move(handler);
}

void FHWTaskHelper::launch()
{
    Q_ASSERT(Dispatch::isMainThread());
    State& state = *m_state;
    if (state.launched)
        return;
    QProcess* process = state.task->makeProcess();
    if (!process)
        return; // this description was already run by another runner
    state.launched = true;
    state.process = process;

    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::SeparateChannels);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString path = environment.value(kPathVariable);
    // An empty PATH entry would mean the current directory: never add one.
    environment.insert(kPathVariable,
                       path.isEmpty() ? kExtraPathFolder : path + QLatin1Char(':') + kExtraPathFolder);
    process->setProcessEnvironment(environment);

    state.connections << QObject::connect(process, &QProcess::readyReadStandardOutput, process,
                                          state.guarded(&State::receivedData))
                      << QObject::connect(process, &QProcess::readyReadStandardError, process,
                                          state.guarded(&State::receivedError))
                      << QObject::connect(process, &QProcess::finished, process,
                                          state.guarded(&State::processEnded))
                      << QObject::connect(process, &QProcess::errorOccurred, process,
                                          [failed = state.guarded(&State::launchFailed)](QProcess::ProcessError error) {
                                              if (error == QProcess::FailedToStart)
                                                  failed();
                                          });
    if (auto* app = QCoreApplication::instance())
        state.connections << QObject::connect(app, &QCoreApplication::aboutToQuit, process,
                                              state.guarded(&State::terminateOnQuit));
    process->start();
}

std::optional<QString> FHWTaskHelper::asciiText(const QByteArray& chunk)
{
    for (const char byte : chunk)
        if (static_cast<unsigned char>(byte) > 127)
            return std::nullopt;
    return QString::fromLatin1(chunk);
}

} // namespace ltf
