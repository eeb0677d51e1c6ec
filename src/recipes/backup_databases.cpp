// Recreating a bundle's databases in the machine's MySQL server.
#include "recipes/backup_restore.h"

#include "platform/dispatch.h"
#include "recipes/keys.h"
#include "server/atomic_file.h"
#include "server/keys.h"
#include "server/mysql_commands.h"
#include "server/ssh_manager.h"
#include "server/vm_environment.h"
#include "store/application_extras.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <mutex>

namespace ltf {

namespace {

QString named(const QString& name, const QString& why)
{
    return QStringLiteral("database \"%1\": %2").arg(name, why);
}

// One restore at a time changes MySQL: a second waits for the first's
// databases, which may be the same.
std::mutex& mysqlTurn()
{
    static std::mutex turn;
    return turn;
}

} // namespace

void BackupRestore::restoreDatabases(const QString& dumps, const QList<QVariantMap>& rows, Outcome* outcome)
{
    // The dumps and scripts go through the project folder the machine
    // shares, in a folder of this restore's own that only the user can read.
    const QString project = ApplicationExtras::vagrantProjectDirectory();
    QTemporaryDir folder(project + QLatin1Char('/') + QString::fromLatin1(kRestoreMachineFolderTemplate));
    const QString machineFolder = vm::machineProjectFolder() + QLatin1Char('/') + QFileInfo(folder.path()).fileName();
    QList<MySQLCommands::DatabaseLoad> loads;
    QStringList scripts;
    for (const QVariantMap& row : rows) {
        const QString name = row.value(QString::fromLatin1(kBackupRowName)).toString();
        const QString uuid = row.value(QString::fromLatin1(kBackupRowUUID)).toString();
        if (!MySQLCommands::isValidDatabaseName(name) || MySQLCommands::isSystemDatabase(name) || !isDumpIdentifier(uuid)) {
            outcome->failedDatabases << named(name.left(64), QStringLiteral("its name or identifier is malformed"));
            continue;
        }
        const QString dumpName = uuid + QString::fromLatin1(kDumpFileExtension);
        const QString scriptName = QString::fromLatin1(kRestoreScriptFormat).arg(loads.size());
        const QString copy = folder.filePath(dumpName);
        if (!folder.isValid() || (!QFileInfo::exists(copy) && !MySQLCommands::copyDumpForLoad(dumps + QLatin1Char('/') + dumpName, copy))) {
            outcome->failedDatabases << named(name, QStringLiteral("its dump cannot be copied into %1").arg(project));
            continue;
        }
        loads << MySQLCommands::newLoad(name, machineFolder + QLatin1Char('/') + dumpName, machineFolder + QLatin1Char('/') + scriptName);
        scripts << folder.filePath(scriptName);
    }
    if (loads.isEmpty())
        return;

    bool written = true;
    for (qsizetype i = 0; i < loads.size(); ++i)
        written = written && writePrivateFileAtomically(scripts.at(i), MySQLCommands::prepareLoadSQL(loads.at(i)).toUtf8());
    std::optional<QString> output;
    if (written) {
        std::lock_guard<std::mutex> turn(mysqlTurn());
        // Quitting: what is left is not begun.
        if (!Dispatch::isFinishingBackground())
            output = SSHManager::sharedInstance().executeCommandAndWait(MySQLCommands::restoreCommand(loads));
    }
    const QStringList failures = MySQLCommands::loadFailures(output, loads.size());
    for (qsizetype i = 0; i < loads.size(); ++i) {
        if (failures.at(i).isEmpty())
            outcome->restoredDatabases << loads.at(i).database;
        else
            outcome->failedDatabases << named(loads.at(i).database, failures.at(i));
    }
}

} // namespace ltf
