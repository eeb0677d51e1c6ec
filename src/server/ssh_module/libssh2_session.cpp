// The SSH module: sessions on libssh2 (with OpenSSL's libcrypto), loaded by
// the program the first time it opens one.
#include "platform/module_entry.h"
#include "server/ssh_session.h"

#include <QFile>
#include <QFileInfo>

#include <libssh2.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ltf {

namespace {

// Initializes libssh2 a single time per process, before any session, even when the first sessions
// are created on several threads at once.
void initializeLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { libssh2_init(0); });
}

// Reading, checking and rewriting the known-hosts file happen one at a time.
std::mutex& knownHostsMutex()
{
    static std::mutex m;
    return m;
}

// The name a host's key is pinned under, as OpenSSH names it, so that the
// terminal's ssh finds the same pin: the bare address on port 22.
QString hostEntryName(const QString& host, int port)
{
    // Example: host h on port 22 gives "h", and on port 2222 gives "[h]:2222".
    if (port == 22)
        return host;
    return QStringLiteral("[%1]:%2").arg(host).arg(port);
}

// Maps the type of the key a server offers to libssh2's known-host key type. Unknown types give 0,
// which checkHostKey() treats as a refusal.
int knownHostKeyType(int hostKeyType)
{
    switch (hostKeyType) {
    case LIBSSH2_HOSTKEY_TYPE_RSA: return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    case LIBSSH2_HOSTKEY_TYPE_DSS: return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
    case LIBSSH2_HOSTKEY_TYPE_ED25519: return LIBSSH2_KNOWNHOST_KEY_ED25519;
    default: return 0;
    }
}

// Owns a known-hosts collection read from a file.
class KnownHosts {
public:
    // libssh2_knownhost_init may return null, in which case read() fails.
    KnownHosts(LIBSSH2_SESSION* session, QString path)
        : m_path(std::move(path))
        , m_hosts(libssh2_knownhost_init(session))
    {
    }
    ~KnownHosts()
    {
        if (m_hosts)
            libssh2_knownhost_free(m_hosts);
    }
    KnownHosts(const KnownHosts&) = delete;
    KnownHosts& operator=(const KnownHosts&) = delete;

    LIBSSH2_KNOWNHOSTS* get() const { return m_hosts; }

    // A missing file is an empty one; an unreadable one is an error.
    bool read()
    {
        if (!m_hosts)
            return false;
        if (!QFileInfo::exists(m_path))
            return true;
        return libssh2_knownhost_readfile(m_hosts, QFile::encodeName(m_path).constData(),
                                          LIBSSH2_KNOWNHOST_FILE_OPENSSH) >= 0;
    }

    // Walks the entries by passing the previous one to libssh2_knownhost_get, which returns 0 as
    // long as it yields an entry.
    bool hasEntryNamed(const QByteArray& name) const
    {
        libssh2_knownhost* entry = nullptr;
        libssh2_knownhost* previous = nullptr;
        while (libssh2_knownhost_get(m_hosts, &entry, previous) == 0) {
            if (entry->name && name == entry->name)
                return true;
            previous = entry;
        }
        return false;
    }

    // Returns how many entries were removed; 0 means the file need not be rewritten.
    int removeEntriesNamed(const QByteArray& name)
    {
        int removed = 0;
        libssh2_knownhost* entry = nullptr;
        libssh2_knownhost* previous = nullptr;
        while (libssh2_knownhost_get(m_hosts, &entry, previous) == 0) {
            if (entry->name && name == entry->name) {
                libssh2_knownhost_del(m_hosts, entry);
                ++removed;
                previous = nullptr; // start over: the list changed
                continue;
            }
            previous = entry;
        }
        return removed;
    }

    // Writes every entry in OpenSSH format, readable by the user only,
    // replacing the file atomically.
    bool write() const
    {
        QByteArray contents;
        libssh2_knownhost* entry = nullptr;
        libssh2_knownhost* previous = nullptr;
        while (libssh2_knownhost_get(m_hosts, &entry, previous) == 0) {
            // An entry whose line does not fit in this buffer makes the whole write fail before
            // the file is touched.
            char line[16384];
            size_t length = 0;
            if (libssh2_knownhost_writeline(m_hosts, entry, line, sizeof line, &length,
                                            LIBSSH2_KNOWNHOST_FILE_OPENSSH) != 0)
                return false;
            contents.append(line, static_cast<qsizetype>(length));
            previous = entry;
        }
        const QByteArray target = QFile::encodeName(m_path);
        // The file is written to a temporary one beside it and renamed over it, so readers see
        // either the old contents or the complete new ones.
        const QByteArray temporary = target + ".tmp";
        // The O_CREAT mode applies only when the file is created and is subject to the umask, so
        // fchmod sets 0600 again on an existing file.
        const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        ::fchmod(fd, 0600);
        qsizetype written = 0;
        while (written < contents.size()) {
            const ssize_t n = ::write(fd, contents.constData() + written,
                                      static_cast<size_t>(contents.size() - written));
            // Writes interrupted by a signal are retried. Any other failure, or a zero write,
            // stops the loop and leaves written short, which counts as failure.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            written += n;
        }
        // fsync runs before the rename, so the new contents are on disk before the name switches
        // to them.
        const bool ok = written == contents.size() && ::fsync(fd) == 0;
        ::close(fd);
        // On any failure the temporary file is removed and the existing file is left as it was.
        if (!ok || ::rename(temporary.constData(), target.constData()) != 0) {
            ::unlink(temporary.constData());
            return false;
        }
        return true;
    }

private:
    QString m_path;
    LIBSSH2_KNOWNHOSTS* m_hosts = nullptr;
};

class LibSSH2Session final : public SSHSession {
public:
    explicit LibSSH2Session(Settings settings);
    ~LibSSH2Session() override;
    LibSSH2Session(const LibSSH2Session&) = delete;
    LibSSH2Session& operator=(const LibSSH2Session&) = delete;

    bool connect() override;
    bool isConnected() const override { return m_connected; }
    bool authenticateByInMemoryPublicKey(const QByteArray& publicKey, const QByteArray& privateKey,
                                         const QByteArray& passphrase) override;
    bool isAuthorized() const override { return m_authorized; }
    Execution execute(const QString& command) override;
    void cancel() override;
    void setDisconnectHandler(DisconnectHandler handler) override;
    const Settings& settings() const override { return m_settings; }

    static bool forgetHostKey(const QString& knownHostsFile, const QString& host, int port);

private:
    bool openSocket();
    bool checkHostKey();
    void noteDisconnect(const QString& error);
    QString lastError() const;
    friend struct SSHSessionCallbacks;

    Settings m_settings;
    // The socket is closed under the mutex, so that cancel() never reaches
    // a descriptor that has been reused.
    std::mutex m_socketMutex;
    int m_socket = -1;
    bool m_cancelled = false;
    // Created in connect() and freed in the destructor. The session does not own m_socket, which
    // is closed separately.
    LIBSSH2_SESSION* m_session = nullptr;
    bool m_connected = false;
    bool m_authorized = false;
    // Ensures the disconnect handler fires at most once, and stops the destructor from saying
    // goodbye to a server that has already gone.
    bool m_disconnectNoted = false;
    std::mutex m_handlerMutex;
    DisconnectHandler m_disconnectHandler;
};

struct SSHSessionCallbacks {
    // libssh2's disconnect callback. *abstract holds the pointer given as the last argument of
    // libssh2_session_init_ex, which is this session. An empty message is replaced by a text
    // carrying the reason code.
    static void disconnected(LIBSSH2_SESSION*, int reason, const char* message, int messageLength,
                             const char*, int, void** abstract)
    {
        auto* self = static_cast<LibSSH2Session*>(*abstract);
        QString text = QString::fromUtf8(message, messageLength);
        if (text.isEmpty())
            text = QStringLiteral("disconnected by the server (reason %1)").arg(reason);
        self->noteDisconnect(text);
    }
};

LibSSH2Session::LibSSH2Session(Settings settings)
    : m_settings(std::move(settings))
{
    initializeLibrary();
}

// Sends a goodbye only while connected and not already disconnected, with a one-second timeout so
// destruction cannot hang. The session is freed before its socket is closed.
LibSSH2Session::~LibSSH2Session()
{
    if (m_session) {
        if (m_connected && !m_disconnectNoted) {
            libssh2_session_set_timeout(m_session, 1000);
            libssh2_session_disconnect(m_session, "Goodbye");
        }
        libssh2_session_free(m_session);
    }
    std::lock_guard<std::mutex> lock(m_socketMutex);
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
}

// Uses shutdown rather than close, so the descriptor stays owned by this object while blocked
// reads, writes and polls on it return. m_cancelled also stops openSocket() from trying further
// addresses.
void LibSSH2Session::cancel()
{
    std::lock_guard<std::mutex> lock(m_socketMutex);
    m_cancelled = true;
    if (m_socket >= 0)
        ::shutdown(m_socket, SHUT_RDWR);
}

void LibSSH2Session::setDisconnectHandler(DisconnectHandler handler)
{
    std::lock_guard<std::mutex> lock(m_handlerMutex);
    m_disconnectHandler = std::move(handler);
}

// Only an authorized session reports, and only once. The handler is copied under the lock and
// called outside it, so it can start a reconnect without the lock held.
void LibSSH2Session::noteDisconnect(const QString& error)
{
    if (!m_authorized || m_disconnectNoted)
        return;
    m_disconnectNoted = true;
    DisconnectHandler handler;
    {
        std::lock_guard<std::mutex> lock(m_handlerMutex);
        handler = m_disconnectHandler;
    }
    if (handler)
        handler(error);
}

// The message buffer belongs to libssh2 (want_buf is 0) and is copied here.
QString LibSSH2Session::lastError() const
{
    char* message = nullptr;
    libssh2_session_last_error(m_session, &message, nullptr, 0);
    return message ? QString::fromUtf8(message) : QString();
}

// Resolves the host and tries each address in turn until one connects. A single deadline of
// connectTimeoutMs covers all the addresses together.
bool LibSSH2Session::openSocket()
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(m_settings.connectTimeoutMs);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The service is passed as a number string, so no name lookup is needed for it.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* addresses = nullptr;
    const QByteArray host = m_settings.host.toUtf8();
    const QByteArray port = QByteArray::number(m_settings.port);
    if (::getaddrinfo(host.constData(), port.constData(), &hints, &addresses) != 0)
        return false;

    const auto cancelled = [this] {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        return m_cancelled;
    };
    // Stops at the first connected socket, at the end of the list, or on cancel.
    for (addrinfo* address = addresses; address && m_socket < 0 && !cancelled(); address = address->ai_next) {
        const int fd = ::socket(address->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        // A non-blocking connect normally returns EINPROGRESS. The socket is then polled for
        // writability until the deadline passes.
        bool connected = ::connect(fd, address->ai_addr, address->ai_addrlen) == 0;
        if (!connected && errno == EINPROGRESS) {
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0 || cancelled())
                    break;
                // In short steps, so that a cancel is noticed.
                pollfd waiting{fd, POLLOUT, 0};
                // Waits at most 100 ms per step. With 250 ms left, for example, it waits 100, 100
                // and then 50 ms.
                const int ready = ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left, 100)));
                // An interrupted or timed-out step goes back to the top, which works out the time
                // left again.
                if ((ready < 0 && errno == EINTR) || ready == 0)
                    continue;
                // Writability alone does not mean success; SO_ERROR tells whether the connection
                // was made. A poll error ends the attempt with connected still false.
                if (ready == 1) {
                    int error = 0;
                    socklen_t length = sizeof error;
                    connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
                }
                break;
            }
        }
        // The socket is kept or closed under the same lock cancel() takes, so a cancel that
        // arrived during the connect is honoured and cancel() never sees a socket that is half
        // stored.
        std::lock_guard<std::mutex> lock(m_socketMutex);
        if (connected && !m_cancelled) {
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            m_socket = fd;
        } else {
            ::close(fd);
        }
    }
    ::freeaddrinfo(addresses);
    return m_socket >= 0;
}

bool LibSSH2Session::connect()
{
    // A session connects only once; a second call returns false.
    if (m_session || !openSocket())
        return false;
    m_session = libssh2_session_init_ex(nullptr, nullptr, nullptr, this);
    if (!m_session)
        return false;
    libssh2_session_set_blocking(m_session, 1);
    // The handshake, host-key check and authentication are each bounded by the connect timeout.
    libssh2_session_set_timeout(m_session, m_settings.connectTimeoutMs);
    libssh2_session_callback_set(m_session, LIBSSH2_CALLBACK_DISCONNECT,
                                 reinterpret_cast<void*>(&SSHSessionCallbacks::disconnected));
    // On failure m_session stays set and is freed by the destructor.
    if (libssh2_session_handshake(m_session, m_socket) != 0)
        return false;
    m_connected = true;
    if (!checkHostKey()) {
        libssh2_session_disconnect(m_session, "Host key verification failed");
        // The disconnect was already sent, so m_connected is cleared and the destructor does not
        // send a second goodbye.
        m_connected = false;
        return false;
    }
    return true;
}

bool LibSSH2Session::checkHostKey()
{
    // With no known-hosts file configured, any host key is accepted.
    if (m_settings.knownHostsFile.isEmpty())
        return true;
    size_t keyLength = 0;
    int keyType = 0;
    const char* key = libssh2_session_hostkey(m_session, &keyLength, &keyType);
    const QString name = hostEntryName(m_settings.host, m_settings.port);
    const QString& file = m_settings.knownHostsFile;
    if (!key || knownHostKeyType(keyType) == 0) {
        moduleLog(QStringLiteral("SSH host %1 offered no usable host key; refusing to connect").arg(name));
        return false;
    }
    // Entries are stored under plain host names with raw key bytes.
    const int typeMask = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | knownHostKeyType(keyType);

    // The lock covers reading, checking, adding and writing, so two sessions pinning at the same
    // time cannot overwrite each other's entries.
    std::lock_guard<std::mutex> lock(knownHostsMutex());
    KnownHosts hosts(m_session, file);
    if (!hosts.read()) {
        moduleLog(QStringLiteral("Cannot read the SSH known-hosts file %1; refusing to connect to %2")
                       .arg(file, name));
        return false;
    }
    const QByteArray host = m_settings.host.toUtf8();
    libssh2_knownhost* found = nullptr;
    const int check = libssh2_knownhost_checkp(hosts.get(), host.constData(), m_settings.port,
                                               key, keyLength, typeMask, &found);
    if (check == LIBSSH2_KNOWNHOST_CHECK_MATCH)
        return true;
    // An entry under this name that does not match is treated as a changed key, even when it is of
    // another key type. Only a host with no entry at all is pinned on first use.
    if (check == LIBSSH2_KNOWNHOST_CHECK_MISMATCH
        || (check == LIBSSH2_KNOWNHOST_CHECK_NOTFOUND && hosts.hasEntryNamed(name.toUtf8()))) {
        moduleLog(QStringLiteral("SSH host key of %1 has changed (pinned in %2); refusing to connect")
                       .arg(name, file));
        return false;
    }
    // Any other result from the check is a refusal.
    if (check != LIBSSH2_KNOWNHOST_CHECK_NOTFOUND)
        return false;
    const QByteArray entryName = name.toUtf8();
    // The entry is added in memory and then the whole file is rewritten; both steps must succeed
    // for the connection to go ahead.
    if (libssh2_knownhost_addc(hosts.get(), entryName.constData(), nullptr, key, keyLength,
                               nullptr, 0, typeMask, nullptr) != 0
        || !hosts.write()) {
        moduleLog(QStringLiteral("Cannot pin the SSH host key of %1 in %2; refusing to connect")
                       .arg(name, file));
        return false;
    }
    moduleLog(QStringLiteral("Pinned the SSH host key of %1 in %2").arg(name, file));
    return true;
}

bool LibSSH2Session::forgetHostKey(const QString& knownHostsFile, const QString& host, int port)
{
    initializeLibrary();
    std::lock_guard<std::mutex> lock(knownHostsMutex());
    if (!QFileInfo::exists(knownHostsFile))
        return true;
    // A bare session is created only to hold the known-hosts collection and is freed afterwards.
    LIBSSH2_SESSION* session = libssh2_session_init();
    if (!session)
        return false;
    bool ok = false;
    {
        KnownHosts hosts(session, knownHostsFile);
        if (hosts.read()) {
            // Port 22 keys pinned under the bracketed name go too.
            int removed = hosts.removeEntriesNamed(hostEntryName(host, port).toUtf8());
            // Example: with port 22 this removes "h" and "[h]:22". With port 2222, both names are
            // "[h]:2222", so the second pass finds nothing left.
            removed += hosts.removeEntriesNamed(QStringLiteral("[%1]:%2").arg(host).arg(port).toUtf8());
            // The file is rewritten only when something was removed.
            ok = removed == 0 || hosts.write();
        }
    }
    libssh2_session_free(session);
    return ok;
}

bool LibSSH2Session::authenticateByInMemoryPublicKey(const QByteArray& publicKey, const QByteArray& privateKey,
                                                 const QByteArray& passphrase)
{
    // Does nothing before a connect; once authorized, later calls return true without asking the
    // server again.
    if (!m_connected || m_authorized)
        return m_authorized;
    const QByteArray user = m_settings.user.toUtf8();
    const int rc = libssh2_userauth_publickey_frommemory(
        m_session, user.constData(), static_cast<size_t>(user.size()),
        publicKey.isEmpty() ? nullptr : publicKey.constData(), static_cast<size_t>(publicKey.size()),
        privateKey.constData(), static_cast<size_t>(privateKey.size()),
        passphrase.constData());
    // Both the return code and libssh2's own authenticated flag must agree.
    m_authorized = rc == 0 && libssh2_userauth_authenticated(m_session) == 1;
    return m_authorized;
}

SSHSession::Execution LibSSH2Session::execute(const QString& command)
{
    Execution execution;
    // Without authorization, the Execution comes back with no output, no status and no error.
    if (!m_authorized)
        return execution;
    libssh2_session_set_timeout(m_session, m_settings.connectTimeoutMs);
    LIBSSH2_CHANNEL* channel = libssh2_channel_open_session(m_session);
    if (!channel) {
        execution.error = QStringLiteral("Cannot open a channel: %1").arg(lastError());
        // A channel that fails because the socket was disconnected reports the disconnect, which
        // triggers the handler and a reconnect.
        if (libssh2_session_last_errno(m_session) == LIBSSH2_ERROR_SOCKET_DISCONNECT)
            noteDisconnect(lastError());
        return execution;
    }
    // Standard error is discarded by libssh2, so only standard output is collected.
    libssh2_channel_handle_extended_data2(channel, LIBSSH2_CHANNEL_EXTENDED_DATA_IGNORE);
    const QByteArray commandBytes = command.toUtf8();
    if (libssh2_channel_exec(channel, commandBytes.constData()) != 0) {
        execution.error = QStringLiteral("Cannot start the command: %1").arg(lastError());
        libssh2_channel_free(channel);
        return execution;
    }

    // The command may run as long as it likes.
    libssh2_session_set_timeout(m_session, 0);
    QByteArray output;
    bool readFailed = false;
    for (;;) {
        char buffer[32768];
        // Blocking reads until end of file (0) or an error (negative).
        const ssize_t n = libssh2_channel_read(channel, buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, n);
            continue;
        }
        if (n < 0) {
            readFailed = true;
            execution.error = QStringLiteral("Cannot read the command's output: %1").arg(lastError());
            if (n == LIBSSH2_ERROR_SOCKET_DISCONNECT || n == LIBSSH2_ERROR_SOCKET_RECV)
                noteDisconnect(lastError());
        }
        break;
    }
    // After a read error, the output read so far is dropped and no status is given.
    if (readFailed) {
        libssh2_channel_free(channel);
        return execution;
    }

    // Closing the channel and waiting for it are bounded by the timeout again.
    libssh2_session_set_timeout(m_session, m_settings.connectTimeoutMs);
    libssh2_channel_close(channel);
    libssh2_channel_wait_closed(channel);
    const int status = libssh2_channel_get_exit_status(channel);
    char* signal = nullptr;
    size_t signalLength = 0;
    libssh2_channel_get_exit_signal(channel, &signal, &signalLength, nullptr, nullptr, nullptr, nullptr);
    if (signal && signalLength > 0)
        execution.error = QStringLiteral("Command ended by signal %1")
                              .arg(QString::fromUtf8(signal, static_cast<qsizetype>(signalLength)));
    else
        execution.exitStatus = status;
    // A non-zero status keeps the output and adds an error; status 1, for example, gives
    // exitStatus 1 and "Command exited with status 1". When a signal ended the command, exitStatus
    // is empty, value_or gives 0, and the signal error stays.
    if (execution.exitStatus.value_or(0) != 0)
        execution.error = QStringLiteral("Command exited with status %1").arg(status);
    if (signal)
        libssh2_free(m_session, signal);
    libssh2_channel_free(channel);
    // The output is decoded as UTF-8, including when the status was not 0.
    execution.output = QString::fromUtf8(output);
    return execution;
}

// The module's entry points: a factory for sessions and the host-key removal.
const SSHModule kModule{
    [](SSHSession::Settings settings) -> SSHSession* { return new LibSSH2Session(std::move(settings)); },
    &LibSSH2Session::forgetHostKey,
};

} // namespace

} // namespace ltf

// Registers kModule under the SSH module's name, through which the program reaches it.
LTF_MODULE(ltf::kSSHModuleName, ltf::kModule)
