#include "support/temp_home.h"

#include "platform/defaults.h"
#include "platform/dispatch.h"
#include "platform/file_problems.h"
#include "platform/module.h"
#include "platform/shared_instance.h"
#include "support/spin.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>

namespace ltf::test {

void isolateHome(const QString& root)
{
    const QStringList folders = {QStringLiteral("config"), QStringLiteral("data"),
                                 QStringLiteral("cache"), QStringLiteral("runtime")};
    for (const QString& folder : folders)
        QDir().mkpath(root + QLatin1Char('/') + folder);
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (root + QStringLiteral("/cache")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (root + QStringLiteral("/runtime")).toUtf8());
    // The user's session bus stays out of reach: its address names a socket
    // nobody listens on (tests that need a bus start their own daemon).
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + root + QStringLiteral("/runtime/no-session-bus")).toUtf8());
    // So does the system bus, and with it the system's Avahi daemon (the
    // private Avahi fixture names its own bus).
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + root + QStringLiteral("/runtime/no-system-bus")).toUtf8());
}

void useSafeServiceSettings()
{
    const std::pair<const char*, const char*> settings[] = {
        {"LTF_NGROK_PATH", "/nonexistent/ngrok"},
        {"LTF_NGROK_API", "http://127.0.0.1:1"},
        {"LTF_SHARE_SERVICE_URL", "http://127.0.0.1:1"},
        {"LTF_WEBSOCKET_BIND", "127.0.0.1"},
        {"LTF_WEBSOCKET_PORT", "0"},
        {"LTF_SERVICE_PUBLISHER", "record"},
        {"LTF_MODULE_DIR", LTF_TEST_MODULE_DIR},
        {"LTF_RESOURCES_DIR", LTF_TEST_RESOURCES_DIR},
        {"LTF_SOURCE_DIR", LTF_TEST_SOURCE_DIR},
        {"LTF_BINARY_DIR", LTF_TEST_BINARY_DIR},
    };
    for (const auto& [name, value] : settings)
        if (qEnvironmentVariableIsEmpty(name))
            qputenv(name, value);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void resetProcessState()
{
    QCoreApplication::processEvents();
    // The background work of the case ends before the services it uses go,
    // and what it handed to the main thread reaches them while they exist.
    const bool finished = Dispatch::finishBackground(hangGuard());
    QCoreApplication::sendPostedEvents();
    if (!finished) {
        ADD_FAILURE() << "Background work did not end; the test program stops here";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    SharedInstances::resetAll();
    Defaults::resetAll();
    FileProblems::reset();
    setModuleFolder(QString());
    // Nothing posted while the services went reaches the next case.
    if (QCoreApplication* application = QCoreApplication::instance())
        QCoreApplication::removePostedEvents(application, QEvent::MetaCall);
    Dispatch::resumeBackground();
}

void TempHomeTest::SetUp()
{
    m_home = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(m_home->isValid());
    isolateHome(m_home->path());
    resetProcessState();
}

void TempHomeTest::TearDown()
{
    resetProcessState();
}

QString TempHomeTest::configHome() const { return home() + QStringLiteral("/config"); }
QString TempHomeTest::dataHome() const { return home() + QStringLiteral("/data"); }

QString TempHomeTest::makeFolder(const QString& relativePath) const
{
    const QString path = home() + QLatin1Char('/') + relativePath;
    QDir().mkpath(path);
    return path;
}

QString TempHomeTest::writeFile(const QString& relativePath, const QByteArray& contents) const
{
    const QString path = home() + QLatin1Char('/') + relativePath;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(contents);
    return path;
}

} // namespace ltf::test
