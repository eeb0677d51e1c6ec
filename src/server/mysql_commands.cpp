#include "server/mysql_commands.h"

#include "platform/log.h"
#include "platform/shell_quote.h"
#include "server/keys.h"
#include "server/vm_environment.h"

#include <QFile>
#include <QSet>

namespace ltf {

QString MySQLCommands::client(const char* program, const char* prefix)
{
    const QString password = vm::mysqlRootPassword();
    Log::addSecret(password);
    return QStringLiteral("LC_ALL=C.UTF-8 %1%2 --default-character-set=utf8mb4 -u%3 -p%4")
        .arg(QString::fromLatin1(prefix), QString::fromLatin1(program), QString::fromLatin1(vm::kMySQLRootUser),
             ShellQuote::quote(password));
}

QString MySQLCommands::listDatabasesCommand()
{
    return QStringLiteral("%1 -e %2").arg(client(vm::kMySQLClient), ShellQuote::quote(QStringLiteral("show databases;")));
}

QString MySQLCommands::dumpCommand(const QString& database, const QString& dumpPath)
{
    const QString folder = dumpPath.section(QLatin1Char('/'), 0, -2);
    return QStringLiteral("mkdir -p %1; %2 -- %3 > %4")
        .arg(ShellQuote::quote(folder), client(vm::kMySQLDump), ShellQuote::quote(database), ShellQuote::quote(dumpPath));
}

QString MySQLCommands::restoreCommand(const QString& scriptPath, const QList<QPair<QString, QString>>& databaseDumps,
                                      const QString& marker)
{
    QStringList steps{QStringLiteral("%1 < %2").arg(client(vm::kMySQLClient), ShellQuote::quote(scriptPath))};
    for (const auto& [database, dump] : databaseDumps)
        steps << QStringLiteral("%1 --binary-mode --database=%2 < %3")
                     .arg(client(vm::kMySQLClient), ShellQuote::quote(database), ShellQuote::quote(dump));
    steps << QStringLiteral("echo %1").arg(ShellQuote::quote(marker));
    return steps.join(QStringLiteral(" && "));
}

QString MySQLCommands::createDatabaseCommand(const QString& database)
{
    return QStringLiteral("%1 -e %2")
        .arg(client(vm::kMySQLClient, "sudo "), ShellQuote::quote(QStringLiteral("create database %1;").arg(quoteIdentifier(database))));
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

bool MySQLCommands::isSystemDatabase(const QString& name)
{
    for (const char* own : kMySQLHiddenDatabases)
        if (name.compare(QLatin1String(own), Qt::CaseInsensitive) == 0 && name != QLatin1String("Database"))
            return true;
    return false;
}

qint64 MySQLCommands::clientCommandLine(const QString& path)
{
    // Words the mysql client takes as its own commands at the start of a line.
    static const QSet<QByteArray> commands = {"?", "charset", "clear", "connect", "edit", "ego", "exit", "go", "help",
                                              "nopager", "notee", "nowarning", "pager", "print", "prompt", "quit",
                                              "rehash", "resetconnection", "source", "status", "system", "tee",
                                              "warnings", "query_attributes", "sandbox"};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    qint64 number = 0;
    bool lineStart = true;
    bool statementStart = true; // the lines before ended a statement
    bool comment = false;       // the line is blank or a comment
    char last = ';';            // the line's last character that is not white space
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    for (qint64 read; (read = file.readLine(chunk.data(), chunk.size())) > 0;) {
        const QByteArrayView piece(chunk.constData(), read);
        const QByteArrayView text = piece.trimmed();
        if (lineStart) {
            ++number;
            qsizetype end = 0;
            while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != ';')
                ++end;
            if (statementStart && (text.startsWith('\\') || commands.contains(text.first(end).toByteArray().toLower())))
                return number;
            comment = text.isEmpty() || text.startsWith("--") || text.startsWith('#');
        }
        if (!text.isEmpty())
            last = text.back();
        lineStart = piece.endsWith('\n');
        if (lineStart && !comment)
            statementStart = last == ';';
    }
    return 0;
}

bool MySQLCommands::isValidDatabaseName(const QString& name)
{
    return !name.isEmpty() && name.size() <= 64 && !name.contains(QLatin1Char('\n'))
        && !name.contains(QLatin1Char('\r')) && !name.contains(QChar(0));
}

} // namespace ltf
