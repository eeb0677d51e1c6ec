#pragma once

// A fake Vagrant installation for tests: a temporary bin folder holding the
// fake `vagrant` (tests/support/fake_vagrant) and a `vboxwebsrv` stub, made
// the only vagrant search folder, and a temporary module list.  The fake
// records every call, prints lines, writes Vagrant's machine index for `up`
// and exits with the status a test chooses (see the script's header).
// Never a real Vagrant.

#include "platform/environment.h"
#include "support/temp_home.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace ltf::test {

class FakeVagrant {
public:
    // root: an empty folder (below the test's temporary home).
    explicit FakeVagrant(const QString& root, const QString& binFolderName = QStringLiteral("bin"))
        : m_root(root)
        , m_bin(root + QLatin1Char('/') + binFolderName)
    {
        QDir().mkpath(m_bin);
        const QString source = qEnvironmentVariable("LTF_SOURCE_DIR") + QStringLiteral("/tests/support/fake_vagrant");
        m_script = ltf::test::readFile(source);
        setVagrantInstalled(true);
        setVirtualBoxInstalled(true);
        m_callsLog = root + QStringLiteral("/calls.log");
        m_moduleList = root + QStringLiteral("/modules");
        setModuleLoaded(true);
        for (const char* name : kVariables)
            qunsetenv(name);
        qputenv("FAKE_VAGRANT_LOG", m_callsLog.toUtf8());
        qputenv("FAKE_VAGRANT_PAUSE", "0.01");
        Environment& environment = Environment::shared();
        environment.vagrantSearchPaths = {m_bin};
        environment.moduleListPath = m_moduleList;
    }
    ~FakeVagrant()
    {
        for (const char* name : kVariables)
            qunsetenv(name);
    }
    FakeVagrant(const FakeVagrant&) = delete;
    FakeVagrant& operator=(const FakeVagrant&) = delete;

    // False when the script could not be read (LTF_SOURCE_DIR unset).
    bool isValid() const { return !m_script.isEmpty(); }
    const QString& binFolder() const { return m_bin; }
    QString vagrantPath() const { return m_bin + QStringLiteral("/vagrant"); }
    const QString& moduleList() const { return m_moduleList; }

    void setVagrantInstalled(bool installed) const
    {
        if (installed)
            writeExecutable(vagrantPath(), m_script);
        else
            QFile::remove(vagrantPath());
    }
    void setVirtualBoxInstalled(bool installed) const
    {
        const QString path = m_bin + QStringLiteral("/vboxwebsrv");
        if (installed)
            writeExecutable(path, "#!/bin/sh\nexit 0\n");
        else
            QFile::remove(path);
    }
    // A module list like /proc/modules, with or without VirtualBox's driver.
    void setModuleLoaded(bool loaded) const
    {
        QByteArray list = "snd_hda_intel 57344 3 - Live 0x0000000000000000\n";
        if (loaded)
            list += "vboxnetadp 28672 0 - Live 0x0000000000000000\n"
                    "vboxdrv 696320 2 vboxnetadp, Live 0x0000000000000000 (OE)\n";
        list += "ext4 1003520 1 - Live 0x0000000000000000\n";
        writeFile(m_moduleList, list);
    }

    // Creates a file (for FAKE_VAGRANT_HOLD).
    static void touch(const QString& path) { writeFile(path, QByteArray()); }

    // Each call of the fake: "<program path> <arguments>".
    QStringList calls() const
    {
        const QString text = QString::fromUtf8(ltf::test::readFile(m_callsLog));
        return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Vagrant's machine index (VAGRANT_HOME unset: below HOME) with one
    // machine named "default" in projectFolder.
    static void writeMachineIndex(const QString& id, const QString& projectFolder,
                                  const QString& state = QStringLiteral("running"))
    {
        const QString path = QDir::homePath() + QStringLiteral("/.vagrant.d/data/machine-index/index");
        const QJsonObject machine{{QStringLiteral("name"), QStringLiteral("default")},
                                  {QStringLiteral("provider"), QStringLiteral("virtualbox")},
                                  {QStringLiteral("state"), state},
                                  {QStringLiteral("local_data_path"), projectFolder + QStringLiteral("/.vagrant")}};
        const QJsonObject index{{QStringLiteral("version"), 1},
                                {QStringLiteral("machines"), QJsonObject{{id, machine}}}};
        QDir().mkpath(QFileInfo(path).path());
        writeFile(path, QJsonDocument(index).toJson());
    }

private:
    static constexpr const char* kVariables[] = {"FAKE_VAGRANT_LOG", "FAKE_VAGRANT_LINES", "FAKE_VAGRANT_PAUSE",
                                                 "FAKE_VAGRANT_HOLD", "FAKE_VAGRANT_STATUS", "FAKE_VAGRANT_ID",
                                                 "FAKE_VAGRANT_PROJECT"};

    static void writeFile(const QString& path, const QByteArray& contents)
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(contents);
    }
    static void writeExecutable(const QString& path, const QByteArray& contents)
    {
        writeFile(path, contents);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QString m_root;
    QString m_bin;
    QByteArray m_script;
    QString m_callsLog;
    QString m_moduleList;
};

} // namespace ltf::test
