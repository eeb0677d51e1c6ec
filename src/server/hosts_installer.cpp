/*
 * Installs a hosts text by staging it in a new private folder named after this process's id,
 * having the administrator command copy it over the system file with /bin/cp, and reading the
 * system file back to compare bytes. removeLeftovers finds staging folders of this user whose
 * process no longer exists and deletes them.
 */
#include "server/hosts_installer.h"

#include "platform/admin_runner.h"
#include "server/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace ltf {

namespace {

// removeLeftovers parses what install builds after this: the pid, "-", then the random suffix.
constexpr char kStagingPrefix[] = "lanternfold-hosts-";

QVariantMap failure(const QString& message)
{
    return AdminRunner::errorMap(kAdminErrorNotStarted, message);
}

} // namespace

QVariantMap HostsInstaller::install(const QString& text, const QString& systemHostsPath, const AdminCommand& runAsAdministrator)
{
    // A new folder of this user's, mode 0700 (mkdtemp), named after this
    // process so that a folder left by a killed one is known as such.
    QTemporaryDir folder(QDir::tempPath() + QLatin1Char('/') + QString::fromLatin1(kStagingPrefix)
                         + QString::number(::getpid()) + QStringLiteral("-XXXXXX"));
    // QTemporaryDir deletes the folder on every return below.
    if (!folder.isValid())
        return failure(QStringLiteral("no private folder for the hosts file"));
    const QString staged = folder.path() + QStringLiteral("/hosts");
    const QByteArray bytes = text.toUtf8();
    if (!writePrivateFileAtomically(staged, bytes))
        return failure(QStringLiteral("the hosts file could not be staged in %1").arg(folder.path()));

    const QVariantMap error = runAsAdministrator(QStringLiteral("/bin/cp"), {staged, systemHostsPath});
    if (!error.isEmpty())
        return error;

    QFile installed(systemHostsPath);
    // A failed read counts as a mismatch, like any differing byte.
    if (!installed.open(QIODevice::ReadOnly) || installed.readAll() != bytes)
        return failure(QStringLiteral("%1 does not hold the hosts text that was staged").arg(systemHostsPath));
    return {};
}

void HostsInstaller::removeLeftovers()
{
    const QString temporary = QDir::tempPath();
    const QString prefix = QString::fromLatin1(kStagingPrefix);
    for (const QString& name : QDir(temporary).entryList({prefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoSymLinks)) {
        bool numeric = false;
        // "lanternfold-hosts-4321-aB3xYz" gives "4321"; a non-number sets numeric false and the
        // folder is skipped.
        const pid_t pid = static_cast<pid_t>(name.mid(prefix.size()).section(QLatin1Char('-'), 0, 0).toInt(&numeric));
        const QString path = temporary + QLatin1Char('/') + name;
        struct stat info {};
        // lstat does not follow a symlink, and the owner check leaves other users' folders alone.
        if (!numeric || pid <= 0 || ::lstat(QFile::encodeName(path).constData(), &info) != 0 || info.st_uid != ::getuid())
            continue;
        // Only ESRCH proves the process is gone; EPERM means it exists under another user.
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH)
            continue; // a running process's own
        QDir(path).removeRecursively();
    }
}

} // namespace ltf
