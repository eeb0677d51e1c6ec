#pragma once

// A private Avahi daemon for tests: a dbus-daemon (its own system-bus
// socket in a temporary folder) and avahi-daemon restricted to the
// loopback interface, both inside a new mount and network namespace
// (`unshare -m -n`), so nothing is multicast on a real interface and the
// system's daemons are never touched.  Needs root (as on our test
// machines); a test skips when the daemon cannot be started.
//
// The bus address must be set (setBusAddress) before this process talks
// D-Bus for the first time: libdbus reads it once.

#include "support/spin.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <csignal>

namespace ltf::test {

class PrivateAvahi {
public:
    PrivateAvahi()
        : m_folder(QDir::tempPath() + QStringLiteral("/avahi-XXXXXX")) // short: a socket path has a small limit
    {
    }
    ~PrivateAvahi() { stop(); }

    QString busAddress() const { return QStringLiteral("unix:path=") + m_folder.path() + QStringLiteral("/bus"); }
    void setBusAddress() const { qputenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress().toUtf8()); }

    // Starts both daemons and waits until Avahi answers; an empty answer
    // means it runs, otherwise why it cannot.
    QString start()
    {
        for (const char* program : {"unshare", "dbus-daemon", "avahi-daemon", "avahi-browse", "ip"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()
                && QStandardPaths::findExecutable(QString::fromLatin1(program), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")}).isEmpty())
                return QStringLiteral("%1 is not installed").arg(QString::fromLatin1(program));
        const QString dir = m_folder.path();
        QDir().mkpath(dir + QStringLiteral("/services"));
        write(QStringLiteral("dbus.conf"),
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>system</type><listen>" + busAddress().toUtf8() + "</listen><auth>EXTERNAL</auth>\n"
              "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
              "<allow receive_sender=\"*\"/></policy></busconfig>\n");
        write(QStringLiteral("avahi.conf"),
              "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\nenable-dbus=yes\n"
              "[wide-area]\nenable-wide-area=no\n"
              "[publish]\npublish-hinfo=no\npublish-workstation=no\n");
        write(QStringLiteral("run.sh"),
              "set -u\n"
              "D=\"$1\"\n"
              "ip link set lo up && ip link set lo multicast on || exit 3\n"
              "mount -t tmpfs tmpfs /run || exit 4\n"
              "mkdir -p /run/avahi-daemon\n"
              "[ -d /etc/avahi/services ] && mount --bind \"$D/services\" /etc/avahi/services\n"
              "dbus-daemon --config-file=\"$D/dbus.conf\" --nofork --nopidfile & DBUS=$!\n"
              "for i in $(seq 200); do [ -S \"$D/bus\" ] && break; sleep 0.02; done\n"
              "export DBUS_SYSTEM_BUS_ADDRESS=\"unix:path=$D/bus\"\n"
              "start_avahi() { avahi-daemon -f \"$D/avahi.conf\" --no-drop-root --no-chroot --no-rlimits --no-proc-title & AVAHI=$!; }\n"
              "start_avahi\n"
              "trap 'kill $AVAHI $DBUS 2>/dev/null; wait; exit 0' TERM INT\n"
              // USR1 restarts avahi-daemon alone, as a system update would.
              "trap 'kill $AVAHI; wait $AVAHI; start_avahi' USR1\n"
              "while kill -0 $DBUS 2>/dev/null; do wait $DBUS; done\n");
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("-n"), QStringLiteral("bash"),
                                                     dir + QStringLiteral("/run.sh"), dir});
        if (!m_process.waitForStarted(ltf::test::hangGuard()))
            return QStringLiteral("unshare could not be started");
        const bool up = spinUntil([&] { return m_process.state() != QProcess::Running || browse(QStringLiteral("_ltf._tcp")).second; });
        if (!up || m_process.state() != QProcess::Running)
            return QStringLiteral("the private Avahi daemon did not start: ") + QString::fromUtf8(m_process.readAll());
        return QString();
    }

    // Stops avahi-daemon and starts it again (the bus stays).
    void restartDaemon()
    {
        if (m_process.state() == QProcess::Running)
            ::kill(static_cast<pid_t>(m_process.processId()), SIGUSR1);
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

    // avahi-browse's escapes: "\." is ".", "\058" the character 58.
    static QString unescape(const QString& text)
    {
        QString result;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] != QLatin1Char('\\') || i + 1 >= text.size()) {
                result += text[i];
                continue;
            }
            const bool digits = i + 3 < text.size() && text[i + 1].isDigit() && text[i + 2].isDigit() && text[i + 3].isDigit();
            if (digits) {
                result += QChar(text.mid(i + 1, 3).toInt());
                i += 3;
            } else {
                result += text[++i];
            }
        }
        return result;
    }

    // The resolved lines (unescaped) of `avahi-browse -r -t -p <type>` ("=;lo;IPv4;name;type;domain;host;address;port;txt"),
    // and whether avahi-browse could reach the daemon.
    std::pair<QStringList, bool> browse(const QString& type) const
    {
        QProcess browser;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busAddress());
        browser.setProcessEnvironment(environment);
        browser.start(QStringLiteral("avahi-browse"), {QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("-p"), type});
        if (!browser.waitForFinished(10000)) {
            browser.kill();
            browser.waitForFinished();
            return {{}, false};
        }
        QStringList resolved;
        for (const QString& line : QString::fromUtf8(browser.readAllStandardOutput()).split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("=;")))
                resolved << unescape(line);
        return {resolved, browser.exitCode() == 0};
    }

private:
    void write(const QString& name, const QByteArray& contents) const
    {
        QFile file(m_folder.path() + QLatin1Char('/') + name);
        if (file.open(QIODevice::WriteOnly))
            file.write(contents);
    }

    QTemporaryDir m_folder;
    QProcess m_process;
};

} // namespace ltf::test
