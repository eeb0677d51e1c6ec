#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace ltf {

// The MySQL commands run in the machine over SSH.  Every value is quoted for
// the shell, database names stand after "--" or between backticks (doubled
// inside), and the root password comes from its setting and is registered
// with the log, which never shows it.
class MySQLCommands {
public:
    // "/usr/bin/mysql -uroot -p<password> -e 'show databases;'"
    static QString listDatabasesCommand();
    // Dumps database, with its triggers, views, routines and events, into
    // dumpPath (a path inside the machine), making its folder first.
    static QString dumpCommand(const QString& database, const QString& dumpPath);
    // One database to restore: its dump (a path inside the machine) is
    // loaded by the database's own account, which may change that database
    // alone and owns the dump's triggers, views and routines; the root
    // statements that prepare it are in scriptPath (inside the machine).
    struct DatabaseLoad {
        QString database;
        QString dumpPath;
        QString scriptPath;
        QString user;
        QString password;
    };
    // The database's account and a fresh password for a load (the password
    // is registered with the log, which never shows it).
    static DatabaseLoad newLoad(const QString& database, const QString& dumpPath, const QString& scriptPath);
    // The lasting account of a database: one name per database name.
    static QString databaseAccount(const QString& database);
    // The root statements that make or take the load's account with rights
    // on that database alone, and only then drop and create the database.
    static QString prepareLoadSQL(const DatabaseLoad& load);
    // Drops the temporary load users a killed restore left and locks every
    // database account, then per load: runs its script as root, stopping at
    // the first failing statement, and when it went through loads the dump
    // as the database's account, the client refusing its own commands
    // (system, source, pager, ...) and local files.  A load that fails does
    // not stop the next.  The accounts are locked at the end.
    // loadFailures() reads its output.
    static QString restoreCommand(const QList<DatabaseLoad>& loads);
    // Per load of restoreCommand(), in order: empty when it went through,
    // otherwise why not (MySQL's complaint when it gave one).
    static QStringList loadFailures(const std::optional<QString>& output, qsizetype loads);
    // Copies the dump at from to the new file to (private to the user), the
    // DEFINER clause of each trigger, view, routine and event naming the
    // account that loads it (CURRENT_USER): no object runs with rights
    // beyond its own database, and a dump made as root loads whole.
    static bool copyDumpForLoad(const QString& from, const QString& to);
    // "sudo /usr/bin/mysql ... -e 'create database `name`;'"
    static QString createDatabaseCommand(const QString& database);

    // `name` with every backtick doubled.
    static QString quoteIdentifier(const QString& name);
    // The names in the output of listDatabasesCommand(): mysql's batch
    // escapes undone, the header, the server's own databases and empty
    // lines left out, in the server's order.
    static QStringList parseDatabaseList(const QString& output);
    // `name` as a database pattern of GRANT: its wildcards (_ and %) and
    // the backslash taken literally.
    static QString grantPattern(const QString& name);
    // Whether that pattern stays within the 64 characters MySQL takes.
    static bool isGrantableDatabaseName(const QString& name);
    // A name that can be stored and restored, as the server takes it: not
    // empty, at most 64 characters, all of the Basic Multilingual Plane, no
    // NUL, no line break, not ending in white space, not "#mysql50#...".
    static bool isValidDatabaseName(const QString& name);
    // The server's own databases (mysql, information_schema, ...).
    static bool isSystemDatabase(const QString& name);
    // The first line (from 1) of the dump at path that is a client command
    // rather than SQL, 0 when there is none, -1 when it cannot be read.
    static qint64 clientCommandLine(const QString& path);

private:
    // The client program with the root login, in a UTF-8 locale and character set.
    static QString client(const char* program, const char* prefix = "");
    static QString client(const char* program, const QString& user, const QString& password, const char* prefix = "");
};

} // namespace ltf
