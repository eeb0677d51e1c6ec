// The backup writer of the configurator: the database listing, the dumps and
// the bundle.
#include "server/configurator.h"

#include "platform/dispatch.h"
#include "platform/log.h"
#include "platform/plist.h"
#include "platform/zip_archive.h"
#include "server/atomic_file.h"
#include "server/keys.h"
#include "server/mysql_commands.h"
#include "server/ssh_manager.h"
#include "server/vm_environment.h"
#include "store/application_extras.h"
#include "store/website.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>

namespace ltf {

namespace {

// What a backup needs of the website, read on the main thread.
struct BackupJob {
    // The domain name; it names the bundle's folder under the backups directory, so writeBackup
    // refuses it unless it is a single path component.
    QString name;
    QString localPath;
    // The website's backup dictionary; writeBackup adds the creation time and the dumped databases
    // before storing it as a property list.
    QVariantMap info;
    // One map per listed database, holding its name and, optionally, whether it is selected.
    QVariantList rows;
    // Seconds since the epoch at the request; they name the bundle, so a second backup in the same
    // second replaces the first.
    qint64 seconds = 0;
};

// A website name that is one path component, so the bundle stays in its folder.
bool isPathComponent(const QString& name)
{
    // Refuses empty, ".", "..", and names holding a slash or a NUL, any of which would put the
    // bundle somewhere other than its own subfolder.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

bool isChosen(const QVariantMap& row)
{
    // A row without the selected key counts as chosen; one with it is chosen when its value
    // converts to a nonzero int.
    const QVariant selected = row.value(QString::fromLatin1(kBackupRowSelected));
    return !selected.isValid() || selected.toInt() != 0;
}

// A whole dump: present, not empty, ending with mysqldump's completion line.
bool isCompleteDump(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
        return false;
    // Only the last 1024 bytes are searched, so the marker must be near the end; a shorter file is
    // read whole from its start.
    file.seek(std::max<qint64>(0, file.size() - 1024));
    return file.readAll().contains(kDumpCompletedMarker);
}

// Runs on a background thread and blocks on each dump. Invalid names and incomplete dumps go into
// failedDatabases without stopping the bundle; any other failure ends with an error and no bundle.
Configurator::BackupResult writeBackup(const BackupJob& job)
{
    Configurator::BackupResult result;
    // Returns a copy of result, so failedDatabases gathered so far reach the caller with the
    // error.
    auto fail = [&result](const QString& error) {
        Log::write(QStringLiteral("No backup written: %1").arg(error));
        result.error = error;
        return result;
    };

    const QString workingRoot = ApplicationExtras::workingDirectory();
    // The working folder and the plist and zips inside it are removed when working goes out of
    // scope, on every return below.
    QTemporaryDir working(workingRoot + QLatin1Char('/') + QString::fromLatin1(kBackupWorkingFolderTemplate));
    if (!working.isValid())
        return fail(QStringLiteral("cannot create a working folder in %1").arg(workingRoot));
    if (!isPathComponent(job.name))
        return fail(QStringLiteral("the website name \"%1\" cannot name a folder").arg(job.name));
    // Bundles hold the website's files and databases: only the user may read them.
    const QString siteFolder = ApplicationExtras::backupsDirectory() + QLatin1Char('/') + job.name;
    // A new folder is made readable by the owner only; an existing one keeps its permissions. The
    // next check also catches a file of that name.
    if (!QFileInfo::exists(siteFolder))
        QDir().mkdir(siteFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!QFileInfo(siteFolder).isDir())
        return fail(QStringLiteral("cannot create the folder %1").arg(siteFolder));
    const QString bundlePath = siteFolder + QStringLiteral("/%1%2").arg(job.seconds).arg(QLatin1String(kBackupFileExtension));

    // Dumps, one at a time, through the project folder the machine shares.
    const QString dumpFolderName = QString::fromLatin1(kDumpFolderName);
    const QString dumpFolder = ApplicationExtras::vagrantProjectDirectory() + QLatin1Char('/') + dumpFolderName;
    const QString machineDumpFolder = vm::machineProjectFolder() + QLatin1Char('/') + dumpFolderName;
    // Both paths are one shared folder seen from host and machine; clearing it keeps dumps of an
    // earlier, interrupted run out of this bundle.
    QDir(dumpFolder).removeRecursively();
    QVariantList databases;
    for (const QVariant& value : job.rows) {
        const QVariantMap row = value.toMap();
        if (!isChosen(row))
            continue;
        const QString name = row.value(QString::fromLatin1(kBackupRowName)).toString();
        if (!MySQLCommands::isValidDatabaseName(name)) {
            result.failedDatabases << name;
            continue;
        }
        // Each dump is named by a fresh UUID rather than the database name; the UUID is recorded
        // with the name so a restore can match them.
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const QString dumpName = uuid + QString::fromLatin1(kDumpFileExtension);
        // The command's own result is not read; the dump file that appears on the host is judged
        // instead.
        SSHManager::sharedInstance().executeCommandAndWait(MySQLCommands::dumpCommand(name, machineDumpFolder + QLatin1Char('/') + dumpName));
        if (Dispatch::isFinishingBackground())
            break; // quitting: no bundle (the packing below stops too)
        Log::write(QString::fromLatin1(kDumpDoneLog));
        const QString dumpPath = dumpFolder + QLatin1Char('/') + dumpName;
        // An incomplete dump is deleted so it is not packed into the databases archive.
        if (!isCompleteDump(dumpPath)) {
            Log::write(QStringLiteral("The dump of the database \"%1\" failed; it is left out of the backup").arg(name));
            QFile::remove(dumpPath);
            result.failedDatabases << name;
            continue;
        }
        databases << QVariantMap{{QString::fromLatin1(kBackupRowName), name}, {QString::fromLatin1(kBackupRowUUID), uuid}};
    }
    // Recreated after the loop because zipping needs the folder even when no database was chosen
    // or every dump failed.
    QDir().mkpath(dumpFolder); // no dumps: an empty db.zip

    QVariantMap info = job.info;
    info.insert(QString::fromLatin1(kBackupCreatedKey), QDateTime::currentDateTimeUtc());
    info.insert(QString::fromLatin1(kBackupDatabasesKey), databases);
    const QString infoPath = working.filePath(QString::fromLatin1(kBackupInfoFileName));
    const QString contentsPath = working.filePath(QString::fromLatin1(kBackupContentsFileName));
    const QString databasesPath = working.filePath(QString::fromLatin1(kBackupDatabasesFileName));
    const QString partialPath = bundlePath + QString::fromLatin1(kBackupPartialSuffix);

    QString why;
    const QByteArray infoList = Plist::write(info, &why);
    // Each later step runs only while packed holds, so the first failure's error is the one
    // reported.
    ZipArchive::Result packed{!infoList.isEmpty() && writeFileAtomically(infoPath, infoList), QString()};
    if (infoList.isEmpty())
        packed.error = QStringLiteral("the website's settings cannot be stored in %1: %2; remove it from the website's "
                                      "directives, then back up again")
                           .arg(QString::fromLatin1(kBackupInfoFileName), why);
    else if (!packed)
        packed.error = QStringLiteral("cannot write %1").arg(infoPath);
    if (packed)
        packed = ZipArchive::createZipFileAtPath(contentsPath, job.localPath);
    if (packed)
        packed = ZipArchive::createZipFileAtPath(databasesPath, dumpFolder);
    // The three files are packed under the partial name first, so a half-written bundle never
    // carries the final name.
    if (packed)
        packed = ZipArchive::createZipFileAtPath(partialPath, QStringList{infoPath, contentsPath, databasesPath});
    // The bundle takes its name only when whole, replacing one of the same second.
    if (packed && std::rename(QFile::encodeName(partialPath).constData(), QFile::encodeName(bundlePath).constData()) != 0)
        packed = {false, QStringLiteral("cannot rename %1").arg(partialPath)};
    // The dumps are removed on success and failure alike; on success they live on inside the
    // databases archive.
    QDir(dumpFolder).removeRecursively();
    if (!packed) {
        // A failed run leaves no partial file behind.
        QFile::remove(partialPath);
        return fail(packed.error);
    }
    result.bundlePath = bundlePath;
    return result;
}

} // namespace

void Configurator::listDatabases(std::function<void(const QStringList& names)> handler)
{
    // An absent output reaches the handler as an empty list; an empty handler is never called.
    SSHManager::sharedInstance().executeCommand(MySQLCommands::listDatabasesCommand(),
                                                [handler = std::move(handler)](std::optional<QString> output) {
                                                    if (handler)
                                                        handler(output ? MySQLCommands::parseDatabaseList(*output)
                                                                       : QStringList());
                                                });
}

void Configurator::backupWebsite(const Website& website, const QVariantList& rows)
{
    // The website is read here, on the caller's thread, and only the copied job crosses to the
    // background thread.
    BackupJob job;
    job.name = website.domainName();
    job.localPath = website.localPath();
    job.info = website.backupDictionary();
    job.rows = rows;
    job.seconds = QDateTime::currentSecsSinceEpoch();
    Dispatch::background([this, job = std::move(job)] {
        const BackupResult result = writeBackup(job);
        // The handler is fetched under the mutex after writing, so one set or cleared during the
        // backup is the one that runs, on the background thread.
        if (BackupCompletion completion = completionHandler())
            completion(result);
    });
}

Configurator::BackupCompletion Configurator::completionHandler() const
{
    // The mutex is needed because the background thread reads the handler while another thread may
    // replace it.
    std::lock_guard<std::mutex> lock(m_backupMutex);
    return m_completionHandler;
}

void Configurator::setCompletionHandler(BackupCompletion handler)
{
    std::lock_guard<std::mutex> lock(m_backupMutex);
    m_completionHandler = std::move(handler);
}

} // namespace ltf
