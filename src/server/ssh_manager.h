#pragma once

#include "server/ssh_session.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace ltf {

// The single service for shell commands inside the virtual machine.  Every
// command opens a fresh connection on a background thread; nothing is held
// open between commands beyond the most recent session.
class SSHManager {
public:
    // The command's standard output, or nothing when it could not be run.
    using CompletionHandler = std::function<void(std::optional<QString> output)>;
    // The same with the command's exit status (absent when it could not be
    // run or a signal ended it).
    struct Result {
        std::optional<QString> output;
        std::optional<int> exitStatus;
    };
    using ResultHandler = std::function<void(Result result)>;
    using ConnectHandler = std::function<void(bool connected)>;

    static SSHManager& sharedInstance();

    SSHManager();
    ~SSHManager();
    SSHManager(const SSHManager&) = delete;
    SSHManager& operator=(const SSHManager&) = delete;

    // The session opened by the most recent connect.
    std::shared_ptr<SSHSession> session() const;
    // Whether the most recent connect ended connected and authorized.
    bool isConnected() const;

    // Runs command on a connection of its own and calls completionHandler
    // exactly once, on a background thread, with the standard output (also
    // when the command exits with another status than 0) or with nothing
    // when no connection, authorization or channel could be had.
    void executeCommand(const QString& command, CompletionHandler completionHandler = {});
    // The same, handing over the exit status too.
    void executeCommandWithResult(const QString& command, ResultHandler resultHandler);
    // The same on the calling thread (a background one), answering the
    // standard output.  Work that waits for a command calls this rather than
    // waiting on a job of its own: once the program finishes its background
    // work, new jobs are dropped, while this returns at once (nothing) and a
    // command under way is cut short.
    std::optional<QString> executeCommandAndWait(const QString& command);

    // Opens a new session (replacing the previous one) and calls
    // completionHandler with the connected flag on a background thread.
    void connectToLTF(ConnectHandler completionHandler = {});

    // The server closed session: reconnect in the background.
    void didDisconnectWithError(const std::shared_ptr<SSHSession>& session, const QString& error);

    // The answer to a keyboard-interactive question: the machine user's
    // password (a setting).  Never logged.
    QString keyboardInteractiveRequest(const std::shared_ptr<SSHSession>& session,
                                       const QString& request) const;

    // Drops the machine's pinned host key (when the machine is destroyed).
    bool forgetHostKey();

    // Where the machine's host key is pinned.
    static QString knownHostsFile();

    struct State;

private:
    std::shared_ptr<State> m_state;
    int m_cancelHandler = 0;
};

} // namespace ltf
