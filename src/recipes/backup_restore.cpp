#include "recipes/backup_restore.h"

#include "platform/defaults.h"
#include "platform/dispatch.h"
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
#include <QDirIterator>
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

QString part(const QString& unpackFolder, const char* name)
{
    return unpackFolder + QLatin1Char('/') + QString::fromLatin1(name);
}

QString bundleFile(const QString& unpackFolder, const char* name)
{
    return part(unpackFolder, kRestoreBundleFolderName) + QLatin1Char('/') + QString::fromLatin1(name);
}

// A file the bundle holds as a file (not a link, not a folder).
bool isPlainFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink();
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

// Bundles 0600 and the folders that hold them 0700; the backups folder
// itself only when it is ours (a folder the user chose may hold more).
// (Any thread: it reads no setting.)
void makeBackupsPrivate(const QString& backups, bool ours)
{
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (ours)
        QFile::setPermissions(backups, owner | QFileDevice::ExeOwner);
    QDirIterator sets(backups, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    while (sets.hasNext()) {
        const QString set = sets.next();
        const QStringList bundles = QDir(set).entryList({QStringLiteral("*") + QString::fromLatin1(kBackupFileExtension)},
                                                        QDir::Files | QDir::Hidden | QDir::NoSymLinks);
        if (bundles.isEmpty())
            continue;
        QFile::setPermissions(set, owner | QFileDevice::ExeOwner);
        for (const QString& bundle : bundles)
            QFile::setPermissions(set + QLatin1Char('/') + bundle, owner);
    }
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
    ZipArchive::UnzipOptions options;
    options.maxEntries = kBundleMaxEntries;
    const ZipArchive::Result unpacked = ZipArchive::unzipFileAtPath(bundlePath, part(unpackFolder, kRestoreBundleFolderName), options);
    if (!unpacked) {
        bundle.error = unpacked.error;
        return bundle;
    }
    const QString infoPath = bundleFile(unpackFolder, kBackupInfoFileName);
    const QVariant info = isPlainFile(infoPath) ? Plist::readFile(infoPath) : QVariant();
    if (info.typeId() != QMetaType::QVariantMap) {
        bundle.error = QStringLiteral("The backup has no readable %1.").arg(QString::fromLatin1(kBackupInfoFileName));
        return bundle;
    }
    const QString contents = bundleFile(unpackFolder, kBackupContentsFileName);
    if (!isPlainFile(contents) || !ZipArchive::entryNames(contents)) {
        bundle.error = QStringLiteral("The backup has no readable %1.").arg(QString::fromLatin1(kBackupContentsFileName));
        return bundle;
    }
    bundle.info = info.toMap();

    // The dumps; a bundle without databases may lack them altogether.
    const QString dumps = part(unpackFolder, kRestoreDumpsFolderName);
    const QString databases = bundleFile(unpackFolder, kBackupDatabasesFileName);
    if (isPlainFile(databases)) {
        const ZipArchive::Result dumped = ZipArchive::unzipFileAtPath(databases, dumps);
        if (!dumped) {
            bundle.error = dumped.error;
            return bundle;
        }
    }
    for (const QVariant& value : bundle.info.value(QString::fromLatin1(kBackupDatabasesKey)).toList()) {
        const QVariantMap entry = value.toMap();
        const QString name = entry.value(kName).toString();
        const QString uuid = entry.value(kUUID).toString();
        const QString dump = dumps + QLatin1Char('/') + dumpFileName(uuid);
        QString why;
        if (!MySQLCommands::isValidDatabaseName(name) || !isDumpIdentifier(uuid))
            why = QStringLiteral("its name or identifier is malformed");
        else if (MySQLCommands::isSystemDatabase(name))
            why = QStringLiteral("it is one of the MySQL server's own databases");
        else if (!isPlainFile(dump))
            why = QStringLiteral("the backup holds no dump of it");
        else if (const qint64 line = MySQLCommands::clientCommandLine(dump); line != 0)
            why = QStringLiteral("its dump holds a command for the MySQL client (line %1), not only SQL").arg(line);
        if (!why.isEmpty()) {
            bundle.leftOut << QStringLiteral("database \"%1\": %2").arg(name.left(64), why);
            continue;
        }
        bundle.rows << QVariantMap{{kName, name}, {kUUID, uuid}};
    }
    bundle.ok = true;
    return bundle;
}

QString BackupRestore::restoreScript(const QList<QVariantMap>& rows)
{
    QString script;
    for (const QVariantMap& row : rows) {
        const QString name = MySQLCommands::quoteIdentifier(row.value(kName).toString());
        script += QString::fromLatin1(kRestoreDropFormat).arg(name);
        script += QString::fromLatin1(kRestoreCreateFormat).arg(name);
    }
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
    const ZipArchive::Result unpacked = ZipArchive::unzipFileAtPath(bundleFile(unpackFolder, kBackupContentsFileName), staged);
    if (!unpacked) {
        FolderSwap::removeTree(staged);
        outcome.error = unpacked.error;
        return outcome;
    }
    outcome.leftOut = unpacked.skipped;
    if (!FolderSwap::replaceContents(localPath, staged, &outcome.error))
        return outcome;

    // The ticked databases, through the project folder the machine shares.
    if (rows.isEmpty())
        return outcome;
    for (const QVariantMap& row : rows) {
        const QString name = row.value(kName).toString();
        if (!MySQLCommands::isValidDatabaseName(name) || MySQLCommands::isSystemDatabase(name)
            || !isDumpIdentifier(row.value(kUUID).toString())) {
            outcome.databasesFailed = true;
            return outcome;
        }
    }
    const QString project = ApplicationExtras::vagrantProjectDirectory();
    const QString dumpFolderName = QString::fromLatin1(kRestoreDumpFolderName);
    const QString dumps = project + QLatin1Char('/') + dumpFolderName;
    const QString script = project + QLatin1Char('/') + QString::fromLatin1(kRestoreScriptName);
    const QString machineDumps = vm::machineProjectFolder() + QLatin1Char('/') + dumpFolderName;
    FolderSwap::removeTree(dumps);
    bool ready = QDir().mkpath(dumps);
    QList<QPair<QString, QString>> loads;
    for (const QVariantMap& row : rows) {
        const QString name = dumpFileName(row.value(kUUID).toString());
        ready = ready && QFile::copy(part(unpackFolder, kRestoreDumpsFolderName) + QLatin1Char('/') + name, dumps + QLatin1Char('/') + name);
        loads << qMakePair(row.value(kName).toString(), machineDumps + QLatin1Char('/') + name);
    }
    ready = ready && writeFileAtomically(script, restoreScript(rows));
    if (ready) {
        const QString marker = QString::fromLatin1(kRestoreDoneMarker);
        const auto output = runAndWait(MySQLCommands::restoreCommand(
            vm::machineProjectFolder() + QLatin1Char('/') + QString::fromLatin1(kRestoreScriptName), loads, marker));
        outcome.databasesFailed = !output || !output->contains(marker);
    } else {
        outcome.databasesFailed = true;
    }
    QFile::remove(script);
    FolderSwap::removeTree(dumps);
    return outcome;
}

void BackupRestore::removeLeftovers(const QStringList& websiteFolders, std::function<void()> finished)
{
    Defaults& defaults = Defaults::standard();
    const bool narrow = !defaults.boolForKey(QString::fromLatin1(kBackupsMadePrivateKey));
    if (narrow)
        defaults.setBool(QString::fromLatin1(kBackupsMadePrivateKey), true);
    const QString backups = ApplicationExtras::backupsDirectory();
    const bool ours = backups == ApplicationExtras::defaultBackupsDirectory();
    const QString working = ApplicationExtras::workingDirectory();
    const QString project = ApplicationExtras::vagrantProjectDirectory();
    Dispatch::background([websiteFolders, narrow, backups, ours, working, project, finished = std::move(finished)] {
        FolderSwap::removeLeftovers(websiteFolders);
        const QString unfinished = QStringLiteral("*") + QString::fromLatin1(kBackupFileExtension)
            + QString::fromLatin1(kBackupPartialSuffix);
        QDirIterator partial(backups, {unfinished}, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                             QDirIterator::Subdirectories);
        while (partial.hasNext())
            QFile::remove(partial.next());
        for (const QString& name : QDir(working).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            FolderSwap::removeTree(working + QLatin1Char('/') + name);
        for (const char* name : {kDumpFolderName, kRestoreDumpFolderName, kRestoreScriptName})
            if (QFileInfo(project + QLatin1Char('/') + QString::fromLatin1(name)).exists())
                FolderSwap::removeTree(project + QLatin1Char('/') + QString::fromLatin1(name));
        if (narrow)
            makeBackupsPrivate(backups, ours);
        if (finished)
            Dispatch::onMain(finished);
    });
}

} // namespace ltf
