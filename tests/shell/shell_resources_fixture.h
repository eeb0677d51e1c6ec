#pragma once

#include "platform/environment.h"
#include "support/temp_home.h"
#include "support/store_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ltf::test {

// The website store in a temporary home, plus a resources folder of the
// test's own (LTF_RESOURCES_DIR) holding copies of the program's real
// resources.  The administrator runner records its calls and runs them as
// the current user, and the port-forwarding unit path lies in the temporary
// home: the scripts that would change the system are replaced by harmless
// stand-ins before anything can run them.
class ShellResourcesTest : public StoreTest {
public:
    // A resource of the program itself, in the source tree.
    static QString realResource(const QString& name)
    {
        return qEnvironmentVariable("LTF_SOURCE_DIR") + QStringLiteral("/resources/") + name;
    }

protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        resources = makeFolder(QStringLiteral("resources"));
        for (const char* name : {"com.fernhollow.Lanternfold.portForwarding.service", "load-ports.sh", "VirtualHost.conf"})
            ASSERT_TRUE(QFile::copy(realResource(QString::fromLatin1(name)), resource(QString::fromLatin1(name))));
        copyFolder(realResource(QStringLiteral("start.lanternfold.localhost")),
                   resource(QStringLiteral("start.lanternfold.localhost")));
        writeResource(QStringLiteral("Lanternfold.wendle"), "{\"name\":\"Lanternfold\"}\n");
        // Stand-ins: "install" copies the staged unit to the unit path,
        // "uninstall" removes it.
        writeResource(QStringLiteral("install-ports.sh"),
                      "#!/bin/bash\nset -eu\n[ \"$#\" -eq 3 ]\ncp -- \"$1\" \"$3\"\n");
        writeResource(QStringLiteral("uninstall-ports.sh"), "#!/bin/bash\nset -eu\n[ \"$#\" -eq 1 ]\nrm -f -- \"$1\"\n");
        programResources = qgetenv("LTF_RESOURCES_DIR");
        qputenv("LTF_RESOURCES_DIR", resources.toUtf8());

        recordFile = home() + QStringLiteral("/admin-calls.jsonl");
        unitPath = makeFolder(QStringLiteral("system")) + QStringLiteral("/com.fernhollow.Lanternfold.portForwarding.service");
        Environment::shared().adminRunner = QStringLiteral("record:") + recordFile;
        Environment::shared().portForwardingUnitPath = unitPath;
    }

    void TearDown() override
    {
        qputenv("LTF_RESOURCES_DIR", programResources);
        StoreTest::TearDown();
    }

    QString resource(const QString& name) const { return resources + QLatin1Char('/') + name; }

    void writeResource(const QString& name, const QByteArray& contents) const
    {
        QFile file(resource(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
    }


    static void copyFolder(const QString& from, const QString& to)
    {
        QDir().mkpath(to);
        for (const QFileInfo& entry : QDir(from).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (entry.isDir())
                copyFolder(entry.filePath(), to + QLatin1Char('/') + entry.fileName());
            else
                QFile::copy(entry.filePath(), to + QLatin1Char('/') + entry.fileName());
        }
    }

    QString resources;
    QByteArray programResources; // LTF_RESOURCES_DIR before the test
    QString recordFile;
    QString unitPath;
};

} // namespace ltf::test
