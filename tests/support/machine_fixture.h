#pragma once

#include "platform/environment.h"
#include "server/configurator.h"
#include "store/application_extras.h"
#include "support/mariadb_fixture.h"
#include "support/spin.h"
#include "support/sshd_fixture.h"
#include "support/store_fixture.h"

#include <QFile>
#include <QProcess>

#include <atomic>

namespace ltf::test {

// A database name as SQL writes it: between backquotes, each doubled.
inline QString quotedName(QString name)
{
    return QLatin1Char('`') + name.replace(QLatin1Char('`'), QStringLiteral("``")) + QLatin1Char('`');
}

// A store test whose virtual machine is this host: a loopback sshd runs the
// commands for real, with MYSQL_HOME naming the test MariaDB server's
// socket, a `sudo` stand-in that runs only mysql and the machine's own
// scripts, and stand-ins of Apache's tools that answer its configuration
// test and the restart of its unit as for a working Apache; the machine's
// project folder is the host's.
// The MySQL root password holds a blank and quotes.
class MachineTest : public StoreTest {
protected:
    static constexpr const char* kPassword = "pa ss'wo\"rd";

    void SetUp() override
    {
        StoreTest::SetUp();
        QString reason;
        db = MariaDbServer::shared(&reason);
        if (!db)
            GTEST_SKIP() << "no MariaDB server: " << reason.toStdString();
        Environment& environment = Environment::shared();
        environment.mysqlRootPassword = QString::fromUtf8(kPassword);
        ASSERT_TRUE(db->setRootPassword(environment.mysqlRootPassword));
        environment.machineProjectFolder = ApplicationExtras::vagrantProjectDirectory();
        environment.hostsFilePath = writeFile(QStringLiteral("etc/hosts"), "127.0.0.1 localhost\n");
        environment.vagrantSearchPaths = {makeFolder(QStringLiteral("no-vagrant"))};

        sshd = std::make_unique<SshdServer>();
        const QString bin = sshd->folder() + QStringLiteral("/bin");
        sudoLog = sshd->folder() + QStringLiteral("/sudo.log");
        QDir().mkpath(bin);
        QFile sudo(bin + QStringLiteral("/sudo"));
        ASSERT_TRUE(sudo.open(QIODevice::WriteOnly));
        sudo.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '%1'\n"
                                  "case \"$1\" in /usr/bin/mysql|mysql|sh) exec \"$@\" ;; esac\nexit 1\n")
                       .arg(sudoLog)
                       .toUtf8());
        sudo.close();
        // Apache's tools answer as for a working Apache.
        QFile apache2ctl(bin + QStringLiteral("/apache2ctl"));
        ASSERT_TRUE(apache2ctl.open(QIODevice::WriteOnly));
        apache2ctl.write("#!/bin/sh\n[ \"$1\" = -t ] && echo 'Syntax OK'\nexit 0\n");
        apache2ctl.close();
        QFile systemctl(bin + QStringLiteral("/systemctl"));
        ASSERT_TRUE(systemctl.open(QIODevice::WriteOnly));
        systemctl.write("#!/bin/sh\nexit 0\n");
        systemctl.close();
        for (QFile* file : {&sudo, &apache2ctl, &systemctl})
            QFile::setPermissions(file->fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        environment.machineApacheFolder = makeFolder(QStringLiteral("machine/etc/apache2"));
        sshd->setExtraConfig({QStringLiteral("SetEnv MYSQL_HOME=%1 PATH=%2:/usr/local/bin:/usr/bin:/bin")
                                  .arg(db->optionFolder(), bin)});
        if (!sshd->start(&reason))
            GTEST_SKIP() << "no loopback sshd: " << reason.toStdString();
        sshd->useInEnvironment();
    }
    void TearDown() override
    {
        // An apply a test started and did not wait for ends against the
        // machine it started on, not against one that is going away.
        if (sshd) {
            EXPECT_TRUE(spinUntil([] { return !Configurator::sharedInstance().isBusy(); }));
        }
        StoreTest::TearDown();
        sshd.reset();
    }

    // Drops every user database of the test server.
    void dropDatabases()
    {
        for (const QString& name : db->databases())
            db->query(QStringLiteral("DROP DATABASE %1;").arg(quotedName(name)));
    }

    // Starts a root session of the test server in session and runs sql in
    // it, which holds something (a lock) and then selects a column "held";
    // answers once that answer came.  The test ends the session by closing
    // its input.
    bool holdInSession(QProcess& session, const char* sql)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("MYSQL_PWD"), QString::fromUtf8(kPassword));
        session.setProcessEnvironment(environment);
        session.start(QStringLiteral("mysql"), {QStringLiteral("--no-defaults"), QStringLiteral("--batch"), QStringLiteral("--unbuffered"),
                                                QStringLiteral("--socket=") + db->socketPath(), QStringLiteral("-uroot")});
        if (!session.waitForStarted())
            return false;
        session.write(QByteArray(sql) + '\n');
        QByteArray answer;
        return spinUntil([&] { return (answer += session.readAllStandardOutput()).contains("held"); });
    }

    // Writes a bundle of website with the configurator and waits for its
    // end (a heavy backup passes a hang guard in step with its work).
    static Configurator::BackupResult backUp(const Website& website, const QVariantList& rows, int hangGuardMilliseconds = 60000)
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto result = std::make_shared<Configurator::BackupResult>();
        Configurator::sharedInstance().setCompletionHandler([done, result](const Configurator::BackupResult& r) {
            *result = r;
            *done = true;
        });
        Configurator::sharedInstance().backupWebsite(website, rows);
        EXPECT_TRUE(spinUntil([&] { return done->load(); }, hangGuardMilliseconds));
        return *result;
    }

    MariaDbServer* db = nullptr;
    std::unique_ptr<SshdServer> sshd;
    QString sudoLog;
};

} // namespace ltf::test
