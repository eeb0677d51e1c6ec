// What interrupted backups, restores and installs leave behind, removed at
// the next start, and the narrowing of older backups.
#include "recipes/backup_restore.h"

#include "platform/defaults.h"
#include "platform/dispatch.h"
#include "recipes/folder_swap.h"
#include "recipes/keys.h"
#include "server/keys.h"
#include "store/application_extras.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace ltf {

namespace {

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

void BackupRestore::removeLeftovers(const QStringList& websiteFolders, std::function<void()> finished)
{
    const QString narrowedKey = QString::fromLatin1(kBackupsMadePrivateKey);
    const bool narrow = !Defaults::standard().boolForKey(narrowedKey);
    const QString backups = ApplicationExtras::backupsDirectory();
    const bool ours = backups == ApplicationExtras::defaultBackupsDirectory();
    const QString working = ApplicationExtras::workingDirectory();
    const QString project = ApplicationExtras::vagrantProjectDirectory();
    // Work started from now on (a sheet opened meanwhile) makes things
    // changed at or after this moment: those stay.
    const timespec since = FolderSwap::fileSystemTime(working);
    Dispatch::background([websiteFolders, narrow, narrowedKey, backups, ours, working, project, since,
                          finished = std::move(finished)] {
        auto removeOld = [&since](const QString& path) {
            if (FolderSwap::changedBefore(path, since))
                FolderSwap::removeTree(path);
        };
        FolderSwap::removeLeftovers(websiteFolders, since);
        const QString unfinished = QStringLiteral("*") + QString::fromLatin1(kBackupFileExtension)
            + QString::fromLatin1(kBackupPartialSuffix);
        QDirIterator partial(backups, {unfinished}, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                             QDirIterator::Subdirectories);
        while (partial.hasNext())
            removeOld(partial.next());
        for (const QString& name : QDir(working).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            removeOld(working + QLatin1Char('/') + name);
        for (const char* name : {kDumpFolderName, kRestoreDumpFolderName, kRestoreScriptName})
            if (const QString path = project + QLatin1Char('/') + QString::fromLatin1(name); QFileInfo(path).exists())
                removeOld(path);
        const QString restores = QString::fromLatin1(kRestoreMachineFolderTemplate).replace(QStringLiteral("XXXXXX"), QStringLiteral("*"));
        for (const QString& name : QDir(project).entryList({restores}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks))
            removeOld(project + QLatin1Char('/') + name);
        if (narrow)
            makeBackupsPrivate(backups, ours);
        // Remembered only once every older backup is private.
        Dispatch::onMain([narrow, narrowedKey, finished] {
            if (narrow)
                Defaults::standard().setBool(narrowedKey, true);
            if (finished)
                finished();
        });
    });
}

} // namespace ltf
