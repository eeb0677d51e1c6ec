#include "server/mysql_commands.h"

#include "platform/log.h"
#include "platform/shell_quote.h"
#include "server/keys.h"
#include "server/vm_environment.h"

namespace ltf {

QString MySQLCommands::passwordOption()
{
    const QString password = vm::mysqlRootPassword();
    Log::addSecret(password);
    return QStringLiteral("-u%1 -p%2").arg(QString::fromLatin1(vm::kMySQLRootUser), ShellQuote::quote(password));
}

QString MySQLCommands::listDatabasesCommand()
{
    return QStringLiteral("%1 %2 -e %3")
        .arg(QString::fromLatin1(vm::kMySQLClient), passwordOption(), ShellQuote::quote(QStringLiteral("show databases;")));
}

QString MySQLCommands::dumpCommand(const QString& database, const QString& dumpPath)
{
    const QString folder = dumpPath.section(QLatin1Char('/'), 0, -2);
    return QStringLiteral("mkdir -p %1; %2 %3 -- %4 > %5")
        .arg(ShellQuote::quote(folder), QString::fromLatin1(vm::kMySQLDump), passwordOption(),
             ShellQuote::quote(database), ShellQuote::quote(dumpPath));
}

QString MySQLCommands::runScriptCommand(const QString& scriptPath)
{
    return QStringLiteral("mysql %1 < %2").arg(passwordOption(), ShellQuote::quote(scriptPath));
}

QString MySQLCommands::createDatabaseCommand(const QString& database)
{
    return QStringLiteral("sudo %1 %2 -e %3")
        .arg(QString::fromLatin1(vm::kMySQLClient), passwordOption(),
             ShellQuote::quote(QStringLiteral("create database %1;").arg(quoteIdentifier(database))));
}

QString MySQLCommands::quoteIdentifier(const QString& name)
{
    QString doubled = name;
    doubled.replace(QLatin1Char('`'), QStringLiteral("``"));
    return QLatin1Char('`') + doubled + QLatin1Char('`');
}

QStringList MySQLCommands::parseDatabaseList(const QString& output)
{
    QStringList names;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        // mysql's batch output writes \ as \\, a tab as \t, a line feed as \n and NUL as \0.
        QString name;
        name.reserve(line.size());
        for (qsizetype i = 0; i < line.size(); ++i) {
            const QChar c = line.at(i);
            if (c != QLatin1Char('\\') || i + 1 == line.size()) {
                name += c;
                continue;
            }
            const QChar next = line.at(++i);
            if (next == QLatin1Char('t'))
                name += QLatin1Char('\t');
            else if (next == QLatin1Char('n'))
                name += QLatin1Char('\n');
            else if (next == QLatin1Char('0'))
                name += QChar(0);
            else
                name += next;
        }
        bool hidden = name.isEmpty();
        for (const char* own : kMySQLHiddenDatabases)
            hidden = hidden || name == QLatin1String(own);
        if (!hidden)
            names << name;
    }
    return names;
}

bool MySQLCommands::isValidDatabaseName(const QString& name)
{
    return !name.isEmpty() && name.size() <= 64 && !name.contains(QLatin1Char('\n'))
        && !name.contains(QLatin1Char('\r')) && !name.contains(QChar(0));
}

} // namespace ltf
