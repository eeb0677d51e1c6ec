/*
 * Runs shell commands in the virtual machine over SSH. Each command gets a fresh SSHSession from
 * openSession(), on a background job or on the caller's thread. A State object holds the most
 * recent session, its connected flag and weak references to the sessions still at work, all under
 * one mutex. The manager owns the State; background jobs hold it strongly and session handlers
 * hold it weakly. A cancel handler registered with Dispatch marks the State cancelled and cancels
 * every working session, and after that openSession() opens nothing. When an authorized session is
 * disconnected, the manager logs it and reconnects in the background.
 */
#include "server/ssh_manager.h"

#include "platform/dispatch.h"
#include "platform/log.h"
#include "platform/shared_instance.h"
#include "server/keys.h"
#include "server/vm_environment.h"
#include "store/application_extras.h"

#include <QFile>

#include <mutex>
#include <vector>

namespace ltf {

// Shared by the manager, its background jobs and its sessions' handlers. Every field is read and
// written under mutex.
struct SSHManager::State {
    mutable std::mutex mutex;
    std::shared_ptr<SSHSession> session;
    bool isConnected = false;
    // Every session still connecting or running a command, so that all of
    // them stop when the program finishes its background work; after that,
    // no session is opened any more.
    std::vector<std::weak_ptr<SSHSession>> working;
    bool cancelled = false;

    // Sets cancelled and collects the live sessions under the lock, then cancels them outside it,
    // so no session's cancel() runs while the state mutex is held.
    void cancelAll()
    {
        std::vector<std::shared_ptr<SSHSession>> sessions;
        {
            std::lock_guard<std::mutex> lock(mutex);
            cancelled = true;
            for (const auto& weak : working)
                if (auto session = weak.lock())
                    sessions.push_back(std::move(session));
        }
        for (const auto& session : sessions)
            session->cancel();
    }
};

namespace {

using State = SSHManager::State;

QString format(const char* text, const QString& value)
{
    return QString::fromLatin1(text).arg(value);
}

// Read from the current machine settings on each connect, so a changed setting applies to the next
// session.
SSHSession::Settings currentSettings()
{
    SSHSession::Settings settings;
    settings.host = vm::sshHost();
    settings.port = vm::sshPort();
    settings.user = vm::sshUser();
    settings.connectTimeoutMs = vm::sshConnectTimeoutMs();
    settings.knownHostsFile = SSHManager::knownHostsFile();
    return settings;
}

// Returns an empty array when the key file cannot be read; openSession() then skips authentication
// and the session stays unauthorized.
QByteArray readPrivateKey()
{
    QFile file(vm::sshPrivateKeyPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Declared ahead because openSession() installs a handler that calls it, and it calls
// connectInBackground(), which calls openSession().
void handleDisconnect(const std::shared_ptr<State>& state, const QString& error);

// Opens a new session, makes it the current one and authenticates it with
// the machine's key.  The caller keeps using the session it got back, so a
// later connect on another thread never takes it away.
std::shared_ptr<SSHSession> openSession(const std::shared_ptr<State>& state, bool* authorized)
{
    std::shared_ptr<SSHSession> session = SSHSession::create(currentSettings());
    // The handler holds the State weakly because the State holds the session. A strong reference
    // would form a cycle that keeps both alive.
    std::weak_ptr<State> weakState = state;
    if (session)
        session->setDisconnectHandler([weakState](const QString& error) {
            if (auto strongState = weakState.lock())
                handleDisconnect(strongState, error);
        });

    std::shared_ptr<SSHSession> previous;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // Once cancelled, the new session is not recorded and is dropped on return, and the caller
        // gets null.
        if (state->cancelled) {
            *authorized = false;
            return nullptr;
        }
        // The old session is moved out so it can be destroyed after the lock is released.
        previous = std::move(state->session);
        state->session = session;
        state->isConnected = false;
        // Expired entries are pruned on every open, so the list grows only with sessions that are
        // still alive.
        std::erase_if(state->working, [](const std::weak_ptr<SSHSession>& weak) { return weak.expired(); });
        if (session)
            state->working.push_back(session);
    }
    previous.reset(); // may say goodbye to the server; not under the lock

    bool connected = false;
    if (session && session->connect()) {
        // The key is read again for each connection, and the copy is zeroed once authentication is
        // done.
        QByteArray key = readPrivateKey();
        if (!key.isEmpty())
            connected = session->authenticateByInMemoryPublicKey(QByteArray(), key, QByteArray());
        key.fill('\0');
    }
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // The flag is set only if this is still the current session; a newer connect started on
        // another thread owns the flag otherwise.
        if (state->session == session)
            state->isConnected = connected;
    }
    *authorized = connected;
    return session;
}

void connectInBackground(const std::shared_ptr<State>& state, SSHManager::ConnectHandler completionHandler)
{
    // The completion handler runs on the background thread, not on the caller's.
    Dispatch::background([state, completionHandler = std::move(completionHandler)] {
        bool connected = false;
        openSession(state, &connected);
        if (completionHandler)
            completionHandler(connected);
    });
}

// The error text is not used: the method logs the reconnect, clears the flag and reconnects with
// no completion handler.
void handleDisconnect(const std::shared_ptr<State>& state, const QString&)
{
    Log::write(QString::fromLatin1(kSSHReconnecting));
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->isConnected = false;
    }
    connectInBackground(state, {});
}

// Runs command on a connection of its own, on the calling thread.
SSHManager::Result run(const std::shared_ptr<State>& state, const QString& command)
{
    // Each call opens its own session, which also becomes the current one, so session() and
    // isConnected() reflect the most recent command's connection.
    bool connected = false;
    std::shared_ptr<SSHSession> session = openSession(state, &connected);
    SSHManager::Result result;
    if (connected) {
        Log::write(format(kSSHExecutingFormat, command));
        SSHSession::Execution execution = session->execute(command);
        // An execution error is only logged; the output and exit status are still handed back. A
        // command that exits with status 1, for example, returns both its output and 1.
        if (execution.error)
            Log::write(format(kSSHExecutionErrorFormat, *execution.error));
        result.output = std::move(execution.output);
        result.exitStatus = execution.exitStatus;
    } else {
        // When there is no connection, both output and exitStatus stay empty.
        Log::write(format(kSSHFailedFormat, command));
    }
    return result;
}

} // namespace

SSHManager& SSHManager::sharedInstance()
{
    return SharedInstance<SSHManager>::get();
}

SSHManager::SSHManager()
    : m_state(std::make_shared<State>())
{
    // Captures the State weakly; the destructor removes the handler, so the handler does not
    // outlive the manager.
    m_cancelHandler = Dispatch::addCancelHandler([weakState = std::weak_ptr<State>(m_state)] {
        if (auto state = weakState.lock())
            state->cancelAll();
    });
}

SSHManager::~SSHManager()
{
    Dispatch::removeCancelHandler(m_cancelHandler);
}

std::shared_ptr<SSHSession> SSHManager::session() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->session;
}

bool SSHManager::isConnected() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->isConnected;
}

void SSHManager::connectToLTF(ConnectHandler completionHandler)
{
    connectInBackground(m_state, std::move(completionHandler));
}

void SSHManager::executeCommand(const QString& command, CompletionHandler completionHandler)
{
    // Drops the exit status and passes only the output.
    executeCommandWithResult(command, [completionHandler = std::move(completionHandler)](Result result) {
        if (completionHandler)
            completionHandler(std::move(result.output));
    });
}

void SSHManager::executeCommandWithResult(const QString& command, ResultHandler resultHandler)
{
    Dispatch::background([state = m_state, command, resultHandler = std::move(resultHandler)] {
        Result result = run(state, command);
        if (resultHandler)
            resultHandler(std::move(result));
    });
}

std::optional<QString> SSHManager::executeCommandAndWait(const QString& command)
{
    // Runs on the caller's thread. After a cancel, openSession() returns null at once and this
    // answers nothing.
    return run(m_state, command).output;
}

void SSHManager::didDisconnectWithError(const std::shared_ptr<SSHSession>&, const QString& error)
{
    handleDisconnect(m_state, error);
}

QString SSHManager::keyboardInteractiveRequest(const std::shared_ptr<SSHSession>&, const QString&) const
{
    return vm::sshPassword();
}

bool SSHManager::forgetHostKey()
{
    // Uses the host and port from the current settings, so it forgets the key pinned for the
    // machine as currently configured.
    const bool forgotten = SSHSession::forgetHostKey(knownHostsFile(), vm::sshHost(), vm::sshPort());
    if (!forgotten)
        Log::write(QStringLiteral("Cannot remove the SSH host key of [%1]:%2 from %3")
                       .arg(vm::sshHost()).arg(vm::sshPort()).arg(knownHostsFile()));
    return forgotten;
}

QString SSHManager::knownHostsFile()
{
    return ApplicationExtras::LTFApplicationSupportDirectory() + QLatin1Char('/')
        + QString::fromLatin1(kSSHKnownHostsFileName);
}

} // namespace ltf
