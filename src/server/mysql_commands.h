#pragma once

#include <QString>
#include <QStringList>

namespace ltf {

// The MySQL commands run in the machine over SSH.  Every value is quoted for
// the shell, database names stand after "--" or between backticks (doubled
// inside), and the root password comes from its setting and is registered
// with the log, which never shows it.
class MySQLCommands {
public:
    // "/usr/bin/mysql -uroot -p<password> -e 'show databases;'"
    static QString listDatabasesCommand();
    // Dumps database into dumpPath (a path inside the machine), making its folder first.
    static QString dumpCommand(const QString& database, const QString& dumpPath);
    // Runs the SQL script at scriptPath (inside the machine).
    static QString runScriptCommand(const QString& scriptPath);
    // "sudo /usr/bin/mysql ... -e 'create database `name`;'"
    static QString createDatabaseCommand(const QString& database);

    // `name` with every backtick doubled.
    static QString quoteIdentifier(const QString& name);
    // The names in the output of listDatabasesCommand(): mysql's batch
    // escapes undone, the header, the server's own databases and empty
    // lines left out, in the server's order.
    static QStringList parseDatabaseList(const QString& output);
    // A name that can be stored and restored: not empty, at most 64
    // characters, no line break or NUL.
    static bool isValidDatabaseName(const QString& name);

private:
    static QString passwordOption();
};

} // namespace ltf
