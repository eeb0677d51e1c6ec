#pragma once

// The real lanternfold program started by a test: a temporary home, a
// private message bus for scripts, every outside endpoint on a closed
// loopback port, the hosts file and the administrator runner in the home.
// Tests add their own settings and talk to the program as a script does.

#include "support/dbus_daemon.h"
#include "support/sshd_fixture.h"
#include "support/temp_home.h"

#include <QDBusMessage>
#include <QProcess>
#include <QStringList>

#include <optional>

namespace ltf::test {

class ProgramTest : public TempHomeTest {
protected:
    void SetUp() override
    {
        TempHomeTest::SetUp();
        QString reason;
        if (!bus.start(&reason))
            GTEST_SKIP() << reason.toStdString();
        script = bus.connect(QStringLiteral("script"));
        ASSERT_TRUE(script.isConnected());
        program = qEnvironmentVariable("LTF_BINARY_DIR") + QStringLiteral("/bin/lanternfold");
        const int closed = freeLoopbackPort();
        environment = QProcessEnvironment::systemEnvironment();
        setEnvironment({
            QStringLiteral("QT_QPA_PLATFORM=offscreen"), QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + bus.address(),
            QStringLiteral("LTF_VAGRANT_PATHS=") + makeFolder(QStringLiteral("no-programs")),
            QStringLiteral("LTF_MODULES_FILE=") + writeFile(QStringLiteral("modules"), "ext4 1 0 - Live 0x0\n"),
            QStringLiteral("LTF_SSH_HOST=127.0.0.1"), QStringLiteral("LTF_SSH_PORT=%1").arg(closed),
            QStringLiteral("LTF_SSH_TIMEOUT_MS=300"),
            QStringLiteral("LTF_UPDATE_FEED_URL=http://127.0.0.1:%1/feed.json").arg(closed),
            QStringLiteral("LTF_HOSTS_FILE=") + writeFile(QStringLiteral("etc/hosts"), "127.0.0.1 localhost\n"),
            QStringLiteral("LTF_ADMIN_RUNNER=record:") + home() + QStringLiteral("/admin.jsonl"),
            QStringLiteral("LTF_PORTS_UNIT=") + home() + QStringLiteral("/ports.service"),
            QStringLiteral("LTF_DOWNLOADS_DIR=") + makeFolder(QStringLiteral("Downloads")),
            QStringLiteral("LTF_DOWNLOAD_SERVER_URL=http://127.0.0.1:%1").arg(closed),
            QStringLiteral("LTF_MAKER_WEBSITE_URL=http://127.0.0.1:%1").arg(closed),
            QStringLiteral("LTF_WEBSOCKET_PORT=%1").arg(freeLoopbackPort()),
        });
        for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            environment.insert(QString::fromLatin1(variable), qEnvironmentVariable(variable));
    }
    void TearDown() override
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
        TempHomeTest::TearDown();
    }

    // NAME=value settings for the program, replacing earlier ones.
    void setEnvironment(const QStringList& settings)
    {
        for (const QString& setting : settings)
            environment.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
    }

    // A call of a script; its reply, or nothing (lastError says why).
    std::optional<QDBusMessage> call(const QString& path, const QString& interface, const QString& method,
                                     const QVariantList& arguments = {})
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall(QStringLiteral("com.fernhollow.Lanternfold"), path, interface, method);
        message.setArguments(arguments);
        const QDBusMessage reply = waitForReply(script.asyncCall(message, 5000), 6000);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            lastError = method + QStringLiteral(": ") + reply.errorName() + QLatin1Char(' ') + reply.errorMessage();
            return std::nullopt;
        }
        return reply;
    }
    // Whether the program answers scripts.
    bool isScriptable()
    {
        return call(QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"))
            .has_value();
    }

    DBusDaemon bus;
    QDBusConnection script{QString()};
    QString program;
    QProcessEnvironment environment;
    QProcess process;
    QString lastError;
};

} // namespace ltf::test
