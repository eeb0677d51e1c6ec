// A test program killed outright (kill -9, a crash, ctest's time limit)
// takes the servers and scripts it started along.
#include "support/dbus_daemon.h"
#include "support/mariadb_fixture.h"
#include "support/spin.h"
#include "support/sshd_fixture.h"
#include "support/temp_home.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <csignal>

namespace ltf::test {
namespace {

constexpr char kReadyVariable[] = "LTF_TEST_READY_FILE";

// Whether pid is gone: no process, or one that has ended and waits to be reaped.
bool isGone(qint64 pid)
{
    const QByteArray status = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype end = status.lastIndexOf(')');
    return status.isEmpty() || (end > 0 && status.mid(end + 2, 1) == "Z");
}

// The pids of the processes whose command line holds marker.
QList<qint64> processesWith(const QByteArray& marker)
{
    QList<qint64> pids;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (number && pid != QCoreApplication::applicationPid()
            && readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).contains(marker))
            pids << pid;
    }
    return pids;
}

// Run by the test below in a program of its own: starts the peers, says
// which they are, and waits to be killed.
TEST(KilledTestProgramChild, StartsPeersAndWaits)
{
    const QString readyFile = qEnvironmentVariable(kReadyVariable);
    if (readyFile.isEmpty())
        GTEST_SKIP() << "run by KilledTestProgram";
    SshdServer sshd;
    DBusDaemon bus;
    QString reason;
    ASSERT_TRUE(sshd.start(&reason)) << reason.toStdString();
    ASSERT_TRUE(bus.start(&reason)) << reason.toStdString();
    ASSERT_TRUE(MariaDbServer::shared(&reason)) << reason.toStdString();
    // A script whose own child would outlive it.
    QProcess script;
    script.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 3600 & wait")});
    ASSERT_TRUE(script.waitForStarted());
    QFile file(readyFile + QStringLiteral(".tmp"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("ready");
    file.close();
    ASSERT_TRUE(file.rename(readyFile));
    spinFor(hangGuard());
}

TEST(KilledTestProgram, TakesItsPeersAlong)
{
    QTemporaryDir folder;
    const QString readyFile = folder.filePath(QStringLiteral("ready"));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kReadyVariable), readyFile);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=KilledTestProgramChild.*")});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(spinUntil([&] { return QFile::exists(readyFile) || child.state() == QProcess::NotRunning; }));
    ASSERT_TRUE(QFile::exists(readyFile)) << child.readAll().toStdString();

    // The child's peers, found by the folder its arguments name: every one
    // of them runs below the child's temporary folders.
    const QByteArray childPid = QByteArray::number(child.processId());
    QList<qint64> peers;
    for (const QByteArray& marker : {QByteArrayLiteral("sshd_config"), QByteArrayLiteral("bus.conf"),
                                     QByteArrayLiteral("mariadbd"), QByteArrayLiteral("sleep\0003600")}) {
        QList<qint64> found;
        for (const qint64 pid : processesWith(marker)) {
            // Only the child's: its descendants share its process group.
            const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
            const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 2 && fields[2] == childPid)
                found << pid;
        }
        EXPECT_FALSE(found.isEmpty()) << marker.toStdString();
        peers << found;
    }

    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(hangGuard()));
    for (const qint64 pid : peers)
        EXPECT_TRUE(spinUntil([&] { return isGone(pid); }))
            << "still running: " << readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).replace('\0', ' ').toStdString();
}

} // namespace
} // namespace ltf::test
