#pragma once

#include <QList>
#include <QPair>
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
    // Runs the SQL script at scriptPath (inside the machine), then loads each
    // dump into its database, the client refusing its own commands (system,
    // source, pager, ...) in the dumps; prints marker when all went well.
    static QString restoreCommand(const QString& scriptPath, const QList<QPair<QString, QString>>& databaseDumps,
                                  const QString& marker);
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
    // The server's own databases (mysql, information_schema, ...).
    static bool isSystemDatabase(const QString& name);
    // The first line (from 1) of the dump at path that is a client command
    // rather than SQL, 0 when there is none, -1 when it cannot be read.
    static qint64 clientCommandLine(const QString& path);

private:
    // The client program with the root login, in a UTF-8 locale and character set.
    static QString client(const char* program, const char* prefix = "");
};

} // namespace ltf
