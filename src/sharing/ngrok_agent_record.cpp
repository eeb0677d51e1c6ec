/*
 * Writes down the agent's process with its start time and boot, and at a later start ends that
 * process only when all three still match; every check reads /proc afresh. remember writes the
 * record through QSaveFile, so the file is replaced whole or left as it was. endLeftover deletes
 * the record before it acts, so a record is used at most once. It then sends the termination
 * signal, checks every 10 ms until graceMs has passed, and sends the kill signal if the process is
 * still there.
 */
#include "sharing/ngrok_agent_record.h"

#include "platform/single_instance.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>
#include <QThread>

#include <csignal>
#include <optional>
#include <sys/types.h>

namespace ltf::NgrokAgentRecord {

namespace {

struct Identity {
    QByteArray startTime; // in clock ticks after boot
    QByteArray bootId;
    bool zombie = false;
};

QByteArray bootId()
{
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

// What /proc says of the process now; nothing when it is gone.
std::optional<Identity> identify(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray stat = file.readAll();
    // The fields after the command name, which may itself hold blanks:
    // state is the 3rd field of the line, the start time the 22nd.
    const qsizetype end = stat.lastIndexOf(')');
    if (end < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat.mid(end + 2).split(' ');
    if (fields.size() < 20)
        return std::nullopt;
    // fields[0] is the 3rd field (the state) and fields[19] is the 22nd (the start time); the size
    // check above ensures index 19 exists.
    return Identity{fields[19], bootId(), fields[0] == "Z"};
}

bool stillRuns(qint64 pid, const Identity& recorded)
{
    const std::optional<Identity> now = identify(pid);
    // A zombie has already exited and only waits to be reaped, so it counts as ended and is sent
    // no signal.
    return now && !now->zombie && now->startTime == recorded.startTime && now->bootId == recorded.bootId;
}

} // namespace

QString path()
{
    const std::string folder = single_instance::runtimeFolder();
    return folder.empty() ? QString() : QString::fromStdString(folder) + QStringLiteral("/lanternfold-ngrok-agent");
}

void remember(qint64 pid)
{
    const std::optional<Identity> identity = identify(pid);
    const QString file = path();
    if (!identity || file.isEmpty())
        return;
    QSaveFile record(file);
    if (!record.open(QIODevice::WriteOnly))
        return;
    // One line: "pid starttime bootid". endLeftover accepts exactly three blank-separated fields.
    record.write(QByteArray::number(pid) + ' ' + identity->startTime + ' ' + identity->bootId + '\n');
    record.commit();
}

void forget()
{
    const QString file = path();
    if (!file.isEmpty())
        QFile::remove(file);
}

qint64 endLeftover(int graceMs)
{
    const QString file = path();
    if (file.isEmpty())
        return 0;
    QFile record(file);
    if (!record.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = record.read(256).trimmed().split(' ');
    record.close();
    // Deleted before any signal is sent, so a record that cannot be parsed or names a gone process
    // is not read again.
    forget();
    bool ok = false;
    const qint64 pid = fields.value(0).toLongLong(&ok);
    // Ids 0 and 1, and negative ids, are refused: kill() with 0 or -1 would signal a process group
    // or every process, and 1 is init.
    if (!ok || pid <= 1 || fields.size() != 3)
        return 0;
    // The zombie flag keeps its default of false; stillRuns reads the state from /proc itself.
    const Identity recorded{fields[1], fields[2]};
    if (!stillRuns(pid, recorded))
        return 0;
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    QElapsedTimer waited;
    waited.start();
    while (stillRuns(pid, recorded) && waited.elapsed() < graceMs)
        QThread::msleep(10);
    if (stillRuns(pid, recorded))
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    return pid;
}

} // namespace ltf::NgrokAgentRecord
