#pragma once

#include "platform/workspace.h"
#include "support/spin.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <memory>
#include <vector>

namespace ltf::test {

// A temporary home whose XDG applications folders hold fake browsers:
// .desktop files whose Exec is a script that records every launch, one
// line per launch with its arguments each ended by a unit separator (0x1f,
// which no link holds).  The desktop's real applications and mimeapps.list
// files are out of sight.
class FakeBrowsersTest : public TempHomeTest {
protected:
    void SetUp() override
    {
        TempHomeTest::SetUp();
        qputenv("XDG_DATA_DIRS", makeFolder(QStringLiteral("system")).toUtf8());
        qputenv("XDG_CONFIG_DIRS", makeFolder(QStringLiteral("system-config")).toUtf8());
        qputenv("XDG_CURRENT_DESKTOP", "");
        makeFolder(QStringLiteral("system/applications"));
        makeFolder(QStringLiteral("received"));
        Workspace::setVersionProvider([](const QString&) { return QString(); });
    }
    void TearDown() override
    {
        for (auto& process : m_running) {
            process->kill();
            process->waitForFinished();
        }
        Workspace::setVersionProvider({});
        TempHomeTest::TearDown();
    }

    QString systemApplications() const { return home() + QStringLiteral("/system/applications"); }
    QString userApplications() const { return dataHome() + QStringLiteral("/applications"); }

    // The recording script of a browser.
    QString scriptFor(const QString& id)
    {
        const QString script = home() + QStringLiteral("/bin/") + id + QStringLiteral(".sh");
        if (!QFile::exists(script)) {
            writeFile(QStringLiteral("bin/") + id + QStringLiteral(".sh"),
                      "#!/bin/sh\n"
                      "if [ \"$1\" = --stay ]; then while :; do sleep 1; done; fi\n"
                      "line=''; end=$(printf '\\037')\n"
                      "for a in \"$@\"; do line=\"$line$a$end\"; done\n"
                      // One write per launch: whole lines only, also for launches at once.
                      "printf '%s\\n' \"$line\" >> '" + (home() + QStringLiteral("/received/") + id).toUtf8() + ".txt'\n");
            QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        return script;
    }

    // A fake browser in the system applications folder (or folder); answers
    // the .desktop file's path.
    QString addBrowser(const QString& id, const QString& name, const QString& execArguments = QStringLiteral("%u"),
                       QString folder = QString(), const QByteArray& extra = QByteArray())
    {
        if (folder.isEmpty())
            folder = systemApplications();
        QDir().mkpath(folder);
        const QString path = folder + QLatin1Char('/') + id + QStringLiteral(".desktop");
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("[Desktop Entry]\nType=Application\nName=" + name.toUtf8() + "\nExec=" + scriptFor(id).toUtf8() + ' '
                   + execArguments.toUtf8() + "\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n" + extra);
        return path;
    }

    // Every launch of the browser so far, each the list of its arguments.
    QList<QStringList> launches(const QString& id) const
    {
        QList<QStringList> result;
        const QByteArray contents = readFile(home() + QStringLiteral("/received/") + id + QStringLiteral(".txt"));
        QList<QByteArray> lines = contents.split('\n');
        lines.removeLast(); // a line still being written
        for (const QByteArray& line : lines) {
            QStringList arguments = QString::fromUtf8(line).split(QChar(0x1f));
            arguments.removeLast(); // after the last separator
            result << arguments;
        }
        return result;
    }
    bool waitForLaunches(const QString& id, qsizetype count, int timeout = 10000) const
    {
        return spinUntil([&] { return launches(id).size() >= count; }, timeout);
    }

    // Starts the browser's program so that it counts as running.
    void startRunning(const QString& id)
    {
        auto process = std::make_unique<QProcess>();
        process->start(scriptFor(id), {QStringLiteral("--stay")});
        process->waitForStarted();
        m_running.push_back(std::move(process));
    }

private:
    std::vector<std::unique_ptr<QProcess>> m_running;
};

} // namespace ltf::test
