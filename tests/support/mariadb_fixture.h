#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QDir>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace ltf::test {

// A real MariaDB server for the test program: its data folder is made once
// (mariadb-install-db), the server listens only on a socket in a short
// temporary path, and it stops with SIGTERM when the program ends, also when
// the program dies.
class MariaDbServer {
public:
    // The program's server, started on first use; null (with the reason)
    // when it cannot be started.
    static MariaDbServer* shared(QString* reason = nullptr);
    ~MariaDbServer();

    QString socketPath() const;
    // A folder holding my.cnf that points the client programs at the socket
    // (for MYSQL_HOME).
    QString optionFolder() const { return m_folder.path(); }

    // Sets root's password (SQL-escaped; any text).
    bool setRootPassword(const QString& password);
    // Runs SQL as root through the socket; answers mysql's batch output, or
    // nothing when mysql failed.
    std::optional<QString> query(const QString& sql) const;
    // The user's databases (the server's own left out), sorted.
    QStringList databases() const;

private:
    MariaDbServer() = default;
    bool start(QString* reason);

    QTemporaryDir m_folder{QDir::tempPath() + QStringLiteral("/ltfdb-XXXXXX")};
    std::unique_ptr<QProcess> m_process;
    QString m_password;
};

} // namespace ltf::test
