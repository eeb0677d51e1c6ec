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
#include <QMap>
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

// The command lines of the processes that test program started: those in
// its process group, and those that left it but carry its group in their
// environment.
QMap<qint64, QByteArray> peersOf(qint64 testProgram)
{
    const QByteArray group = QByteArray::number(testProgram);
    const QByteArray marker = QByteArray(1, '\0') + "LTF_TEST_PROCESS_GROUP=" + group + '\0';
    QMap<qint64, QByteArray> peers;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || pid == testProgram || isGone(pid))
            continue;
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        const bool inGroup = fields.size() > 2 && fields[2] == group;
        if (inGroup || ('\0' + readFile(QStringLiteral("/proc/%1/environ").arg(pid))).contains(marker))
            peers.insert(pid, readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).replace('\0', ' '));
    }
    return peers;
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
    // A script whose own children would outlive it, one of them in a
    // session of its own.
    QProcess script;
    script.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 3600 & setsid sleep 3601 & wait")});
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

    QMap<qint64, QByteArray> peers;
    QByteArray all;
    const auto allThere = [&] {
        peers = peersOf(child.processId());
        all.clear();
        for (const QByteArray& commandLine : peers)
            all += commandLine + '\n';
        for (const char* kind : {"sshd", "dbus-daemon", "mariadbd", "sleep 3600", "sleep 3601"})
            if (!all.contains(kind))
                return false;
        return true;
    };
    ASSERT_TRUE(spinUntil(allThere)) << "the peers are not all there:\n" << all.toStdString();

    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(hangGuard()));
    for (auto peer = peers.cbegin(); peer != peers.cend(); ++peer)
        EXPECT_TRUE(spinUntil([&] { return isGone(peer.key()); })) << "still running: " << peer.value().toStdString();
}

} // namespace
} // namespace ltf::test
