#include "server/hosts_installer.h"

#include "platform/admin_runner.h"
#include "server/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace ltf {

namespace {

QVariantMap failure(const QString& message)
{
    return AdminRunner::errorMap(kAdminErrorNotStarted, message);
}

} // namespace

QVariantMap HostsInstaller::install(const QString& text, const QString& systemHostsPath, const AdminCommand& runAsAdministrator)
{
    // A new folder of this user's, mode 0700 (mkdtemp).
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/lanternfold-hosts-XXXXXX"));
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
    if (!installed.open(QIODevice::ReadOnly) || installed.readAll() != bytes)
        return failure(QStringLiteral("%1 does not hold the hosts text that was staged").arg(systemHostsPath));
    return {};
}

} // namespace ltf
