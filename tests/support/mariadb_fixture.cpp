/*
 * Runs one private MariaDB server per test program and sends it SQL as root through the mysql
 * client. shared() creates the server once. start() fills a data folder with mariadb-install-db,
 * launches mariadbd on a socket inside the object's temporary folder, writes a my.cnf that points
 * client programs at that socket, and polls until a query answers. query() starts a fresh mysql
 * for each call and reads the root password from m_password, so setRootPassword decides how every
 * later query logs in. databases() parses query's batch output.
 */
#include "support/mariadb_fixture.h"

#include "support/spin.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace ltf::test {

namespace {

// Effective user's name, passed to --user of both mariadb-install-db and mariadbd; empty when the
// passwd database has no entry for the uid.
QString currentUser()
{
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

// Backslashes are doubled before quotes are escaped, so the backslash added for a quote is not
// doubled again: a'b\c becomes 'a\'b\\c'.
QString sqlString(QString value)
{
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

} // namespace

// Only the first call tries to start the server; later calls return the same pointer, or null with
// the same failure text, without retrying.
MariaDbServer* MariaDbServer::shared(QString* reason)
{
    static MariaDbServer* server = nullptr;
    static QString failure;
    static bool tried = false;
    if (!tried) {
        tried = true;
        server = new MariaDbServer();
        // Stopped with the application object, while the event loop's
        // machinery still exists.
        qAddPostRoutine([] {
            delete server;
            server = nullptr;
        });
        // After a failed start the object is deleted and nulled here, so the post routine later
        // deletes a null pointer, which does nothing.
        if (!server->start(&failure)) {
            delete server;
            server = nullptr;
        }
    }
    if (!server && reason)
        *reason = failure;
    return server;
}

MariaDbServer::~MariaDbServer()
{
    // terminate() sends SIGTERM, and mariadbd gets 10 s to shut down before SIGKILL, then up to 5
    // s more to be reaped.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(10000))
            m_process->kill();
        m_process->waitForFinished(5000);
    }
}

// A one-letter name keeps the socket path within the length limit of Unix socket addresses.
QString MariaDbServer::socketPath() const
{
    return m_folder.filePath(QStringLiteral("s"));
}

// reason is dereferenced on every failure path, so it must not be null; shared() always passes its
// own string.
bool MariaDbServer::start(QString* reason)
{
    if (!m_folder.isValid()) {
        *reason = QStringLiteral("cannot make a temporary folder");
        return false;
    }
    const QString data = m_folder.filePath(QStringLiteral("data"));
    const QString user = currentUser();
    // The server's temporary tables go into a folder of this server's own:
    // in the shared temporary folder two servers set up at once collide.
    const QString tmp = m_folder.filePath(QStringLiteral("tmp"));
    QDir().mkpath(tmp);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tmp);
    QProcess install;
    install.setProcessEnvironment(environment);
    install.setProcessChannelMode(QProcess::MergedChannels);
    // The normal authentication method leaves root without a password at first, which is why
    // query() with an empty m_password reaches the server before setRootPassword.
    install.start(QStringLiteral("mariadb-install-db"),
                  {QStringLiteral("--no-defaults"), QStringLiteral("--auth-root-authentication-method=normal"),
                   QStringLiteral("--datadir=") + data, QStringLiteral("--user=") + user,
                   QStringLiteral("--skip-test-db")});
    // Up to 120 s are allowed for the install; the reason keeps only the last 400 characters of
    // the merged output.
    if (!install.waitForFinished(120000) || install.exitCode() != 0) {
        *reason = QStringLiteral("mariadb-install-db failed (package mariadb-server-core): %1 %2")
                      .arg(install.errorString(), QString::fromLocal8Bit(install.readAll()).right(400));
        return false;
    }

    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardOutputFile(m_folder.filePath(QStringLiteral("server.log")));
    m_process->start(QStringLiteral("/usr/sbin/mariadbd"),
                     {QStringLiteral("--no-defaults"), QStringLiteral("--skip-networking"),
                      QStringLiteral("--user=") + user, QStringLiteral("--datadir=") + data,
                      QStringLiteral("--socket=") + socketPath(), QStringLiteral("--tmpdir=") + tmp,
                      QStringLiteral("--pid-file=") + m_folder.filePath(QStringLiteral("pid")),
                      QStringLiteral("--skip-log-bin"), QStringLiteral("--innodb-buffer-pool-size=16M")});
    // This only confirms the process launched; readiness is checked by the polling loop below.
    if (!m_process->waitForStarted(ltf::test::hangGuard())) {
        *reason = QStringLiteral("cannot start mariadbd: %1").arg(m_process->errorString());
        return false;
    }
    // my.cnf is the file behind optionFolder(); both [client] and [mysqldump] name the socket so
    // client programs and dumps find this server.
    QFile options(m_folder.filePath(QStringLiteral("my.cnf")));
    if (!options.open(QIODevice::WriteOnly)
        || options.write(QStringLiteral("[client]\nsocket=%1\n[mysqldump]\nsocket=%1\n").arg(socketPath()).toUtf8()) < 0) {
        *reason = QStringLiteral("cannot write my.cnf");
        return false;
    }
    options.close();
    QElapsedTimer timer;
    timer.start();
    // Polls every 50 ms for up to 60 s: it fails early if mariadbd has exited and succeeds once
    // the socket exists and "select 1" runs.
    while (timer.elapsed() < 60000) {
        if (m_process->state() == QProcess::NotRunning) {
            *reason = QStringLiteral("mariadbd exited: %1")
                          .arg(QString::fromLocal8Bit(QFile(m_folder.filePath(QStringLiteral("server.log"))).exists()
                                                          ? QByteArray("see server.log")
                                                          : QByteArray()));
            return false;
        }
        if (QFileInfo::exists(socketPath()) && query(QStringLiteral("select 1;")))
            return true;
        QThread::msleep(50);
    }
    *reason = QStringLiteral("mariadbd did not answer on %1").arg(socketPath());
    return false;
}

bool MariaDbServer::setRootPassword(const QString& password)
{
    // m_password changes only after the ALTER succeeded, so a refused change leaves queries
    // logging in with the old password.
    if (!query(QStringLiteral("ALTER USER 'root'@'localhost' IDENTIFIED BY %1;").arg(sqlString(password))))
        return false;
    m_password = password;
    return true;
}

// --no-defaults keeps option files from redirecting the client, and MYSQL_PWD keeps the password
// out of the command line; the whole SQL is written and stdin closed so mysql runs it and exits.
std::optional<QString> MariaDbServer::query(const QString& sql) const
{
    QProcess mysql;
    QStringList arguments = {QStringLiteral("--no-defaults"), QStringLiteral("--batch"),
                             QStringLiteral("--default-character-set=utf8mb4"), QStringLiteral("--socket=") + socketPath(),
                             QStringLiteral("-uroot")};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MYSQL_PWD"), m_password);
    mysql.setProcessEnvironment(environment);
    mysql.start(QStringLiteral("mysql"), arguments);
    mysql.write(sql.toUtf8());
    mysql.closeWriteChannel();
    // A timeout, a crash or a non-zero exit all give nullopt, so callers cannot tell these cases
    // apart.
    if (!mysql.waitForFinished(ltf::test::hangGuard()) || mysql.exitStatus() != QProcess::NormalExit || mysql.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(mysql.readAllStandardOutput());
}

QStringList MariaDbServer::databases() const
{
    QStringList names;
    const auto output = query(QStringLiteral("select schema_name from information_schema.schemata "
                                             "where schema_name not in ('mysql','information_schema','performance_schema','sys') "
                                             "order by schema_name;"));
    if (!output)
        return names;
    // Batch output is one line per row after a header line holding the column name; both a failed
    // query and no user databases give an empty list.
    names = output->split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (!names.isEmpty())
        names.removeFirst(); // the header
    // Batch mode writes a backslash in a value as two, so the name is restored before being used
    // in SQL again.
    for (QString& name : names) // batch escapes
        name.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    return names;
}

} // namespace ltf::test
