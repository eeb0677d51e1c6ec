// The real lanternfold program killed with SIGKILL at random moments, 20
// times, while a script makes, deletes and applies websites: afterwards the
// store passes SQLite's quick check and holds no website whose deletion the
// script was told of, and the program starts again on it.
#include "program_fixture.h"

#include "support/spin.h"

#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QRandomGenerator>
#include <QSet>
#include <QTimer>

#include <sqlite3.h>

#include <csignal>

using namespace ltf::test;

namespace {

const QString kApplication = QStringLiteral("com.fernhollow.Lanternfold.Application");
const QString kWebsite = QStringLiteral("com.fernhollow.Lanternfold.Website");

class KillWhileDeletingTest : public ProgramTest {
protected:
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
};

} // namespace

TEST_F(KillWhileDeletingTest, TheStoreNeverHoldsADeletedWebsite)
{
    const QString folder = makeFolder(QStringLiteral("Sites/site"));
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
            process.start(program, {});
            ASSERT_TRUE(process.waitForStarted());
            spinUntil([&] {
                output += process.readAll();
                return process.state() == QProcess::NotRunning || isScriptable();
            });
        }
        ASSERT_EQ(process.state(), QProcess::Running) << output.toStdString();
        ASSERT_TRUE(isScriptable()) << output.toStdString() << lastError.toStdString();

        // The script runs until the program dies under it: a few milliseconds
        // after a call chosen at random, so that the kill lands anywhere in
        // the program's own work, however fast the machine is.
        const auto pid = static_cast<pid_t>(process.processId());
        int callsBeforeKill = int(QRandomGenerator::global()->bounded(4, 40));
        const auto countCall = [&] {
            if (--callsBeforeKill == 0)
                QTimer::singleShot(int(QRandomGenerator::global()->bounded(0, 50)), [pid] { ::kill(pid, SIGKILL); });
        };
        for (int i = 0; process.state() == QProcess::Running; ++i) {
            const std::optional<QDBusMessage> made = call(QStringLiteral("/"), kApplication, QStringLiteral("makeWebsite"));
            countCall();
            if (!made)
                break;
            const QString path = made->arguments().value(0).value<QDBusObjectPath>().path();
            const bool named = set(path, QStringLiteral("domainName"), QStringLiteral("site%1x%2").arg(round).arg(i));
            countCall();
            if (!named || !set(path, QStringLiteral("localPath"), folder))
                break;
            countCall();
            const std::optional<QDBusMessage> guid =
                call(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), {kWebsite, QStringLiteral("guid")});
            countCall();
            if (!guid)
                break;
            // Every third website stays.
            if (i % 3 == 2) {
                ++kept;
            } else {
                if (!call(path, kWebsite, QStringLiteral("delete")))
                    break;
                countCall();
                deleted.insert(guid->arguments().value(0).value<QDBusVariant>().variant().toString());
            }
            if (!call(QStringLiteral("/"), kApplication, QStringLiteral("applyChanges")))
                break;
            countCall();
        }
        // Only the kill ends the script (a call that failed otherwise is
        // seen below).
        if (callsBeforeKill > 0)
            ::kill(pid, SIGKILL);
        ASSERT_TRUE(spinUntil([&] { return process.state() == QProcess::NotRunning; })) << lastError.toStdString();
        EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);

        const Stored stored = readStore();
        ASSERT_EQ(stored.check, QStringLiteral("ok"));
        const QSet<QString> comeBack = stored.guids & deleted;
        ASSERT_TRUE(comeBack.isEmpty()) << comeBack.values().join(QLatin1Char(' ')).toStdString();
    }
    EXPECT_FALSE(deleted.isEmpty()) << "the script deleted something";
    EXPECT_GT(kept, 0);
}
