// Starts the real lanternfold program the way a user does, with a temporary
// home, and drives it from outside: a second launch with a URL, then SIGTERM.
#include "support/dbus_daemon.h"
#include "support/spin.h"
#include "support/sshd_fixture.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sqlite3.h>

#include <csignal>

#include <unistd.h>

namespace {

// Fixture that starts the built program from LTF_BINARY_DIR inside the temporary home. The
// long-lived instance is first, and extra launches get QProcess objects of their own. output
// collects everything first has printed across waitForOutput calls, so a test clears it before
// relaunching.
class LanternfoldProcess : public ltf::test::TempHomeTest {
protected:
    void SetUp() override
    {
        TempHomeTest::SetUp();
        // With LTF_BINARY_DIR unset, this becomes "/bin/lanternfold", and the next assertion stops
        // the test there unless such a file is executable.
        program = qEnvironmentVariable("LTF_BINARY_DIR") + QStringLiteral("/bin/lanternfold");
        ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
        environment = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the program create its windows with no display attached.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Everything the program reaches stays in the temporary home or on loopback.
        const int closedPort = ltf::test::freeLoopbackPort();
        // One port number from freeLoopbackPort serves SSH, the update feed and the download
        // server, so every outside endpoint points at the same loopback port.
        environment.insert(QStringLiteral("LTF_SSH_HOST"), QStringLiteral("127.0.0.1"));
        environment.insert(QStringLiteral("LTF_SSH_PORT"), QString::number(closedPort));
        environment.insert(QStringLiteral("LTF_SSH_TIMEOUT_MS"), QStringLiteral("500"));
        environment.insert(QStringLiteral("LTF_UPDATE_FEED_URL"), QStringLiteral("http://127.0.0.1:%1/feed.json").arg(closedPort));
        // The lookup paths name a folder made under the home that the test puts nothing into.
        environment.insert(QStringLiteral("LTF_VAGRANT_PATHS"), makeFolder(QStringLiteral("no-programs")));
        // A modules list with one ext4 line and a hosts file with only localhost, both written
        // inside the home, stand in for the system's files.
        environment.insert(QStringLiteral("LTF_MODULES_FILE"), writeFile(QStringLiteral("modules"), "ext4 1 0 - Live 0x0\n"));
        environment.insert(QStringLiteral("LTF_HOSTS_FILE"), writeFile(QStringLiteral("etc/hosts"), "127.0.0.1 localhost\n"));
        environment.insert(QStringLiteral("LTF_ADMIN_RUNNER"), QStringLiteral("record:") + home() + QStringLiteral("/admin.jsonl"));
        environment.insert(QStringLiteral("LTF_PORTS_UNIT"), home() + QStringLiteral("/ports.service"));
        environment.insert(QStringLiteral("LTF_DOWNLOADS_DIR"), makeFolder(QStringLiteral("Downloads")));
        environment.insert(QStringLiteral("LTF_DOWNLOAD_SERVER_URL"), QStringLiteral("http://127.0.0.1:%1").arg(closedPort));
        environment.insert(QStringLiteral("LTF_FILE_WATCH_LATENCY_MS"), QStringLiteral("200"));
        // These are copied from the test process after TempHomeTest::SetUp has run. The tests
        // later read the same variables (for example XDG_RUNTIME_DIR for the socket) to find what
        // the program wrote.
        for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            environment.insert(QString::fromLatin1(variable), qEnvironmentVariable(variable));
    }
    void TearDown() override
    {
        // Only first is killed here; every other launch is waited for inside its own test. Killing
        // first before the base TearDown means the program no longer runs when the home's teardown
        // starts.
        if (first.state() != QProcess::NotRunning) {
            first.kill();
            first.waitForFinished();
        }
        TempHomeTest::TearDown();
    }
    void start(QProcess& process, const QStringList& arguments = {})
    {
        // The environment is copied when start is called, so a test must finish its own inserts
        // (LTF_TERMINAL, DBUS_SESSION_BUS_ADDRESS) before this. MergedChannels puts stderr into
        // the stream that readAll returns.
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        // A failed ASSERT inside this void helper returns only from the helper. That is why
        // launchAgainWith is wrapped in ASSERT_NO_FATAL_FAILURE by its callers.
        ASSERT_TRUE(process.waitForStarted());
    }
    bool waitForOutput(const QByteArray& text, int timeout = 20000)
    {
        // Only first is read, and its text is appended. A line printed before an earlier wait
        // still matches, which is why tests clear output before launching again.
        return ltf::test::spinUntil([&] {
            output += first.readAll();
            return output.contains(text);
        }, timeout);
    }
    // A later launch with url hands it to the running program and ends.
    void launchAgainWith(const QString& url)
    {
        QProcess second;
        // The later launch must exit by itself within hangGuard with code 0. The proof that the
        // URL arrived is the first instance printing "Opened URL" followed by it.
        start(second, {url});
        ASSERT_TRUE(second.waitForFinished(ltf::test::hangGuard()));
        EXPECT_EQ(second.exitCode(), 0);
        ASSERT_TRUE(waitForOutput(QStringLiteral("Opened URL %1").arg(url).toUtf8())) << output.toStdString();
    }

    QString program;
    QProcessEnvironment environment;
    QProcess first;
    QByteArray output;
};

} // namespace

TEST_F(LanternfoldProcess, WelcomeWindowSecondLaunchAndQuitOnSigterm)
{
    start(first);
    ASSERT_TRUE(waitForOutput("Showing the welcome window")) << output.toStdString();

    // A second launch hands its URL to the running program and exits.
    ASSERT_NO_FATAL_FAILURE(launchAgainWith(QStringLiteral("lanternfold://support")));

    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    // Up to 20000 ms is allowed for an orderly shutdown.
    ASSERT_TRUE(first.waitForFinished(20000));
    // The remaining output is read after exit so failure messages include the program's last
    // lines.
    output += first.readAll();
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(first.exitCode(), 0) << output.toStdString();

    // The store was saved and closed: it opens cleanly and holds its table.
    const QString store = dataHome() + QStringLiteral("/Lanternfold/Lanternfold7Data");
    ASSERT_TRUE(QFileInfo::exists(store));
    sqlite3* db = nullptr;
    // The store is opened read-only so the check itself cannot change the file.
    ASSERT_EQ(sqlite3_open_v2(store.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    // Prepare fails if no Website table exists. COUNT(*) always yields exactly one row, so step
    // must return SQLITE_ROW even for an empty table.
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM Website", -1, &statement, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_ROW);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    // The program counted its launch.
    EXPECT_TRUE(QFile(configHome() + QStringLiteral("/lanternfold/com.fernhollow.Lanternfold.json")).exists());
}

// A program killed outright leaves its socket behind: the next launch takes
// it over, and later launches reach that one.
TEST_F(LanternfoldProcess, ALaunchAfterAKillTakesOverTheSocket)
{
    const QString socket = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/lanternfold.sock");
    start(first);
    ASSERT_TRUE(waitForOutput("Showing the welcome window")) << output.toStdString();
    ASSERT_TRUE(ltf::test::spinUntil([&] { return QFileInfo::exists(socket); }));
    // On Unix, QProcess::kill sends SIGKILL, so the program gets no chance to remove its socket.
    first.kill();
    ASSERT_TRUE(first.waitForFinished(10000));
    // The leftover socket file is the precondition for the takeover checked below.
    ASSERT_TRUE(QFileInfo::exists(socket));

    // Clearing output keeps the killed instance's welcome line from satisfying the next wait.
    output.clear();
    start(first);
    ASSERT_TRUE(waitForOutput("Showing the welcome window")) << output.toStdString();
    ASSERT_NO_FATAL_FAILURE(launchAgainWith(QStringLiteral("lanternfold://support")));
    EXPECT_FALSE(output.contains("Cannot listen")) << output.toStdString();
}

TEST_F(LanternfoldProcess, LaunchURLIsHandledAfterStartUpAndSigintQuitsToo)
{
    // The terminal records what it was asked to run; scripts reach the
    // program on a bus of the test's own.
    const QString terminalRecord = home() + QStringLiteral("/terminal-argv");
    // The script writes its arguments one per line to a .tmp file and then renames it. The exists
    // check below therefore never sees a half-written record.
    const QString terminal = writeFile(QStringLiteral("bin/terminal"),
        QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.tmp' && mv '%1.tmp' '%1'\n").arg(terminalRecord).toUtf8());
    QFile::setPermissions(terminal, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment.insert(QStringLiteral("LTF_TERMINAL"), terminal + QStringLiteral(" -e"));
    ltf::test::DBusDaemon bus;
    QString reason;
    ASSERT_TRUE(bus.start(&reason)) << reason.toStdString();
    // The address must be in environment before start, because start copies it then.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());

    // The URL is given on the first launch, so it must be handled once start-up has shown the
    // welcome window.
    start(first, {QStringLiteral("lanternfold://ssh")});
    ASSERT_TRUE(waitForOutput("Opened URL lanternfold://ssh")) << output.toStdString();
    EXPECT_LT(output.indexOf("Showing the welcome window"), output.indexOf("Opened URL lanternfold://ssh"));
    // Exactly one "Opened URL" line: the launch URL is handled once, not again after start-up.
    EXPECT_EQ(output.count("Opened URL"), 1);
    ASSERT_TRUE(ltf::test::spinUntil([&] { return QFile::exists(terminalRecord); }));
    EXPECT_TRUE(ltf::test::readFile(terminalRecord).contains("ssh"));

    QProcess send;
    // dbus-send reads the application's isDirty property over the test's bus. With --print-reply,
    // a false value is printed as "boolean false".
    send.start(QStringLiteral("dbus-send"),
               {QStringLiteral("--bus=") + bus.address(), QStringLiteral("--print-reply"),
                QStringLiteral("--dest=com.fernhollow.Lanternfold"), QStringLiteral("/"),
                QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                QStringLiteral("string:com.fernhollow.Lanternfold.Application"), QStringLiteral("string:isDirty")});
    ASSERT_TRUE(send.waitForFinished(ltf::test::hangGuard()));
    EXPECT_EQ(send.exitCode(), 0) << send.readAllStandardError().toStdString();
    EXPECT_TRUE(send.readAllStandardOutput().contains("boolean false"));

    ::kill(static_cast<pid_t>(first.processId()), SIGINT);
    ASSERT_TRUE(first.waitForFinished(20000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
}

TEST_F(LanternfoldProcess, CommandLineOptionsAreAnsweredWithoutStarting)
{
    // Each case gives arguments, the expected exit code and text the output must contain: 0 for
    // help and version, 2 for an argument that is not a URL or an unknown option.
    const struct {
        QStringList arguments;
        int status;
        const char* output;
    } cases[] = {
        {{QStringLiteral("--help")}, 0, "Usage:"},
        {{QStringLiteral("--version")}, 0, "Lanternfold "},
        {{QStringLiteral("not-a-url")}, 2, "Usage: lanternfold"},
        {{QStringLiteral("--frobnicate")}, 2, "Usage: lanternfold"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.arguments.join(QLatin1Char(' ')).toStdString());
        QProcess process;
        start(process, each.arguments);
        ASSERT_TRUE(process.waitForFinished(ltf::test::hangGuard()));
        const QByteArray text = process.readAll();
        EXPECT_EQ(process.exitCode(), each.status) << text.toStdString();
        EXPECT_TRUE(text.contains(each.output)) << text.toStdString();
        // The welcome line is absent, so the program answered without starting up.
        EXPECT_FALSE(text.contains("Showing the")) << "the program did not start";
    }
}

// SIGTERM with autoStart on and VirtualBox missing: the halt is refused
// without an alert and the program ends at once; SIGHUP ends it the same
// way, socket and all.
TEST_F(LanternfoldProcess, SignalsQuitWithoutWaitingForAnAlert)
{
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        // The settings file is rewritten before each signal's launch, so both rounds start from
        // autoStart true.
        writeFile(QStringLiteral("config/lanternfold/com.fernhollow.Lanternfold.json"), R"({"autoStart": true})");
        output.clear();
        start(first);
        ASSERT_TRUE(waitForOutput("Showing the welcome window")) << output.toStdString();
        // Later launches are listened for once start-up is done, or while
        // it waits for an answer to an alert, as here.
        const QString socket = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/lanternfold.sock");
        EXPECT_TRUE(ltf::test::spinUntil([&] { return QFileInfo::exists(socket); }));

        ::kill(static_cast<pid_t>(first.processId()), signal);
        ASSERT_TRUE(first.waitForFinished(10000)) << "still running after the signal";
        output += first.readAll();
        EXPECT_EQ(first.exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(first.exitCode(), 0);
        // With autoStart on and no virtualization program found, the halt at quit is refused, and
        // the refusal is logged instead of waiting on an alert.
        EXPECT_TRUE(output.contains("Vagrant command refused: VirtualBox is Not Installed")) << output.toStdString();
        // An orderly exit removes the socket, unlike the SIGKILL in the takeover test.
        EXPECT_FALSE(QFileInfo::exists(socket));
    }
}

// A store the user cannot write is left as it is and the user is told.  As
// root every file is writable, so the store's folder is mounted read-only
// in a mount namespace of the program's own.
TEST_F(LanternfoldProcess, AReadOnlyStoreIsLeftUntouchedAndReported)
{
    // The first run creates the store so there are bytes to compare against.
    start(first);
    ASSERT_TRUE(waitForOutput("Showing the welcome window")) << output.toStdString();
    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(10000));

    const QString folder = dataHome() + QStringLiteral("/Lanternfold");
    const QString store = folder + QStringLiteral("/Lanternfold7Data");
    const QByteArray before = ltf::test::readFile(store);
    ASSERT_FALSE(before.isEmpty());

    QStringList arguments;
    QString launcher = program;
    if (::geteuid() == 0) {
        launcher = QStringLiteral("unshare");
        // "sh" fills $0, so $1 is the store's folder and $2 the program. The folder is
        // bind-mounted onto itself and remounted read-only. exec then replaces sh, so first's pid
        // is the program's and the SIGTERM below reaches it.
        arguments = {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                     QStringLiteral("mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && exec \"$2\""),
                     QStringLiteral("sh"), folder, program};
    } else {
        // Without root, file modes suffice: the store becomes owner-read-only, and the folder
        // readable and searchable but not writable.
        QFile::setPermissions(store, QFileDevice::ReadOwner);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    output.clear();
    first.setProcessEnvironment(environment);
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(launcher, arguments);
    ASSERT_TRUE(first.waitForStarted());
    // If the welcome window never appeared and the output mentions mount, the mount steps failed,
    // so the test is skipped.
    if (!waitForOutput("Showing the welcome window") && output.contains("mount"))
        GTEST_SKIP() << "no mount namespace here: " << output.toStdString();
    EXPECT_TRUE(output.contains((store + QStringLiteral(" is read-only")).toUtf8())) << output.toStdString();
    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(10000));
    // Write permission is restored before the comparison and before teardown removes the home.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile::setPermissions(store, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(ltf::test::readFile(store), before);
}

// The ngrok agent holds public tunnels open: when the program is killed
// outright, the kernel ends the agent with it.
TEST_F(LanternfoldProcess, TheNgrokAgentDiesWithAKilledProgram)
{
    const QString agentLog = home() + QStringLiteral("/ngrok.log");
    // The agent is a script from the source tree. It logs to FAKE_NGROK_LOG, including a "pid N"
    // line with its own process id.
    environment.insert(QStringLiteral("LTF_NGROK_PATH"),
                       qEnvironmentVariable("LTF_SOURCE_DIR") + QStringLiteral("/tests/support/fake_ngrok"));
    environment.insert(QStringLiteral("LTF_NGROK_API"), QStringLiteral("http://127.0.0.1:%1").arg(ltf::test::freeLoopbackPort()));
    environment.insert(QStringLiteral("FAKE_NGROK_LOG"), agentLog);
    start(first);
    qint64 agent = 0;
    // The last "pid " line in the log wins. The loop keeps spinning until one has been parsed to a
    // nonzero number.
    ASSERT_TRUE(ltf::test::spinUntil([&] {
        for (const QByteArray& line : ltf::test::readFile(agentLog).split('\n'))
            if (line.startsWith("pid "))
                agent = line.mid(4).toLongLong();
        return agent != 0;
    })) << ltf::test::readFile(agentLog).toStdString();
    auto running = [agent] {
        const QByteArray stat = ltf::test::readFile(QStringLiteral("/proc/%1/stat").arg(agent));
        const qsizetype end = stat.lastIndexOf(')');
        return end >= 0 && stat.mid(end + 2, 1) != "Z"; // gone, or ended and not yet reaped
    };
    // The agent must be alive before the kill, or the check below would prove nothing.
    ASSERT_TRUE(running());

    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    ASSERT_TRUE(first.waitForFinished(10000));
    // The kernel's own kill: no time is spent waiting on anyone.
    EXPECT_TRUE(ltf::test::spinUntil([&] { return !running(); }));
    // If the agent outlived the program, it is killed here so it does not stay behind after the
    // test.
    if (running())
        ::kill(static_cast<pid_t>(agent), SIGKILL);
}
