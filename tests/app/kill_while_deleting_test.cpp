// The real lanternfold program killed with SIGKILL at random moments, 20
// times, while a script makes, deletes and applies websites: afterwards the
// store passes SQLite's quick check and holds no website whose deletion the
// script was told of, and the program starts again on it.
#include "support/dbus_daemon.h"
#include "support/spin.h"
#include "support/sshd_fixture.h"
#include "support/temp_home.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTimer>

#include <sqlite3.h>

#include <csignal>

using namespace ltf::test;

namespace {

const QString kService = QStringLiteral("com.fernhollow.Lanternfold");
const QString kApplication = QStringLiteral("com.fernhollow.Lanternfold.Application");
const QString kWebsite = QStringLiteral("com.fernhollow.Lanternfold.Website");

class KillWhileDeletingTest : public TempHomeTest {
protected:
    void SetUp() override
    {
        TempHomeTest::SetUp();
        QString reason;
        if (!bus.start(&reason))
            GTEST_SKIP() << reason.toStdString();
        script = bus.connect(QStringLiteral("script"));
        ASSERT_TRUE(script.isConnected());
        environment = QProcessEnvironment::systemEnvironment();
        const int closed = freeLoopbackPort();
        const QStringList settings = {
            QStringLiteral("QT_QPA_PLATFORM=offscreen"), QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + bus.address(),
            QStringLiteral("LTF_VAGRANT_PATHS=") + makeFolder(QStringLiteral("no-programs")),
            QStringLiteral("LTF_MODULES_FILE=") + writeFile(QStringLiteral("modules"), "ext4 1 0 - Live 0x0\n"),
            QStringLiteral("LTF_SSH_HOST=127.0.0.1"), QStringLiteral("LTF_SSH_PORT=%1").arg(closed),
            QStringLiteral("LTF_SSH_TIMEOUT_MS=300"),
            QStringLiteral("LTF_UPDATE_FEED_URL=http://127.0.0.1:%1/feed.json").arg(closed),
            QStringLiteral("LTF_HOSTS_FILE=") + writeFile(QStringLiteral("etc/hosts"), "127.0.0.1 localhost\n"),
            QStringLiteral("LTF_ADMIN_RUNNER=record:") + home() + QStringLiteral("/admin.jsonl"),
            QStringLiteral("LTF_PORTS_UNIT=") + home() + QStringLiteral("/ports.service"),
            QStringLiteral("LTF_DOWNLOAD_SERVER_URL=http://127.0.0.1:%1").arg(closed),
            QStringLiteral("LTF_WEBSOCKET_PORT=%1").arg(freeLoopbackPort()),
        };
        for (const QString& setting : settings)
            environment.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
        for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            environment.insert(QString::fromLatin1(variable), qEnvironmentVariable(variable));
        folder = makeFolder(QStringLiteral("Sites/site"));
    }
    void TearDown() override
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
        TempHomeTest::TearDown();
    }

    // A reply, or nothing once the program is gone.
    std::optional<QDBusMessage> call(const QString& path, const QString& interface, const QString& method,
                                     const QVariantList& arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
        message.setArguments(arguments);
        const QDBusMessage reply = waitForReply(script.asyncCall(message, 5000), 6000);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            lastError = method + QStringLiteral(": ") + reply.errorName() + QLatin1Char(' ') + reply.errorMessage();
            return std::nullopt;
        }
        return reply;
    }
    bool set(const QString& path, const QString& name, const QVariant& value)
    {
        return call(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
                    {kWebsite, name, QVariant::fromValue(QDBusVariant(value))})
            .has_value();
    }

    // What a later reader sees in the store file: the check's verdict and
    // the stored guids.
    struct Stored {
        QString check;
        QSet<QString> guids;
    };
    Stored readStore() const
    {
        Stored stored;
        const QByteArray path = (dataHome() + QStringLiteral("/Lanternfold/Lanternfold7Data")).toUtf8();
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            stored.check = QStringLiteral("cannot open");
            sqlite3_close(db);
            return stored;
        }
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW)
            stored.check += QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
        sqlite3_prepare_v2(db, "SELECT guid FROM Website", -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW)
            stored.guids.insert(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))));
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return stored;
    }

    DBusDaemon bus;
    QDBusConnection script{QString()};
    QProcessEnvironment environment;
    QProcess process;
    QString folder;
    QString lastError;
};

} // namespace

TEST_F(KillWhileDeletingTest, TheStoreNeverHoldsADeletedWebsite)
{
    QSet<QString> deleted;
    int kept = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // A launch that finds the killed instance's lock still held by a
        // process it was starting forwards to it and ends; it is started again.
        QByteArray output;
        for (int attempt = 0; attempt < 3 && process.state() == QProcess::NotRunning; ++attempt) {
            process.setProcessEnvironment(environment);
            process.setProcessChannelMode(QProcess::MergedChannels);
            process.start(QStringLiteral("%1/src/app/lanternfold").arg(qEnvironmentVariable("LTF_BINARY_DIR")), {});
            ASSERT_TRUE(process.waitForStarted());
            spinUntil([&] {
                output += process.readAll();
                return process.state() == QProcess::NotRunning
                    || call(QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
            }, 20000);
        }
        ASSERT_EQ(process.state(), QProcess::Running) << output.toStdString();
        ASSERT_TRUE(call(QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect")))
            << output.toStdString() << lastError.toStdString();

        // The script runs until the program dies under it.
        const auto pid = static_cast<pid_t>(process.processId());
        QTimer::singleShot(int(QRandomGenerator::global()->bounded(20, 400)), [pid] { ::kill(pid, SIGKILL); });
        QElapsedTimer running;
        running.start();
        for (int i = 0; running.elapsed() < 5000; ++i) {
            const std::optional<QDBusMessage> made = call(QStringLiteral("/"), kApplication, QStringLiteral("makeWebsite"));
            if (!made)
                break;
            const QString path = made->arguments().value(0).value<QDBusObjectPath>().path();
            if (!set(path, QStringLiteral("domainName"), QStringLiteral("site%1x%2").arg(round).arg(i))
                || !set(path, QStringLiteral("localPath"), folder))
                break;
            const std::optional<QDBusMessage> guid =
                call(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), {kWebsite, QStringLiteral("guid")});
            if (!guid)
                break;
            // Every third website stays.
            if (i % 3 == 2) {
                ++kept;
            } else {
                if (!call(path, kWebsite, QStringLiteral("delete")))
                    break;
                deleted.insert(guid->arguments().value(0).value<QDBusVariant>().variant().toString());
            }
            if (!call(QStringLiteral("/"), kApplication, QStringLiteral("applyChanges")))
                break;
        }
        // Only the kill ends the script.
        ASSERT_TRUE(spinUntil([&] { return process.state() == QProcess::NotRunning; }, 10000)) << lastError.toStdString();
        EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);

        const Stored stored = readStore();
        ASSERT_EQ(stored.check, QStringLiteral("ok"));
        const QSet<QString> comeBack = stored.guids & deleted;
        ASSERT_TRUE(comeBack.isEmpty()) << comeBack.values().join(QLatin1Char(' ')).toStdString();
    }
    EXPECT_FALSE(deleted.isEmpty()) << "the script deleted something";
    EXPECT_GT(kept, 0);
}
