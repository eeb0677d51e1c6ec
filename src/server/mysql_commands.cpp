#include "server/mysql_commands.h"

#include "platform/log.h"
#include "platform/shell_quote.h"
#include "server/keys.h"
#include "server/vm_environment.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMap>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <cstring>

namespace ltf {

QString MySQLCommands::client(const char* program, const char* prefix)
{
    return client(program, QString::fromLatin1(vm::kMySQLRootUser), vm::mysqlRootPassword(), prefix);
}

QString MySQLCommands::client(const char* program, const QString& user, const QString& password, const char* prefix)
{
    Log::addSecret(password);
    return QStringLiteral("LC_ALL=C.UTF-8 %1%2 --default-character-set=utf8mb4 -u%3 -p%4")
        .arg(QString::fromLatin1(prefix), QString::fromLatin1(program), ShellQuote::quote(user), ShellQuote::quote(password));
}

QString MySQLCommands::listDatabasesCommand()
{
    return QStringLiteral("%1 -e %2").arg(client(vm::kMySQLClient), ShellQuote::quote(QStringLiteral("show databases;")));
}

QString MySQLCommands::dumpCommand(const QString& database, const QString& dumpPath)
{
    const QString folder = dumpPath.section(QLatin1Char('/'), 0, -2);
    // The dumps are the user's alone, on the machine and through the shared folder.
    return QStringLiteral("umask 077; mkdir -p %1; %2 --routines --events -- %3 > %4")
        .arg(ShellQuote::quote(folder), client(vm::kMySQLDump), ShellQuote::quote(database), ShellQuote::quote(dumpPath));
}

namespace {

// The lines restoreCommand() prints.
constexpr char kLoadDone[] = "LTF-LOAD-DONE";
constexpr char kLoadFailed[] = "LTF-LOAD-FAILED";
constexpr char kPrepareFailed[] = "LTF-PREPARE-FAILED";
constexpr char kRestoreDone[] = "LTF-RESTORE-COMPLETE";

// The client's errors among what it printed to its standard error ($e), on
// one line.
constexpr char kComplaint[] = "\"$(printf '%s\\n' \"$e\" | grep -E '^(ERROR|mysql:)' | grep -v 'command line interface' | head -n 2 | tr '\\n' ' ' | cut -c 1-300)\"";

QString randomText(int length)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString text;
    for (int i = 0; i < length; ++i)
        text += QLatin1Char(letters[QRandomGenerator::system()->bounded(int(sizeof letters) - 1)]);
    return text;
}

QString account(const QString& user)
{
    return QStringLiteral("'%1'@'localhost'").arg(user);
}

} // namespace

MySQLCommands::DatabaseLoad MySQLCommands::newLoad(const QString& database, const QString& dumpPath, const QString& scriptPath)
{
    // Every class of character a password policy may ask for.
    DatabaseLoad load{database, dumpPath, scriptPath, databaseAccount(database), randomText(24) + QStringLiteral("_4aZ")};
    Log::addSecret(load.password);
    return load;
}

QString MySQLCommands::databaseAccount(const QString& database)
{
    // Short enough for any MySQL (16 characters): 11 base-36 digits of the
    // name's digest, 56 bits.
    const QByteArray digest = QCryptographicHash::hash(database.toUtf8(), QCryptographicHash::Sha256);
    quint64 value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | quint8(digest.at(i));
    return QString::fromLatin1(kRestoreAccountPrefix) + QString::number(value % 131621703842267136ULL, 36).rightJustified(11, QLatin1Char('0'));
}

QString MySQLCommands::prepareLoadSQL(const DatabaseLoad& load)
{
    const QString database = quoteIdentifier(load.database);
    return QString::fromLatin1(kRestorePrepareFormat).arg(database, account(load.user), load.password, grantPattern(load.database));
}

QString MySQLCommands::restoreCommand(const QList<DatabaseLoad>& loads)
{
    const QString complaint = QString::fromLatin1(kComplaint);
    const QString root = client(vm::kMySQLClient);
    // What earlier restores left: their load users go, every database
    // account is locked (one that a killed load left open).
    const QString leftovers = QStringLiteral(
        "SELECT CONCAT('DROP USER ', QUOTE(user), '@', QUOTE(host), ';') FROM mysql.user WHERE user LIKE '%1\\_%' "
        "UNION ALL SELECT CONCAT('ALTER USER ', QUOTE(user), '@', QUOTE(host), ' ACCOUNT LOCK;') FROM mysql.user "
        "WHERE user LIKE '%2\\_%';")
        .arg(QString::fromLatin1(kRestoreTemporaryUserPrefix).chopped(1), QString::fromLatin1(kRestoreAccountPrefix).chopped(1));
    QStringList steps{QStringLiteral("%1 -N -B -r -e %2 2>/dev/null | %1 >/dev/null 2>&1").arg(root, ShellQuote::quote(leftovers))};
    QStringList users;
    for (qsizetype i = 0; i < loads.size(); ++i) {
        const DatabaseLoad& load = loads.at(i);
        // One pass of arg(): a name holding "%1" stays as it is.
        steps << QStringLiteral("if e=$(%1 < %2 2>&1 >/dev/null); then "
                                "e=$(%3 --binary-mode --local-infile=0 --database=%4 < %5 2>&1 >/dev/null) && echo '%6 %7' || printf '%8 %7 %s\\n' %9; "
                                "else printf '%10 %7 %s\\n' %9; fi")
                     .arg(root, ShellQuote::quote(load.scriptPath), client(vm::kMySQLClient, load.user, load.password),
                          ShellQuote::quote(load.database), ShellQuote::quote(load.dumpPath), QLatin1String(kLoadDone),
                          QString::number(i), QLatin1String(kLoadFailed), complaint, QLatin1String(kPrepareFailed));
        if (!users.contains(account(load.user)))
            users << account(load.user);
    }
    if (!users.isEmpty())
        steps << QStringLiteral("%1 -e %2 >/dev/null 2>&1")
                     .arg(root, ShellQuote::quote(QStringLiteral("ALTER USER IF EXISTS %1 ACCOUNT LOCK;").arg(users.join(QStringLiteral(", ")))));
    steps << QStringLiteral("echo %1").arg(QLatin1String(kRestoreDone));
    return steps.join(QStringLiteral("; "));
}

QStringList MySQLCommands::loadFailures(const std::optional<QString>& output, qsizetype loads)
{
    QStringList failures;
    if (!output || !output->contains(QLatin1String(kRestoreDone))) {
        for (qsizetype i = 0; i < loads; ++i)
            failures << QStringLiteral("MySQL in the virtual machine did not finish");
        return failures;
    }
    QMap<qsizetype, QString> failed;
    QSet<qsizetype> done;
    for (const QString& line : output->split(QLatin1Char('\n'))) {
        const QStringList words = line.split(QLatin1Char(' '));
        const QString why = line.section(QLatin1Char(' '), 2).trimmed();
        if (words.value(0) == QLatin1String(kPrepareFailed))
            failed.insert(words.value(1).toLongLong(),
                          QStringLiteral("MySQL could not prepare it, so it was left as it was: %1").arg(why));
        else if (words.value(0) == QLatin1String(kLoadDone))
            done << words.value(1).toLongLong();
        else if (words.value(0) == QLatin1String(kLoadFailed))
            failed.insert(words.value(1).toLongLong(), why);
    }
    for (qsizetype i = 0; i < loads; ++i) {
        if (done.contains(i) && !failed.contains(i)) {
            failures << QString();
            continue;
        }
        const QString why = failed.value(i);
        failures << (why.isEmpty() ? QStringLiteral("MySQL did not load it") : why);
    }
    return failures;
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

QString MySQLCommands::grantPattern(const QString& name)
{
    QString escaped;
    for (const QChar c : name) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('_') || c == QLatin1Char('%'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    return quoteIdentifier(escaped);
}

bool MySQLCommands::copyDumpForLoad(const QString& from, const QString& to)
{
    // A DEFINER clause where mysqldump writes one: at the start of a line,
    // alone in a versioned comment or after CREATE and words without quotes
    // (never inside a string or a name).  The account is a quoted or plain
    // user name, with a host or not (a role), or CURRENT_USER.
    static const QString part = QStringLiteral(R"((?:`(?:[^`]|``)*`|'(?:[^'\\]|\\.|'')*'|"(?:[^"\\]|\\.|"")*"|[\w$.%-]+))");
    static const QRegularExpression definer(
        QStringLiteral(R"(\A(\s*(?:/\*!\d*\s*)?(?:CREATE\b[^'"`;]*?)?)DEFINER\s*=\s*%1(?:\s*@\s*%1)?(?:\s*\(\s*\))?)").arg(part),
        QRegularExpression::CaseInsensitiveOption);
    // A line with its clause rewritten, or nothing when it has none; only
    // its start is looked at, and the bytes after the clause stay as they
    // are (also bytes that are no UTF-8).
    auto rewritten = [](QByteArrayView line) -> std::optional<QByteArray> {
        const QByteArrayView text = line.trimmed();
        if (!text.startsWith("/*!") && text.first(std::min<qsizetype>(6, text.size())).compare("CREATE", Qt::CaseInsensitive) != 0)
            return std::nullopt;
        const QString start = QString::fromUtf8(line.first(std::min<qsizetype>(line.size(), 4096)));
        const QRegularExpressionMatch match = definer.match(start);
        const QByteArray clause = match.hasMatch() ? start.left(match.capturedEnd()).toUtf8() : QByteArray();
        if (!match.hasMatch() || !line.startsWith(clause))
            return std::nullopt;
        return match.captured(1).toUtf8() + "DEFINER=CURRENT_USER" + line.sliced(clause.size()).toByteArray();
    };
    QFile source(from);
    QFile target(to);
    if (!source.open(QIODevice::ReadOnly | QIODevice::Unbuffered)
        || !target.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    auto write = [&target](QByteArrayView bytes) { return target.write(bytes.data(), bytes.size()) == bytes.size(); };
    // Read a block at a time into one buffer; what follows the last line
    // feed waits for the next block, unless it is a block long itself.
    constexpr qsizetype kBlock = 4 << 20;
    QByteArray buffer(2 * kBlock, Qt::Uninitialized);
    qsizetype filled = 0;
    bool lineStart = true; // the buffer begins a line
    for (;;) {
        const qint64 read = source.read(buffer.data() + filled, kBlock);
        if (read < 0)
            return false;
        filled += read;
        const QByteArrayView data(buffer.constData(), filled);
        const qsizetype end = read == 0 || filled > kBlock ? filled : data.lastIndexOf('\n') + 1;
        qsizetype written = 0;
        for (qsizetype at = 0; at < end;) {
            const qsizetype feed = data.indexOf('\n', at);
            const qsizetype next = feed < 0 || feed >= end ? end : feed + 1;
            const QByteArrayView line = data.sliced(at, next - at);
            if (const std::optional<QByteArray> changed = lineStart ? rewritten(line) : std::nullopt) {
                if (!write(data.sliced(written, at - written)) || !write(*changed))
                    return false;
                written = next;
            }
            lineStart = line.endsWith('\n');
            at = next;
        }
        if (!write(data.sliced(written, end - written)))
            return false;
        std::memmove(buffer.data(), buffer.constData() + end, filled - end);
        filled -= end;
        if (read == 0)
            return target.flush();
    }
}

bool MySQLCommands::isGrantableDatabaseName(const QString& name)
{
    return grantPattern(name).size() - 2 - name.count(QLatin1Char('`')) <= 64;
}

bool MySQLCommands::isValidDatabaseName(const QString& name)
{
    // The server refuses names that end in white space, and the prefix
    // "#mysql50#" names old tables rather than a database.
    if (name.isEmpty() || name.size() > 64 || QStringLiteral(" \t\n\v\f\r").contains(name.back())
        || name.startsWith(QLatin1String("#mysql50#")))
        return false;
    for (const QChar c : name)
        if (c.isSurrogate() || c == QChar(0) || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            return false;
    return true;
}

} // namespace ltf
