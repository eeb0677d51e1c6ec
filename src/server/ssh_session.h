#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

struct _LIBSSH2_SESSION;

namespace ltf {

// One SSH connection (libssh2 in blocking mode over a socket of our own).
// A session is used by one thread at a time; the disconnect handler runs on
// that thread, inside whichever call noticed that the server went away.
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

    explicit SSHSession(Settings settings);
    ~SSHSession(); // disconnects in an orderly way
    SSHSession(const SSHSession&) = delete;
    SSHSession& operator=(const SSHSession&) = delete;

    // Opens the TCP connection (giving up after the time-out), runs the SSH
    // handshake and checks the host key against the pinned one.
    bool connect();
    bool isConnected() const { return m_connected; }

    // Public-key authentication with the key held in memory.
    bool authenticateByInMemoryPublicKey(const QByteArray& publicKey, const QByteArray& privateKey,
                                         const QByteArray& passphrase);
    bool isAuthorized() const { return m_authorized; }

    // Runs command on a fresh channel and waits, without time limit, for its
    // end.  Standard error is discarded.
    Execution execute(const QString& command);

    // Called once when the server closes an authorized session.
    void setDisconnectHandler(DisconnectHandler handler);

    const Settings& settings() const { return m_settings; }

    // Removes the pinned key of host:port from the known-hosts file.
    static bool forgetHostKey(const QString& knownHostsFile, const QString& host, int port);

private:
    bool openSocket();
    bool checkHostKey();
    void noteDisconnect(const QString& error);
    QString lastError() const;
    friend struct SSHSessionCallbacks;

    Settings m_settings;
    int m_socket = -1;
    _LIBSSH2_SESSION* m_session = nullptr;
    bool m_connected = false;
    bool m_authorized = false;
    bool m_disconnectNoted = false;
    std::mutex m_handlerMutex;
    DisconnectHandler m_disconnectHandler;
};

} // namespace ltf
