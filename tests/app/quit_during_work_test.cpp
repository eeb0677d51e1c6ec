// A quit that comes while work runs on other threads: an SSH command that
// the machine does not answer, modules being loaded.  The program stops that
// work and ends cleanly and in time; under the sanitize build, with nothing
// for the sanitizers to report.
#include "program_fixture.h"

#include "store/application_extras.h"
#include "support/fake_vagrant_fixture.h"
#include "support/spin.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <csignal>

namespace ltf::test {
namespace {

// What a sanitizer or a crash leaves in the output.
bool reportsAFault(const QByteArray& output)
{
    for (const char* mark : {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "runtime error:",
                             "Segmentation fault", "Aborted", "terminate called"})
        if (output.contains(mark))
            return true;
    return false;
}

class QuitDuringWork : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        if (IsSkipped())
            return;
        // The machine runs, so start-up talks to it over SSH; its SSH port
        // takes connections and never says a word.
        vagrant = std::make_unique<FakeVagrant>(makeFolder(QStringLiteral("vagrant")));
        FakeVagrant::writeMachineIndex(QStringLiteral("1a2b3c"), ApplicationExtras::vagrantProjectDirectory());
        ASSERT_TRUE(silentMachine.listen(QHostAddress::LocalHost));
        QObject::connect(&silentMachine, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = silentMachine.nextPendingConnection())
                held.push_back(socket);
        });
        setEnvironment({
            QStringLiteral("LTF_VAGRANT_PATHS=") + vagrant->binFolder(),
            QStringLiteral("LTF_MODULES_FILE=") + vagrant->moduleList(),
            QStringLiteral("LTF_SSH_PORT=%1").arg(silentMachine.serverPort()),
            QStringLiteral("LTF_SSH_KEY=") + writeFile(QStringLiteral("machine_key"), "not a key\n"),
            QStringLiteral("LTF_SSH_TIMEOUT_MS=600000"),
        });
        for (const char* name : {"FAKE_VAGRANT_LOG", "FAKE_VAGRANT_PAUSE"})
            environment.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
    }

    // SIGTERM, then the program's end: in time, with status 0 and nothing
    // reported.
    void quitAndExpectACleanEnd(const char* when)
    {
        SCOPED_TRACE(when);
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        ASSERT_TRUE(process.waitForFinished(hangGuard())) << "the program did not end";
        const QByteArray output = process.readAll();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
        EXPECT_FALSE(reportsAFault(output)) << output.toStdString();
    }

    std::unique_ptr<FakeVagrant> vagrant;
    QTcpServer silentMachine;
    std::vector<QTcpSocket*> held;
};

TEST_F(QuitDuringWork, WhileAnSSHCommandWaitsForTheMachine)
{
    process.start(program, {});
    ASSERT_TRUE(process.waitForStarted());
    // Start-up's command to the running machine is under way.
    ASSERT_TRUE(spinUntil([&] { return !held.empty(); })) << process.readAll().toStdString();
    quitAndExpectACleanEnd("an SSH command in flight");
}

TEST_F(QuitDuringWork, AtAnyMomentAfterTheFirstWindow)
{
    // Right after the first window, start-up loads its modules (SSH, TLS
    // keys, HTTP, live refresh) on other threads: quits land among them.
    for (const int delay : {0, 10, 30, 60, 100, 200, 400}) {
        held.clear();
        process.start(program, {});
        ASSERT_TRUE(process.waitForStarted());
        QByteArray output;
        ASSERT_TRUE(spinUntil([&] {
            output = process.peek(1 << 24);
            return output.contains("Showing the main window");
        })) << output.toStdString();
        spinFor(delay);
        quitAndExpectACleanEnd(std::to_string(delay).c_str());
    }
}

} // namespace
} // namespace ltf::test
