#include "recipes/backup_restore.h"

#include "platform/plist.h"
#include "platform/zip_archive.h"
#include "recipes/folder_swap.h"
#include "recipes/keys.h"
#include "server/atomic_file.h"
#include "server/keys.h"
#include "server/mysql_commands.h"
#include "server/ssh_manager.h"
#include "server/vm_environment.h"
#include "store/application_extras.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <future>

namespace ltf {

namespace {

const QString kName = QString::fromLatin1(kBackupRowName);
const QString kUUID = QString::fromLatin1(kBackupRowUUID);

QString dumpFileName(const QString& uuid)
{
    return uuid + QString::fromLatin1(kDumpFileExtension);
}

QString unpackedDumps(const QString& unpackFolder)
{
    return unpackFolder + QLatin1Char('/') + QString::fromLatin1(kRestoreDumpFolderName);
}

std::optional<QString> runAndWait(const QString& command)
{
    auto done = std::make_shared<std::promise<std::optional<QString>>>();
    auto finished = done->get_future();
    SSHManager::sharedInstance().executeCommand(command, [done](std::optional<QString> output) {
        done->set_value(std::move(output));
    });
    return finished.get();
}

} // namespace

bool BackupRestore::isDumpIdentifier(const QString& uuid)
{
    static const QRegularExpression pattern(
        QStringLiteral("\\A[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\z"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(uuid).hasMatch();
}

BackupRestore::Bundle BackupRestore::openBundle(const QString& bundlePath, const QString& unpackFolder)
{
    Bundle bundle;
    if (const auto unpacked = ZipArchive::unzipFileAtPath(bundlePath, unpackFolder); !unpacked) {
        bundle.error = unpacked.error;
        return bundle;
    }
    const QString infoPath = unpackFolder + QLatin1Char('/') + QString::fromLatin1(kBackupInfoFileName);
    const QVariant info = Plist::readFile(infoPath);
    if (info.typeId() != QMetaType::QVariantMap) {
        bundle.error = QStringLiteral("The backup has no readable %1.").arg(QString::fromLatin1(kBackupInfoFileName));
        return bundle;
    }
    const QString contents = unpackFolder + QLatin1Char('/') + QString::fromLatin1(kBackupContentsFileName);
    if (!ZipArchive::entryNames(contents)) {
        bundle.error = QStringLiteral("The backup has no readable %1.").arg(QString::fromLatin1(kBackupContentsFileName));
        return bundle;
    }
    bundle.info = info.toMap();

    // The dumps; a bundle without databases may lack them altogether.
    const QString dumps = unpackedDumps(unpackFolder);
    const QString databases = unpackFolder + QLatin1Char('/') + QString::fromLatin1(kBackupDatabasesFileName);
    if (QFileInfo::exists(databases)) {
        if (const auto unpacked = ZipArchive::unzipFileAtPath(databases, dumps); !unpacked) {
            bundle.error = unpacked.error;
            return bundle;
        }
    }
    for (const QVariant& value : bundle.info.value(QString::fromLatin1(kBackupDatabasesKey)).toList()) {
        const QVariantMap entry = value.toMap();
        const QString name = entry.value(kName).toString();
        const QString uuid = entry.value(kUUID).toString();
        const QFileInfo dump(dumps + QLatin1Char('/') + dumpFileName(uuid));
        if (!MySQLCommands::isValidDatabaseName(name) || !isDumpIdentifier(uuid) || !dump.isFile() || dump.isSymLink())
            continue;
        bundle.rows << QVariantMap{{kName, name}, {kUUID, uuid}};
    }
    bundle.ok = true;
    return bundle;
}

QString BackupRestore::restoreScript(const QList<QVariantMap>& rows, const QString& machineDumpFolder)
{
    QString script;
    for (const QVariantMap& row : rows) {
        const QString name = MySQLCommands::quoteIdentifier(row.value(kName).toString());
        script += QString::fromLatin1(kRestoreDropFormat).arg(name);
        script += QString::fromLatin1(kRestoreCreateFormat).arg(name);
        script += QString::fromLatin1(kRestoreUseFormat).arg(name);
        script += QString::fromLatin1(kRestoreSourceFormat).arg(machineDumpFolder, row.value(kUUID).toString());
    }
    script += QString::fromLatin1(kRestoreDoneFormat).arg(QString::fromLatin1(kRestoreDoneMarker));
    return script;
}

BackupRestore::Outcome BackupRestore::restore(const QString& unpackFolder, const QString& localPath,
                                              const QList<QVariantMap>& rows)
{
    Outcome outcome;
    // The files: unpacked and checked beside the folder, then swapped in.
    const QString staged = FolderSwap::makeStagingFolder(localPath, QStringLiteral("restore"));
    if (staged.isEmpty()) {
        outcome.error = QStringLiteral("Cannot make a folder beside %1.").arg(localPath);
        return outcome;
    }
    const QString contents = unpackFolder + QLatin1Char('/') + QString::fromLatin1(kBackupContentsFileName);
    if (const auto unpacked = ZipArchive::unzipFileAtPath(contents, staged); !unpacked) {
        FolderSwap::removeTree(staged);
        outcome.error = unpacked.error;
        return outcome;
    }
    if (!FolderSwap::replaceContents(localPath, staged, &outcome.error))
        return outcome;

    // The ticked databases, through the project folder the machine shares.
    if (rows.isEmpty())
        return outcome;
    for (const QVariantMap& row : rows) {
        if (!MySQLCommands::isValidDatabaseName(row.value(kName).toString()) || !isDumpIdentifier(row.value(kUUID).toString())) {
            outcome.databasesFailed = true;
            return outcome;
        }
    }
    const QString project = ApplicationExtras::vagrantProjectDirectory();
    const QString dumpFolderName = QString::fromLatin1(kRestoreDumpFolderName);
    const QString dumps = project + QLatin1Char('/') + dumpFolderName;
    const QString script = project + QLatin1Char('/') + QString::fromLatin1(kRestoreScriptName);
    FolderSwap::removeTree(dumps);
    bool ready = QDir().mkpath(dumps);
    for (const QVariantMap& row : rows) {
        const QString name = dumpFileName(row.value(kUUID).toString());
        ready = ready && QFile::copy(unpackedDumps(unpackFolder) + QLatin1Char('/') + name, dumps + QLatin1Char('/') + name);
    }
    const QString machineProject = vm::machineProjectFolder();
    ready = ready && writeFileAtomically(script, restoreScript(rows, machineProject + QLatin1Char('/') + dumpFolderName));
    if (ready) {
        const auto output = runAndWait(MySQLCommands::runScriptCommand(
            machineProject + QLatin1Char('/') + QString::fromLatin1(kRestoreScriptName)));
        outcome.databasesFailed = !output || !output->contains(QString::fromLatin1(kRestoreDoneMarker));
    } else {
        outcome.databasesFailed = true;
    }
    QFile::remove(script);
    FolderSwap::removeTree(dumps);
    return outcome;
}

} // namespace ltf
