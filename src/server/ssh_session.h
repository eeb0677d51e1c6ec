#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace ltf {

// One SSH connection (libssh2 in blocking mode over a socket of our own).
// Sessions come from the SSH module (ssh_module/), which is loaded the first
// time one is made: libssh2 and libcrypto stay out of start-up.  A session
// is used by one thread at a time; the disconnect handler runs on that
// thread, inside whichever call noticed that the server went away.
class SSHSession {
public:
    struct Settings {
        QString host;
        int port = 22;
        QString user;
        int connectTimeoutMs = 10000;
        // Where the machine's host key is pinned; empty skips the check.
        QString knownHostsFile;
    };

    // What one command gave: its standard output (absent when the channel
    // could not be opened, the command not started or its output not read),
    // its exit status (absent also when a signal ended it) and, when it
    // failed so or did not exit with status 0, why.
    struct Execution {
        std::optional<QString> output;
        std::optional<int> exitStatus;
        std::optional<QString> error;
    };

    using DisconnectHandler = std::function<void(const QString& error)>;

    // A new session; null when the SSH module cannot be loaded (logged).
    static std::shared_ptr<SSHSession> create(Settings settings);
    // Removes the pinned key of host:port from the known-hosts file.
    static bool forgetHostKey(const QString& knownHostsFile, const QString& host, int port);

    virtual ~SSHSession() = default; // disconnects in an orderly way

    // Opens the TCP connection (giving up after the time-out), runs the SSH
    // handshake and checks the host key against the pinned one.
    virtual bool connect() = 0;
    virtual bool isConnected() const = 0;

    // Public-key authentication with the key held in memory.
    virtual bool authenticateByInMemoryPublicKey(const QByteArray& publicKey, const QByteArray& privateKey,
                                                 const QByteArray& passphrase) = 0;
    virtual bool isAuthorized() const = 0;

    // Runs command on a fresh channel and waits, without time limit, for its
    // end.  Standard error is discarded.
    virtual Execution execute(const QString& command) = 0;

    // Stops the session from any thread: what waits on the server
    // (connecting, a command) fails at once, and the session stays closed.
    virtual void cancel() = 0;

    // Called once when the server closes an authorized session.
    virtual void setDisconnectHandler(DisconnectHandler handler) = 0;

    virtual const Settings& settings() const = 0;
};

// What the SSH module (lanternfold-ssh.so) hands the program.
struct SSHModule {
    SSHSession* (*createSession)(SSHSession::Settings settings);
    bool (*forgetHostKey)(const QString& knownHostsFile, const QString& host, int port);
};
inline constexpr char kSSHModuleName[] = "ssh";

} // namespace ltf
