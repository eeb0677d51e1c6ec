/*
 * Opens a backup bundle and puts it back. openBundle reads the bundle's Info.plist, finds its
 * files' archive and unpacks its dumps into the unpack folder. readDatabases then sorts the listed
 * databases into rows that can be restored and leftOut reasons for the rest. restore later unpacks
 * the files' archive into a staging folder and swaps it in for the website's folder. Only after
 * that swap succeeds does it hand the rows to restoreDatabases, so the dumps folder openBundle
 * fills must still exist when restore runs.
 */
#include "recipes/backup_restore.h"

#include "platform/dispatch.h"
#include "platform/plist.h"
#include "recipes/folder_swap.h"
#include "recipes/keys.h"
#include "server/keys.h"
#include "server/mysql_commands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace ltf {

namespace {

// Built once and used both to read the bundle's entries and as the keys of each row readDatabases
// keeps.
const QString kName = QString::fromLatin1(kBackupRowName);
const QString kUUID = QString::fromLatin1(kBackupRowUUID);

QString text(const char* name)
{
    return QString::fromLatin1(name);
}

// A file the unpack holds as a file (not a link, not a folder).
bool isPlainFile(const QString& path)
{
    const QFileInfo info(path);
    // QFileInfo::isFile follows symbolic links, so without the isSymLink test a link to a file
    // elsewhere would pass as a dump.
    return info.isFile() && !info.isSymLink();
}

// Marks the bundle as not restorable; the default cause lays the fault on the archive rather than
// the system.
BackupRestore::Bundle refused(BackupRestore::Bundle bundle, const QString& error,
                              ZipArchive::Cause cause = ZipArchive::Cause::Archive)
{
    bundle.ok = false;
    bundle.error = error;
    bundle.cause = cause;
    return bundle;
}

// Passes on the zip layer's own error text and cause.
BackupRestore::Bundle refused(BackupRestore::Bundle bundle, const ZipArchive::Result& result)
{
    return refused(std::move(bundle), result.error, result.cause);
}

// The rows of the bundle's databases that can be restored; the others
// named in leftOut.
void readDatabases(const QVariantMap& info, const QString& dumps, BackupRestore::Bundle* bundle)
{
    // A bundle whose Info.plist has no databases key adds neither rows nor a leftOut line.
    const QVariant databases = info.value(text(kBackupDatabasesKey));
    if (!databases.isValid())
        return;
    // A databases value that is not a list gives one leftOut line for all of them, not one per
    // database.
    if (databases.typeId() != QMetaType::QVariantList) {
        bundle->leftOut << QStringLiteral("the databases: the backup's list of databases is not a list, so none can be restored");
        return;
    }
    for (const QVariant& value : databases.toList()) {
        const QVariantMap entry = value.toMap();
        const QString name = entry.value(kName).toString();
        const QString uuid = entry.value(kUUID).toString();
        // The path is built before the uuid is checked, but it is only read after isDumpIdentifier
        // has accepted the uuid.
        const QString dump = dumps + QLatin1Char('/') + uuid + text(kDumpFileExtension);
        QString why;
        // The first failing test gives the reason, in this order: entry type, name and uuid form,
        // server database, grantable name, dump present, then client commands in the dump.
        // clientCommandLine returning 0 means it found no client command.
        if (value.typeId() != QMetaType::QVariantMap)
            why = QStringLiteral("its entry in the backup's list is not a dictionary");
        else if (!MySQLCommands::isValidDatabaseName(name) || !BackupRestore::isDumpIdentifier(uuid))
            why = QStringLiteral("its name or identifier is malformed, or a name MySQL does not take");
        else if (MySQLCommands::isSystemDatabase(name))
            why = QStringLiteral("it is one of the MySQL server's own databases");
        else if (!MySQLCommands::isGrantableDatabaseName(name))
            why = QStringLiteral("MySQL cannot give rights on this database alone: its name, each _ and % written as \\_ "
                                 "and \\%, is longer than 64 characters; its existing database is left as it is");
        else if (!isPlainFile(dump))
            why = QStringLiteral("the backup holds no dump of it");
        else if (const qint64 line = MySQLCommands::clientCommandLine(dump); line != 0)
            why = QStringLiteral("its dump holds a command for the MySQL client (line %1), not only SQL").arg(line);
        if (!why.isEmpty()) {
            // The name is cut to 64 characters so a long malformed name cannot swell the message.
            bundle->leftOut << QStringLiteral("database \"%1\": %2").arg(name.left(64), why);
            continue;
        }
        // Each kept row holds only the name and uuid, whatever other keys the entry had.
        bundle->rows << QVariantMap{{kName, name}, {kUUID, uuid}};
    }
}

} // namespace

bool BackupRestore::isDumpIdentifier(const QString& uuid)
{
    // Anchored with \A and \z, so the whole string must be one 8-4-4-4-12 hex uuid in either case;
    // a trailing newline fails, unlike with $.
    static const QRegularExpression pattern(
        QStringLiteral("\\A[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\z"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(uuid).hasMatch();
}

BackupRestore::Bundle BackupRestore::openBundle(const QString& bundlePath, const QString& unpackFolder)
{
    Bundle bundle;
    bundle.unpackFolder = unpackFolder;
    const QString infoName = text(kBackupInfoFileName);
    const QString contentsName = text(kBackupContentsFileName);
    const QString databasesName = text(kBackupDatabasesFileName);

    // The bundle's list, and of its entries only the three it is made of.
    QByteArray infoBytes;
    // Only a system failure is refused at once. Other failures wait until the listing shows
    // whether Info.plist is missing, too large or damaged.
    const ZipArchive::Result readInfo = ZipArchive::readEntry(bundlePath, infoName, Plist::kMaxBytes, &infoBytes);
    if (!readInfo && readInfo.cause == ZipArchive::Cause::System)
        return refused(bundle, readInfo);
    QString why;
    const std::optional<QList<ZipArchive::Entry>> entries = ZipArchive::entries(bundlePath, QString(), &why);
    if (!entries)
        return refused(bundle, why);
    // The entry count is capped before the listing is searched by name.
    if (entries->size() > kBundleMaxEntries)
        return refused(bundle, QStringLiteral("The backup holds %1 entries; a backup holds three, and at most %2 are read")
                                   .arg(entries->size())
                                   .arg(kBundleMaxEntries));
    // Returns the first entry with that name; the pointer lives inside entries and stays valid
    // only while entries does.
    auto entry = [&](const QString& name) -> const ZipArchive::Entry* {
        for (const ZipArchive::Entry& each : *entries)
            if (each.name == name)
                return &each;
        return nullptr;
    };
    const ZipArchive::Entry* infoEntry = entry(infoName);
    if (!infoEntry)
        return refused(bundle, QStringLiteral("The backup has no %1.").arg(infoName));
    // A failed read of an entry that exists is blamed on its size when it exceeds
    // Plist::kMaxBytes, else on damage.
    if (!readInfo)
        return refused(bundle, infoEntry->size > quint64(Plist::kMaxBytes)
                                   ? QStringLiteral("The backup's %1 is larger than %2 bytes, more than is read.")
                                         .arg(infoName)
                                         .arg(Plist::kMaxBytes)
                                   : QStringLiteral("The backup's %1 is damaged.").arg(infoName));

    const QVariant info = Plist::read(infoBytes, &why);
    // An empty why means the plist was read but its top level is not a dictionary.
    if (info.typeId() != QMetaType::QVariantMap)
        return refused(bundle, QStringLiteral("The backup has no readable %1: %2.")
                                   .arg(infoName, why.isEmpty() ? QStringLiteral("it holds no dictionary") : why));
    bundle.info = info.toMap();

    // The website's files, read in place when stored, else copied out.
    const ZipArchive::Entry* contents = entry(contentsName);
    if (!contents)
        return refused(bundle, QStringLiteral("The backup has no readable %1.").arg(contentsName));
    // A stored entry is read in place, with contentsEntry naming it. A compressed one is copied
    // out whole, and contentsEntry stays empty.
    if (contents->stored) {
        bundle.contentsPath = bundlePath;
        bundle.contentsEntry = contentsName;
    } else {
        bundle.contentsPath = unpackFolder + QLatin1Char('/') + contentsName;
        if (const ZipArchive::Result copied = ZipArchive::copyEntry(bundlePath, contentsName, bundle.contentsPath); !copied)
            return refused(bundle, copied);
    }
    // Listing the files' archive now catches an unreadable one before anything is restored.
    if (!ZipArchive::entries(bundle.contentsPath, bundle.contentsEntry, &why))
        return refused(bundle, QStringLiteral("The backup has no readable %1: %2.").arg(contentsName, why));

    // The dumps; a bundle without databases may lack them altogether.
    const QString dumps = unpackFolder + QLatin1Char('/') + text(kRestoreDumpsFolderName);
    // Without db.zip no dumps folder is made, and readDatabases then reports each listed database
    // as having no dump.
    if (const ZipArchive::Entry* databases = entry(databasesName)) {
        ZipArchive::Result dumped;
        if (databases->stored) {
            dumped = ZipArchive::unzipEntryAtPath(bundlePath, databasesName, dumps, {});
        } else {
            const QString copy = unpackFolder + QLatin1Char('/') + databasesName;
            dumped = ZipArchive::copyEntry(bundlePath, databasesName, copy);
            if (dumped)
                dumped = ZipArchive::unzipFileAtPath(copy, dumps);
            // The copied db.zip is removed whether or not unzipping it succeeded; only the
            // unpacked dumps are kept.
            QFile::remove(copy);
        }
        if (!dumped)
            return refused(bundle, dumped);
    }
    readDatabases(bundle.info, dumps, &bundle);
    // The bundle is ok even when every database was left out; the files alone can still be
    // restored.
    bundle.ok = true;
    return bundle;
}

BackupRestore::Outcome BackupRestore::restore(const Bundle& bundle, const QString& localPath, const QList<QVariantMap>& rows)
{
    Outcome outcome;
    // The files: unpacked and checked beside the folder, then swapped in.
    const QString staged = FolderSwap::makeStagingFolder(localPath, QStringLiteral("restore"), &outcome.error);
    // An empty path means no staging folder; makeStagingFolder has written the reason into
    // outcome.error.
    if (staged.isEmpty())
        return outcome;
    const ZipArchive::Result unpacked = bundle.contentsEntry.isEmpty()
        ? ZipArchive::unzipFileAtPath(bundle.contentsPath, staged)
        : ZipArchive::unzipEntryAtPath(bundle.contentsPath, bundle.contentsEntry, staged, {});
    if (!unpacked) {
        FolderSwap::removeTree(staged);
        outcome.error = unpacked.error;
        return outcome;
    }
    // This is checked after the unpack and before the swap, so a quit leaves the website's folder
    // as it was.
    if (Dispatch::isFinishingBackground()) {
        FolderSwap::removeTree(staged);
        outcome.error = QStringLiteral("The restore was stopped: the program is quitting.");
        return outcome;
    }
    outcome.leftOut = unpacked.skipped;
    // If the swap fails, no database is touched.
    if (!FolderSwap::replaceContents(localPath, staged, &outcome.error))
        return outcome;
    // The dumps folder is the one openBundle unpacked into.
    if (!rows.isEmpty())
        restoreDatabases(bundle.unpackFolder + QLatin1Char('/') + text(kRestoreDumpsFolderName), rows, &outcome);
    return outcome;
}

} // namespace ltf
