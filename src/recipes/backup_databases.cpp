// Recreating a bundle's databases in the machine's MySQL server.
#include "recipes/backup_restore.h"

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

#include <future>

namespace ltf {

namespace {

const auto kPrivateFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
const auto kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

std::optional<QString> runAndWait(const QString& command)
{
    auto done = std::make_shared<std::promise<std::optional<QString>>>();
    auto finished = done->get_future();
    SSHManager::sharedInstance().executeCommand(command, [done](std::optional<QString> output) {
        done->set_value(std::move(output));
    });
    return finished.get();
}

QString named(const QString& name, const QString& why)
{
    return QStringLiteral("database \"%1\": %2").arg(name, why);
}

} // namespace

void BackupRestore::restoreDatabases(const QString& dumps, const QList<QVariantMap>& rows, Outcome* outcome)
{
    const QString project = ApplicationExtras::vagrantProjectDirectory();
    const QString dumpFolderName = QString::fromLatin1(kRestoreDumpFolderName);
    const QString scriptName = QString::fromLatin1(kRestoreScriptName);
    const QString folder = project + QLatin1Char('/') + dumpFolderName;
    const QString script = project + QLatin1Char('/') + scriptName;
    const QString machineFolder = vm::machineProjectFolder() + QLatin1Char('/') + dumpFolderName;

    // The dumps go through the project folder the machine shares, only the
    // user able to read them there.
    FolderSwap::removeTree(folder);
    const bool made = QDir().mkdir(folder, kPrivateFolder);
    QList<MySQLCommands::DatabaseLoad> loads;
    for (const QVariantMap& row : rows) {
        const QString name = row.value(QString::fromLatin1(kBackupRowName)).toString();
        const QString uuid = row.value(QString::fromLatin1(kBackupRowUUID)).toString();
        if (!MySQLCommands::isValidDatabaseName(name) || MySQLCommands::isSystemDatabase(name) || !isDumpIdentifier(uuid)) {
            outcome->failedDatabases << named(name.left(64), QStringLiteral("its name or identifier is malformed"));
            continue;
        }
        const QString dumpName = uuid + QString::fromLatin1(kDumpFileExtension);
        const QString copy = folder + QLatin1Char('/') + dumpName;
        if (!made || !QFile::copy(dumps + QLatin1Char('/') + dumpName, copy) || !QFile::setPermissions(copy, kPrivateFile)) {
            outcome->failedDatabases << named(name, QStringLiteral("its dump cannot be copied into %1").arg(folder));
            continue;
        }
        loads << MySQLCommands::newLoad(name, machineFolder + QLatin1Char('/') + dumpName);
    }

    if (!loads.isEmpty()) {
        QString sql;
        for (const MySQLCommands::DatabaseLoad& load : loads)
            sql += MySQLCommands::prepareLoadSQL(load);
        std::optional<QString> output;
        if (writePrivateFileAtomically(script, sql.toUtf8()))
            output = runAndWait(MySQLCommands::restoreCommand(vm::machineProjectFolder() + QLatin1Char('/') + scriptName, loads));
        const QStringList failures = MySQLCommands::loadFailures(output, loads.size());
        for (qsizetype i = 0; i < loads.size(); ++i) {
            if (failures.at(i).isEmpty())
                outcome->restoredDatabases << loads.at(i).database;
            else
                outcome->failedDatabases << named(loads.at(i).database, failures.at(i));
        }
    }
    QFile::remove(script);
    FolderSwap::removeTree(folder);
}

} // namespace ltf
