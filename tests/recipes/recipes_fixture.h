#pragma once

#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/plist.h"
#include "recipes/folder_swap.h"
#include "server/main_window_access.h"
#include "support/machine_fixture.h"
#include "support/raw_zip.h"

#include <QMainWindow>

#include <map>
#include <tuple>
#include <vector>

namespace ltf::test {

// Until the file system stamps a later time than on what exists now, so
// that a clean-up started afterwards counts all of it as left over.
inline void waitForTheFileSystemClock(const QString& folder)
{
    const timespec before = FolderSwap::fileSystemTime(folder);
    ASSERT_TRUE(spinUntil([&] {
        const timespec now = FolderSwap::fileSystemTime(folder);
        return now.tv_sec != before.tv_sec || now.tv_nsec != before.tv_nsec;
    }));
}

// A machine test with the templates that start-up installs, a main window
// that sheets and alerts belong to, and alerts answered and recorded by a
// scripted presenter.
class RecipesTest : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        if (IsSkipped())
            return;
        dropDatabases();
        // The templates that start-up installs, for the apply that ends an install.
        for (const auto& [name, type, target] :
             {std::tuple{"VirtualHost", "conf", ApplicationExtras::templatesDirectory() + QStringLiteral("/VirtualHost.conf")},
              std::tuple{"Lanternfold", "wendle", ApplicationExtras::wendleFilePath()}})
            ASSERT_TRUE(QFile::copy(Bundle::pathForResource(QString::fromLatin1(name), QString::fromLatin1(type)), target));
        mainWindow = std::make_unique<QMainWindow>();
        mainWindow->resize(800, 500);
        mainWindow->show();
        MainWindowAccess::setWindow(mainWindow.get());
        alerts = std::make_shared<ScriptedAlertPresenter>();
        Alerts::setPresenter(alerts);
    }
    void TearDown() override
    {
        Alerts::setPresenter(nullptr);
        MainWindowAccess::setWindow(nullptr);
        mainWindow.reset();
        MachineTest::TearDown();
    }

    // A bundle written byte by byte, as anyone could: its Info.plist, a
    // contents.zip of contents and a db.zip of dumps (uuid -> SQL), the two
    // stored or compressed, then extra entries.
    QString writeBundle(const QByteArray& info, const std::vector<RawEntry>& contents,
                        const std::map<QString, QByteArray>& dumps = {}, std::vector<RawEntry> extra = {},
                        bool storeInner = false)
    {
        std::vector<RawEntry> dumpEntries;
        for (const auto& [uuid, sql] : dumps)
            dumpEntries.push_back({(uuid + QStringLiteral(".sql")).toUtf8(), sql});
        const QString folder = makeFolder(QStringLiteral("made"));
        EXPECT_TRUE(writeRawArchive(folder + QStringLiteral("/contents.zip"), contents));
        EXPECT_TRUE(writeRawArchive(folder + QStringLiteral("/db.zip"), dumpEntries));
        const unsigned file = S_IFREG | 0644;
        extra.insert(extra.begin(), {{"Info.plist", info},
                                     {"contents.zip", readFile(folder + QStringLiteral("/contents.zip")), file, 0, storeInner},
                                     {"db.zip", readFile(folder + QStringLiteral("/db.zip")), file, 0, storeInner}});
        const QString path = home() + QStringLiteral("/bundle-%1.ltfp").arg(++m_bundles);
        EXPECT_TRUE(writeRawArchive(path, extra));
        return path;
    }

    static QByteArray infoPlist(const QVariantList& databases = {})
    {
        return Plist::write(QVariantMap{{QStringLiteral("name"), QStringLiteral("shop")}, {QStringLiteral("databases"), databases}});
    }

    static QVariantMap database(const QString& name, const QString& uuid)
    {
        return {{QStringLiteral("name"), name}, {QStringLiteral("uuid"), uuid}};
    }

    std::unique_ptr<QMainWindow> mainWindow;
    std::shared_ptr<ScriptedAlertPresenter> alerts;

private:
    int m_bundles = 0;
};

} // namespace ltf::test
