#pragma once

// An X display of the test's own: Xvfb on a free display number, reached
// only through its local socket (no TCP), so that the real program's
// windows get keys as a user's would.  xdotool types them and lists the
// windows shown.  Never the user's display.

#include "support/spin.h"

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace ltf::test {

class XDisplay {
public:
    XDisplay() = default;
    ~XDisplay()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(5000)) {
                m_server.kill();
                m_server.waitForFinished();
            }
        }
    }
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    // Starts the server; answers false (with the reason) when it cannot.
    bool start(QString* reason)
    {
        for (const char* program : {"Xvfb", "xdotool"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
                *reason = QStringLiteral("%1 is not installed").arg(QString::fromLatin1(program));
                return false;
            }
        }
        // The server picks a free display and writes its number to stdout.
        m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                                QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                                QStringLiteral("1280x1024x24")});
        QByteArray number;
        spinUntil([&] {
            number += m_server.readAllStandardOutput();
            return number.contains('\n') || m_server.state() == QProcess::NotRunning;
        });
        if (!number.contains('\n')) {
            *reason = QStringLiteral("Xvfb did not start: ") + QString::fromUtf8(m_server.readAllStandardError());
            return false;
        }
        m_display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
        return true;
    }

    const QString& display() const { return m_display; }

    // Runs xdotool with the arguments on this display; its output.
    QString xdotool(const QStringList& arguments) const
    {
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral("xdotool"), arguments);
        tool.waitForFinished(ltf::test::hangGuard());
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }
    // Keys as xdotool names them ("ctrl+s", "Tab", "space"), to the window
    // that has the focus.
    void key(const QString& keys) const { xdotool({QStringLiteral("key"), keys}); }
    // The windows shown now whose title matches the pattern.
    QStringList windows(const QString& titlePattern = QStringLiteral(".")) const
    {
        return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), titlePattern})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QProcess m_server;
    QString m_display;
};

} // namespace ltf::test
