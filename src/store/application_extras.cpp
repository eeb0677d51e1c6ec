/*
 * Builds the program's folder and file paths under the XDG data and cache homes. Most getters
 * create their folder, with any missing parents, on every call through folderIn. The default
 * backups folder and the working folder go through privateFolderIn instead, which makes them
 * readable only by the owner. File paths are only joined, though their parent getters still create
 * the folders above them.
 */
#include "store/application_extras.h"

#include "platform/defaults.h"
#include "platform/environment.h"
#include "store/keys.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace ltf {

namespace {

QString dataHome()
{
    // An unset variable and an empty one both fall back to the home-relative default.
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty())
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return data;
}

QString cacheHome()
{
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty())
        cache = QDir::homePath() + QStringLiteral("/.cache");
    return cache;
}

QString join(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + name;
}

QString folderIn(const QString& parent, const QString& name)
{
    const QString path = join(parent, name);
    ApplicationExtras::createDirectoryIfDoesNotExist(path);
    return path;
}

// A folder only the user may enter, made so from the start.
QString privateFolderIn(const QString& parent, const QString& name)
{
    const QString path = join(parent, name);
    // The parent is made first with normal permissions; then only the last folder is created, with
    // owner-only bits (0700). An existing path, even a dangling link, keeps its mode, and nothing
    // is made if the parent can't be created.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink() && QDir().mkpath(parent))
        QDir().mkdir(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

} // namespace

void ApplicationExtras::createDirectoryIfDoesNotExist(const QString& path)
{
    // A dangling symlink fails exists(), so isSymLink() keeps mkpath from trying to create a
    // folder at its path.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        return;
    QDir().mkpath(path);
}

QString ApplicationExtras::LTFApplicationSupportDirectory()
{
    return folderIn(dataHome(), QStringLiteral("com.fernhollow.Lanternfold"));
}

QString ApplicationExtras::defaultBackupsDirectory()
{
    return privateFolderIn(LTFApplicationSupportDirectory(), QStringLiteral("Backups"));
}

QString ApplicationExtras::workingDirectory()
{
    return privateFolderIn(cacheHome(), QStringLiteral("com.fernhollow.Lanternfold"));
}

QString ApplicationExtras::backupsDirectory()
{
    // The chosen folder is used only if it is set, exists, is a folder and is writable by this
    // process according to access(2). Otherwise the default is used, for example when the folder
    // sits on a read-only mount.
    const QString chosen = Defaults::standard().stringForKey(QString::fromLatin1(kBackupsDirectory));
    if (chosen.isEmpty())
        return defaultBackupsDirectory();
    const QFileInfo info(chosen);
    if (!info.exists() || !info.isDir())
        return defaultBackupsDirectory();
    if (::access(QFile::encodeName(chosen).constData(), W_OK) != 0)
        return defaultBackupsDirectory();
    return chosen;
}

QString ApplicationExtras::startSiteDirectory()
{
    return folderIn(LTFApplicationSupportDirectory(),
                    QStringLiteral("start.") + QString::fromLatin1(kLocalSiteDomain));
}

QString ApplicationExtras::vagrantProjectDirectory()
{
    return folderIn(LTFApplicationSupportDirectory(), QStringLiteral("Lanternfold"));
}

QString ApplicationExtras::customCertsDirectory()
{
    return folderIn(vagrantProjectDirectory(), QStringLiteral("certificates"));
}

QString ApplicationExtras::templatesDirectory()
{
    return folderIn(LTFApplicationSupportDirectory(), QStringLiteral("Templates"));
}

QString ApplicationExtras::wendleFilePath()
{
    return join(templatesDirectory(), QStringLiteral("Lanternfold.wendle"));
}

QString ApplicationExtras::localSitesAvailableDirectory()
{
    return folderIn(vagrantProjectDirectory(), QStringLiteral("sites-available"));
}

QString ApplicationExtras::SSHPrivateKeyFile()
{
    // Only the project folder is created; the .vagrant subpath is just appended.
    return join(vagrantProjectDirectory(), QStringLiteral(".vagrant/machines/default/virtualbox/private_key"));
}

QString ApplicationExtras::etcHostsPath()
{
    return join(vagrantProjectDirectory(), QStringLiteral("hosts"));
}

QString ApplicationExtras::apacheLogsDirectory()
{
    return folderIn(LTFApplicationSupportDirectory(), QStringLiteral("Logs"));
}

QString ApplicationExtras::vmLogsDirectory()
{
    return folderIn(LTFApplicationSupportDirectory(), QStringLiteral("VMLogs"));
}

QString ApplicationExtras::bindPortsSystemPlist()
{
    // Returns the environment's setting unchanged and touches no files.
    return Environment::shared().portForwardingUnitPath;
}

QString ApplicationExtras::storeDirectory()
{
    const QString path = storeDirectoryPath();
    // Unlike storeDirectoryPath, this creates the folder.
    createDirectoryIfDoesNotExist(path);
    return path;
}

QString ApplicationExtras::storeDirectoryPath()
{
    return join(dataHome(), QStringLiteral("Lanternfold"));
}

} // namespace ltf
