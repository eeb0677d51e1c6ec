/*
 * Runs shell commands through the SSH command runner against a real local sshd from the fixture.
 * The tests check what each completion handler receives, on which thread, how many times, and what
 * is logged. The helpers start and run wrap executeCommand: start records into a shared Outcome
 * that the handler fills from whatever thread it runs on, and run spins the event loop until the
 * first call lands. Tests change the shared Environment (port, key path, timeout, host) before
 * issuing commands. Connection failures come from a closed port, a SilentListener that accepts but
 * never speaks, bad or missing keys, and a missing module folder.
 */
#include "server/ssh_manager.h"

#include "platform/dispatch.h"
#include "platform/environment.h"
#include "platform/module.h"
#include "server/vm_environment.h"
#include "store/application_extras.h"
#include "support/log_capture.h"
#include "support/spin.h"
#include "support/sshd_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

using namespace ltf;
using ltf::test::LogCapture;
using ltf::test::spinFor;
using ltf::test::spinUntil;

namespace {

// What one command's completion handler saw.
struct Outcome {
    // Counts handler invocations so tests can require exactly one. It is atomic because the
    // handler runs on another thread while the test polls it.
    std::atomic<int> calls{0};
    // Set only when the handler ran on the main thread; every test here expects it to stay false.
    std::atomic<bool> onMain{false};
    // Guards output, since a std::optional<QString> cannot be read atomically while the handler
    // thread assigns it.
    std::mutex mutex;
    std::optional<QString> output;

    // Returns a copy taken under the lock, so the caller never sees a half-assigned optional.
    std::optional<QString> result()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return output;
    }
};

std::shared_ptr<Outcome> start(const QString& command)
{
    // Shared ownership keeps the Outcome alive inside the handler's capture even if the test has
    // moved on when the handler fires.
    auto outcome = std::make_shared<Outcome>();
    SSHManager::sharedInstance().executeCommand(command, [outcome](std::optional<QString> output) {
        {
            std::lock_guard<std::mutex> lock(outcome->mutex);
            outcome->output = std::move(output);
        }
        // The output is stored before calls is incremented, so a poller that sees calls > 0
        // already finds the output in place.
        if (Dispatch::isMainThread())
            outcome->onMain = true;
        ++outcome->calls;
    });
    return outcome;
}

// Spins the event loop until the handler has fired. On a timeout the EXPECT fails but the function
// still returns whatever is stored, normally nullopt.
std::optional<QString> run(const QString& command)
{
    auto outcome = start(command);
    EXPECT_TRUE(spinUntil([&] { return outcome->calls > 0; })) << command.toStdString();
    return outcome->result();
}

// A loopback port that accepts TCP connections (into its backlog) and never
// says a word.
class SilentListener {
public:
    SilentListener()
    {
        // A zeroed sockaddr leaves port 0, so bind lets the kernel choose a free loopback port and
        // getsockname reads it back. If any step fails, m_port stays 0.
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // With a backlog, the kernel completes TCP handshakes without accept() being called. The
        // SSH client then waits for a server banner that never comes, which exercises the connect
        // timeout.
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(m_fd, 16) == 0
            && ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(m_fd); }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

class SSHManagerTest : public ltf::test::SshdTest {
};

} // namespace

// Standard output comes back whatever the exit status is, and standard error is dropped even when
// interleaved. No output yields an empty QString, not nullopt. The last case writes 400000 bytes
// to each stream, and only the 400000 'x' characters from stdout must be returned.
TEST_F(SSHManagerTest, HandsBackStandardOutputWhateverTheExitStatus)
{
    struct Case {
        const char* command;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"printf ok; exit 1", QStringLiteral("ok")},
        {"true", QString()},
        {"exit 3", QString()},
        {"echo out; echo err >&2; echo more", QStringLiteral("out\nmore\n")},
        {"printf 'gr\\303\\274\\303\\237e'", QStringLiteral("grüße")},
        {"head -c 400000 /dev/zero | tr '\\000' x; echo lots >&2; head -c 400000 /dev/zero >&2",
         QString(400000, QLatin1Char('x'))},
    };
    for (const Case& c : cases) {
        const std::optional<QString> output = run(QString::fromUtf8(c.command));
        ASSERT_TRUE(output.has_value()) << c.command;
        EXPECT_EQ(*output, c.expected) << c.command;
    }
    // After the successful commands, the manager keeps a live session.
    EXPECT_TRUE(SSHManager::sharedInstance().isConnected());
    EXPECT_TRUE(SSHManager::sharedInstance().session() != nullptr);
}

// executeCommandWithResult reports the exit status as well. A shell killed by SIGKILL has no exit
// status, so nullopt is expected there, while output is still present (possibly empty).
TEST_F(SSHManagerTest, HandsOverTheExitStatusWhenAsked)
{
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"printf x; exit 3", 3}, {"true", 0}, {"kill -9 $$", std::nullopt}};
    for (const auto& [command, status] : cases) {
        std::atomic<bool> done{false};
        SSHManager::Result seen;
        SSHManager::sharedInstance().executeCommandWithResult(QString::fromLatin1(command), [&](SSHManager::Result result) {
            seen = std::move(result);
            done = true;
        });
        ASSERT_TRUE(spinUntil([&] { return done.load(); })) << command;
        EXPECT_EQ(seen.exitStatus, status) << command;
        EXPECT_EQ(seen.output.has_value(), true) << command;
    }
}

TEST_F(SSHManagerTest, LogsTheCommandAndOnlyAnExecutionError)
{
    LogCapture log;
    ASSERT_TRUE(run(QStringLiteral("printf ok; exit 1")).has_value());
    ASSERT_TRUE(run(QStringLiteral("true")).has_value());
    // Only lines beginning with '*' are compared. A zero exit status adds no status line, while
    // status 1 adds the six-star line after its EXECUTING line.
    const QStringList service = log.lines().filter(QRegularExpression(QStringLiteral("^\\*")));
    EXPECT_EQ(service, (QStringList{
                               QStringLiteral("*** EXECUTING: printf ok; exit 1"),
                               QStringLiteral("****** Command exited with status 1"),
                               QStringLiteral("*** EXECUTING: true"),
                           }))
        << log.lines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(SSHManagerTest, CallsTheHandlerExactlyOnceOffTheMainThread)
{
    auto outcome = start(QStringLiteral("echo hello"));
    ASSERT_TRUE(spinUntil([&] { return outcome->calls > 0; }));
    // The extra 200 ms gives a duplicate handler call time to show up before the count is checked.
    spinFor(200);
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_FALSE(outcome->onMain);
    EXPECT_EQ(outcome->result(), QStringLiteral("hello\n"));
}

// Without a handler, the only way to see the command ran is its side effect: a marker file in the
// fixture's home.
TEST_F(SSHManagerTest, RunsTheCommandWithoutAHandler)
{
    const QString marker = home() + QStringLiteral("/ran");
    SSHManager::sharedInstance().executeCommand(QStringLiteral("touch '%1'").arg(marker));
    EXPECT_TRUE(spinUntil([&] { return QFileInfo::exists(marker); }));
}

// $((RANDOM % 3)) makes each command sleep 0.0, 0.1 or 0.2 s, so the eight replies arrive out of
// order. Each Outcome must still hold exactly its own index, for example "5\n" for the sixth
// command.
TEST_F(SSHManagerTest, ParallelCommandsEachGetTheirOwnAnswer)
{
    constexpr int count = 8;
    std::vector<std::shared_ptr<Outcome>> outcomes;
    for (int i = 0; i < count; ++i)
        outcomes.push_back(start(QStringLiteral("sleep 0.$((RANDOM % 3)); echo %1").arg(i)));
    ASSERT_TRUE(spinUntil([&] {
        for (const auto& outcome : outcomes)
            if (outcome->calls == 0)
                return false;
        return true;
    }));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(outcomes[i]->calls, 1);
        EXPECT_EQ(outcomes[i]->result(), QStringLiteral("%1\n").arg(i));
    }
}

// With sshKeyPath cleared, the manager falls back to the file at
// ApplicationExtras::SSHPrivateKeyFile(). The test copies the fixture's authorized client key
// there, so success proves that fallback was used.
TEST_F(SSHManagerTest, UsesTheKeyVagrantWroteWhenNoKeyIsSet)
{
    const QString keyFile = ApplicationExtras::SSHPrivateKeyFile();
    QDir().mkpath(QFileInfo(keyFile).absolutePath());
    ASSERT_TRUE(QFile::copy(sshd->clientKeyPath(), keyFile));
    Environment::shared().sshKeyPath.clear();
    EXPECT_EQ(run(QStringLiteral("echo vagrant key")), QStringLiteral("vagrant key\n"));
}

// Each case must fail quickly (the connect timeout is 400 ms and the bound is 5 s). Each must also
// call the handler exactly once, off the main thread, with nullopt, log the failure line, and
// leave the manager disconnected.
TEST_F(SSHManagerTest, GivesNothingQuicklyWhenNoSessionCanBeHad)
{
    struct Case {
        const char* name;
        std::function<void(ltf::test::SshdServer&, SilentListener&)> arrange;
    };
    const std::vector<Case> cases = {
        {"closed port", [](auto&, auto&) { Environment::shared().sshPort = ltf::test::freeLoopbackPort(); }},
        {"silent server", [](auto&, SilentListener& silent) { Environment::shared().sshPort = silent.port(); }},
        {"key not authorized",
         [](ltf::test::SshdServer& server, auto&) {
             Environment::shared().sshKeyPath =
                 server.makeClientKey(QStringLiteral("stranger"), QStringLiteral("ed25519"), false);
         }},
        {"key file missing",
         [](auto&, auto&) { Environment::shared().sshKeyPath = QStringLiteral("/nonexistent/private_key"); }},
        {"key file garbage",
         [](ltf::test::SshdServer& server, auto&) {
             const QString path = server.folder() + QStringLiteral("/garbage");
             QFile file(path);
             if (file.open(QIODevice::WriteOnly))
                 file.write("not a key\n");
             Environment::shared().sshKeyPath = path;
         }},
        // The program without its SSH module (libssh2) installed.
        {"module missing",
         [](ltf::test::SshdServer& server, auto&) { setModuleFolder(server.folder() + QStringLiteral("/none")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The shared Environment is re-pointed at the fixture's sshd for every case, so the port
        // or key that the previous case's arrange changed does not leak into the next.
        sshd->useInEnvironment();
        Environment::shared().sshConnectTimeoutMs = 400;
        // A fresh listener is made per case, but only the silent-server case points sshPort at it.
        SilentListener silent;
        c.arrange(*sshd, silent);
        LogCapture log;
        QElapsedTimer timer;
        timer.start();
        auto outcome = start(QStringLiteral("echo unreachable"));
        ASSERT_TRUE(spinUntil([&] { return outcome->calls > 0; }));
        EXPECT_LT(timer.elapsed(), 5000);
        EXPECT_FALSE(outcome->result().has_value());
        // A short wait catches a late second handler call before calls is compared with 1.
        spinFor(50);
        EXPECT_EQ(outcome->calls, 1);
        EXPECT_FALSE(outcome->onMain);
        EXPECT_TRUE(log.lines().contains(QStringLiteral("Failed to execute SSH command: echo unreachable")));
        EXPECT_FALSE(SSHManager::sharedInstance().isConnected());
    }
}

// The first connection writes a known_hosts entry named [host]:port with mode 0600. A changed host
// key on the same address is refused, logged, and leaves the file untouched. After forgetHostKey,
// the next connection pins the new key.
TEST_F(SSHManagerTest, PinsTheHostKeyAndRefusesAChangedOne)
{
    const QString knownHosts = SSHManager::knownHostsFile();
    const QString entry = QStringLiteral("[127.0.0.1]:%1 ssh-ed25519 ").arg(sshd->port());
    // The file must not exist beforehand, so the entry checked below was written by this
    // connection.
    EXPECT_FALSE(QFileInfo::exists(knownHosts));
    ASSERT_EQ(run(QStringLiteral("echo first")), QStringLiteral("first\n"));

    QFile file(knownHosts);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray pinned = file.readAll();
    file.close();
    EXPECT_TRUE(pinned.startsWith(entry.toUtf8())) << pinned.toStdString();
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(knownHosts).constData(), &status), 0);
    // Only the permission bits are compared; 0600 means read and write for the owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(run(QStringLiteral("echo again")), QStringLiteral("again\n"));

    // The same address answers with another key.
    const int port = sshd->port();
    // The server restarts on the same port so that its name matches the pinned entry while its key
    // differs.
    sshd->stop();
    ASSERT_TRUE(sshd->newHostKey());
    QString reason;
    ASSERT_TRUE(sshd->start(&reason, port)) << reason.toStdString();
    {
        LogCapture log;
        EXPECT_FALSE(run(QStringLiteral("echo changed")).has_value());
        EXPECT_TRUE(log.contains(QStringLiteral("SSH host key of [127.0.0.1]:%1 has changed").arg(port)))
            << log.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(log.lines().contains(QStringLiteral("Failed to execute SSH command: echo changed")));
    }
    QFile unchanged(knownHosts);
    ASSERT_TRUE(unchanged.open(QIODevice::ReadOnly));
    // The refusal must leave the file byte-for-byte as it was.
    EXPECT_EQ(unchanged.readAll(), pinned);

    // Once the machine is gone its key is forgotten and the new one pinned.
    EXPECT_TRUE(SSHManager::sharedInstance().forgetHostKey());
    EXPECT_EQ(run(QStringLiteral("echo rebuilt")), QStringLiteral("rebuilt\n"));
    QFile repinned(knownHosts);
    ASSERT_TRUE(repinned.open(QIODevice::ReadOnly));
    const QByteArray now = repinned.readAll();
    EXPECT_TRUE(now.startsWith(entry.toUtf8()));
    // The new entry starts with the same host name but carries a different key.
    EXPECT_NE(now, pinned);
}

// Passwords given as -pVALUE, as --password=VALUE and the configured root password are masked.
// This holds both in the EXECUTING line and in the failure line, while the command text up to "-p"
// is still logged.
TEST_F(SSHManagerTest, KeepsPasswordsInCommandsOutOfTheLog)
{
    const QString rootPassword = Environment::shared().mysqlRootPassword;
    const QString command = QStringLiteral("echo done # mysql -uroot -ps3cretWord --password=an0therWord -p%1")
                                .arg(rootPassword);
    LogCapture log;
    EXPECT_EQ(run(command), QStringLiteral("done\n"));
    // A port with no server makes the second run fail, so the failure-message path is checked as
    // well.
    Environment::shared().sshPort = ltf::test::freeLoopbackPort();
    EXPECT_FALSE(run(command).has_value());

    const QString all = log.lines().join(QLatin1Char('\n'));
    EXPECT_TRUE(all.contains(QStringLiteral("*** EXECUTING: echo done # mysql -uroot -p"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("Failed to execute SSH command: echo done"))) << all.toStdString();
    for (const QString& secret : {QStringLiteral("s3cretWord"), QStringLiteral("an0therWord"), rootPassword})
        EXPECT_FALSE(all.contains(secret)) << all.toStdString();
}

// The partial output is not handed back. The manager logs that it is reconnecting and eventually
// reports a live connection again.
TEST_F(SSHManagerTest, ReconnectsWhenTheServerDropsTheConnection)
{
    LogCapture log;
    // The command's parent is the server's side of the connection.
    EXPECT_FALSE(run(QStringLiteral("printf partial; kill -KILL $PPID; sleep 5")).has_value());
    EXPECT_TRUE(log.lines().contains(QStringLiteral("Reconnecting to LTF...")))
        << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(spinUntil([] { return SSHManager::sharedInstance().isConnected(); }));
}

// connectToLTF reports success once, off the main thread. keyboardInteractiveRequest answers a
// password prompt with the configured sshPassword.
TEST_F(SSHManagerTest, ConnectReportsTheOutcomeOffTheMainThread)
{
    std::atomic<int> calls{0};
    std::atomic<bool> connected{false};
    std::atomic<bool> onMain{false};
    SSHManager::sharedInstance().connectToLTF([&](bool ok) {
        connected = ok;
        onMain = Dispatch::isMainThread();
        ++calls;
    });
    ASSERT_TRUE(spinUntil([&] { return calls > 0; }));
    EXPECT_TRUE(connected);
    EXPECT_FALSE(onMain);
    EXPECT_TRUE(SSHManager::sharedInstance().isConnected());
    EXPECT_EQ(SSHManager::sharedInstance().keyboardInteractiveRequest(SSHManager::sharedInstance().session(),
                                                                      QStringLiteral("Password: ")),
              Environment::shared().sshPassword);
}

TEST_F(SSHManagerTest, ForgetsAPort22KeyUnderEitherName)
{
    // On port 22 OpenSSH (the terminal's ssh) names a key by the bare
    // address; both that and the bracketed name are forgotten, nothing else.
    ASSERT_EQ(run(QStringLiteral("echo pin")), QStringLiteral("pin\n"));
    const QString knownHosts = SSHManager::knownHostsFile();
    const QByteArray pinned = ltf::test::readFile(knownHosts).trimmed();
    // Slicing from the first blank keeps the key type and data, so the same key can be written
    // under other host names.
    const QByteArray key = pinned.mid(pinned.indexOf(' ')); // " ssh-ed25519 AAAA..."
    ASSERT_FALSE(key.trimmed().isEmpty());
    QFile file(knownHosts);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Four entries are written: the bare address, the bracketed port-22 name, the bracketed name
    // with another port, and another host. Forgetting on port 22 must remove exactly the first
    // two.
    file.write("203.0.113.5" + key + "\n[203.0.113.5]:22" + key + "\n[203.0.113.5]:2222" + key + "\n198.51.100.7" + key + "\n");
    file.close();

    Environment::shared().sshHost = QStringLiteral("203.0.113.5"); // never contacted
    Environment::shared().sshPort = 22;
    // forgetHostKey only edits the file, so the host need not be reachable.
    EXPECT_TRUE(SSHManager::sharedInstance().forgetHostKey());
    const QByteArray left = ltf::test::readFile(knownHosts);
    EXPECT_EQ(left, "[203.0.113.5]:2222" + key + "\n198.51.100.7" + key + "\n");
}
