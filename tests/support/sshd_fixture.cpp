/*
 * Runs a real OpenSSH sshd on loopback for tests. The constructor makes a host key and a client
 * key in a temporary folder and authorizes the client key; start writes sshd_config, launches sshd
 * and waits until the port greets with an SSH banner, retrying on another free port.
 * useInEnvironment hands the address, port, user and key to the shared Environment, and SshdTest
 * does both in SetUp.
 */
#include "support/sshd_fixture.h"

#include "platform/environment.h"
#include "support/spin.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ltf::test {

namespace {

const char* kSshd = "/usr/sbin/sshd"; // sshd re-executes itself: absolute path
const char* kKeygen = "ssh-keygen";

bool generateKey(const QString& path, const QString& type, QString* error)
{
    // Earlier files at path go first, so ssh-keygen writes a fresh pair rather than meeting
    // existing ones.
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".pub"));
    QProcess keygen;
    // -N with an empty string gives a key without a passphrase, usable unattended; the public key
    // lands beside path with .pub.
    QStringList arguments = {QStringLiteral("-q"), QStringLiteral("-t"), type, QStringLiteral("-N"),
                             QString(), QStringLiteral("-C"), QStringLiteral("lanternfold-test"),
                             QStringLiteral("-f"), path};
    if (type == QStringLiteral("rsa"))
        arguments << QStringLiteral("-b") << QStringLiteral("2048");
    keygen.start(QString::fromLatin1(kKeygen), arguments);
    if (!keygen.waitForFinished(ltf::test::hangGuard()) || keygen.exitStatus() != QProcess::NormalExit || keygen.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("ssh-keygen failed: %1 %2")
                         .arg(keygen.errorString(), QString::fromLocal8Bit(keygen.readAllStandardError()));
        return false;
    }
    return true;
}

// Whether something on 127.0.0.1:port greets with an SSH banner.
bool answersSSH(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        pollfd waiting{fd, POLLIN, 0};
        char banner[8] = {};
        // Waits up to two seconds for the first four bytes; an SSH server sends its identification
        // line, starting with "SSH-", before the client speaks, so this tells sshd apart from any
        // other listener.
        if (::poll(&waiting, 1, 2000) == 1 && ::recv(fd, banner, 4, 0) == 4)
            ok = QByteArray(banner, 4) == "SSH-";
    }
    ::close(fd);
    return ok;
}

} // namespace

int freeLoopbackPort()
{
    // Binding port 0 lets the kernel pick an unused port, which getsockname reads back. The socket
    // is closed before returning, so the port is free but not held; 0 when any step fails.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

SshdServer::SshdServer()
{
    if (!m_dir.isValid()) {
        m_setupError = QStringLiteral("cannot make a temporary folder");
        return;
    }
    m_clientKey = m_dir.filePath(QStringLiteral("client_ed25519"));
    // Valid only when both keys were made; authorized_keys then starts as a copy of the client's
    // public key, and makeClientKey may append to it.
    m_valid = newHostKey() && generateKey(m_clientKey, QStringLiteral("ed25519"), &m_setupError);
    if (m_valid) {
        QFile::remove(m_dir.filePath(QStringLiteral("authorized_keys")));
        QFile::copy(m_clientKey + QStringLiteral(".pub"), m_dir.filePath(QStringLiteral("authorized_keys")));
    }
}

SshdServer::~SshdServer()
{
    stop();
}

QString SshdServer::user() const
{
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

bool SshdServer::newHostKey()
{
    return generateKey(m_dir.filePath(QStringLiteral("ssh_host_ed25519_key")), QStringLiteral("ed25519"),
                       &m_setupError);
}

QString SshdServer::makeClientKey(const QString& name, const QString& type, bool authorize)
{
    const QString path = m_dir.filePath(name);
    // On failure answers an empty path and keeps no error.
    if (!generateKey(path, type, nullptr))
        return {};
    if (authorize) {
        QFile keys(m_dir.filePath(QStringLiteral("authorized_keys")));
        QFile publicKey(path + QStringLiteral(".pub"));
        // If either file cannot be opened the key still exists and its path is answered, but it is
        // not authorized.
        if (keys.open(QIODevice::Append) && publicKey.open(QIODevice::ReadOnly))
            keys.write(publicKey.readAll());
    }
    return path;
}

bool SshdServer::writeConfig()
{
    // StrictModes no skips sshd's checks of ownership and modes on files in the temporary folder;
    // only public-key login is offered.
    QStringList lines = {
        QStringLiteral("Port %1").arg(m_port),
        QStringLiteral("ListenAddress 127.0.0.1"),
        QStringLiteral("HostKey %1").arg(m_dir.filePath(QStringLiteral("ssh_host_ed25519_key"))),
        QStringLiteral("PidFile %1").arg(m_dir.filePath(QStringLiteral("sshd.pid"))),
        QStringLiteral("AuthorizedKeysFile %1").arg(m_dir.filePath(QStringLiteral("authorized_keys"))),
        QStringLiteral("StrictModes no"),
        QStringLiteral("UsePAM no"),
        QStringLiteral("PubkeyAuthentication yes"),
        QStringLiteral("PasswordAuthentication no"),
        QStringLiteral("KbdInteractiveAuthentication no"),
        QStringLiteral("PermitRootLogin prohibit-password"),
        QStringLiteral("UseDNS no"),
        QStringLiteral("PrintMotd no"),
        QStringLiteral("PrintLastLog no"),
        QStringLiteral("MaxStartups 200"),
        QStringLiteral("LogLevel ERROR"),
    };
    // Commands run in a home of the server's own: the login shell reads no
    // start-up file of the real user's (bash reads ~/.bashrc for commands
    // that come over SSH).  sshd takes only the first SetEnv line, so a
    // test's variables join this one.
    QStringList environment = {QStringLiteral("HOME=") + m_dir.filePath(QStringLiteral("home"))};
    QDir().mkpath(m_dir.filePath(QStringLiteral("home")));
    for (const QString& line : m_extraConfig) {
        if (line.startsWith(QLatin1String("SetEnv ")))
            environment << line.mid(7).trimmed();
        else
            lines << line;
    }
    lines << QStringLiteral("SetEnv ") + environment.join(QLatin1Char(' '));
    QFile config(m_dir.filePath(QStringLiteral("sshd_config")));
    // Truncate drops the file of an earlier start, so each start runs with the current port and
    // extra lines.
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    config.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    return true;
}

bool SshdServer::start(QString* reason, int port)
{
    QString why = m_setupError;
    if (!m_valid || isRunning()) {
        if (reason)
            *reason = isRunning() ? QStringLiteral("already running") : why;
        return false;
    }
    if (!QFileInfo(QString::fromLatin1(kSshd)).isExecutable()) {
        if (reason)
            *reason = QStringLiteral("%1 is missing (package openssh-server)").arg(QString::fromLatin1(kSshd));
        return false;
    }
    // As root, sshd wants its privilege-separation folder.
    if (::geteuid() == 0 && !QFileInfo::exists(QStringLiteral("/run/sshd")))
        ::mkdir("/run/sshd", 0755);

    // A free port can be taken by someone else before sshd binds it: retry.
    const int attempts = port ? 1 : 3;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // With a fixed port there is one attempt; otherwise each attempt takes a new free port and
        // rewrites the config.
        m_port = port ? port : freeLoopbackPort();
        if (!writeConfig()) {
            why = QStringLiteral("cannot write sshd_config");
            break;
        }
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        // -D keeps sshd in the foreground so this QProcess owns it and sees it exit; -e sends its
        // log to stderr, merged into the output waitUntilReady quotes.
        m_process->start(QString::fromLatin1(kSshd),
                         {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"),
                          m_dir.filePath(QStringLiteral("sshd_config"))});
        if (waitUntilReady(&why))
            return true;
        stop();
    }
    if (reason)
        *reason = why;
    return false;
}

bool SshdServer::waitUntilReady(QString* reason)
{
    // reason must not be null; start passes its own. For up to ten seconds, each round waits 20 ms
    // for sshd to exit, then probes the port.
    if (!m_process->waitForStarted(ltf::test::hangGuard())) {
        *reason = QStringLiteral("cannot start sshd: %1").arg(m_process->errorString());
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        if (m_process->waitForFinished(20)) {
            *reason = QStringLiteral("sshd exited: %1")
                          .arg(QString::fromLocal8Bit(m_process->readAll()).trimmed());
            return false;
        }
        if (answersSSH(m_port))
            return true;
    }
    *reason = QStringLiteral("sshd did not answer on port %1").arg(m_port);
    return false;
}

void SshdServer::stop()
{
    if (!m_process)
        return;
    // SIGTERM first with five seconds to end, then SIGKILL with five more; resetting the pointer
    // makes a later call return at once.
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
}

bool SshdServer::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

void SshdServer::useInEnvironment() const
{
    // Writes into the process-wide shared Environment; call it after start, because m_port is set
    // there.
    Environment& environment = Environment::shared();
    environment.sshHost = host();
    environment.sshPort = m_port;
    environment.sshUser = user();
    environment.sshKeyPath = m_clientKey;
}

void SshdTest::SetUp()
{
    // The base SetUp runs first, so its reset of the process state comes before useInEnvironment
    // writes the settings; a failed start skips the test instead of failing it.
    TempHomeTest::SetUp();
    sshd = std::make_unique<SshdServer>();
    QString reason;
    if (!sshd->start(&reason))
        GTEST_SKIP() << "no loopback sshd: " << reason.toStdString();
    sshd->useInEnvironment();
}

void SshdTest::TearDown()
{
    TempHomeTest::TearDown(); // drops the services (and their sessions) first
    sshd.reset();
}

} // namespace ltf::test
