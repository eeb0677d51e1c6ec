// Where a restore puts the website's folder, and what interrupted work
// leaves behind until the next start.
#include "recipes/backup_restore.h"

#include "platform/defaults.h"
#include "platform/file_watcher.h"
#include "platform/plist.h"
#include "recipes/keys.h"
#include "store/application_extras.h"
#include "support/raw_zip.h"
#include "support/spin.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace ltf;
using ltf::test::readFile;
using ltf::test::spinUntil;

namespace {

class RestoreFolderTest : public ltf::test::TempHomeTest {
protected:
    // A bundle holding the given files, opened into a fresh unpack folder.
    QString opened(const std::vector<ltf::test::RawEntry>& contents)
    {
        const QString made = makeFolder(QStringLiteral("made"));
        EXPECT_TRUE(ltf::test::writeRawArchive(made + QStringLiteral("/contents.zip"), contents));
        const QString bundle = made + QStringLiteral("/bundle.ltfp");
        EXPECT_TRUE(ltf::test::writeRawArchive(bundle, {{"Info.plist", Plist::writeXml(QVariantMap{{QStringLiteral("databases"), QVariantList()}})},
                                                        {"contents.zip", readFile(made + QStringLiteral("/contents.zip"))}}));
        unpack = std::make_unique<QTemporaryDir>(ApplicationExtras::workingDirectory() + QStringLiteral("/test-XXXXXX"));
        EXPECT_TRUE(BackupRestore::openBundle(bundle, unpack->path()).ok);
        return unpack->path();
    }

    static unsigned modeOf(const QString& path)
    {
        struct stat info {};
        ::lstat(QFile::encodeName(path).constData(), &info);
        return info.st_mode & 07777;
    }

    static QStringList entries(const QString& folder)
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    std::unique_ptr<QTemporaryDir> unpack;
};

} // namespace

TEST_F(RestoreFolderTest, AWebsiteFolderThatLinksToAnotherFileSystemIsRestoredThere)
{
    // Another file system: a temporary folder in /dev/shm.
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/lanternfold-test-XXXXXX"));
    struct stat here {};
    struct stat there {};
    if (!elsewhere.isValid() || ::stat(QFile::encodeName(home()).constData(), &here) != 0
        || ::stat(QFile::encodeName(elsewhere.path()).constData(), &there) != 0)
        GTEST_SKIP() << "no folder in /dev/shm";
    if (here.st_dev == there.st_dev)
        GTEST_SKIP() << "/dev/shm is on the temporary folder's file system";
    const QString real = elsewhere.path() + QStringLiteral("/shop");
    QDir().mkpath(real);
    QFile(real + QStringLiteral("/old.txt")).open(QIODevice::WriteOnly);
    makeFolder(QStringLiteral("sites"));
    const QString site = home() + QStringLiteral("/sites/shop");
    ASSERT_TRUE(QFile::link(real, site));

    const BackupRestore::Outcome outcome = BackupRestore::restore(opened({{"index.php", "restored"}}), site, {});
    ASSERT_TRUE(outcome.error.isEmpty()) << outcome.error.toStdString();
    EXPECT_EQ(QFileInfo(site).symLinkTarget(), real); // the link stays
    EXPECT_EQ(readFile(real + QStringLiteral("/index.php")), "restored");
    EXPECT_FALSE(QFileInfo::exists(real + QStringLiteral("/old.txt")));
    EXPECT_EQ(entries(home() + QStringLiteral("/sites")), QStringList{QStringLiteral("shop")});
    EXPECT_TRUE(spinUntil([&] { return entries(elsewhere.path()) == QStringList{QStringLiteral("shop")}; }));
}

TEST_F(RestoreFolderTest, WatchersOfTheWebsiteFolderFollowTheRestoredFolder)
{
    const QString site = makeFolder(QStringLiteral("sites/shop"));
    writeFile(QStringLiteral("sites/shop/index.php"), "current");
    QStringList seen;
    FileWatcher watcher(site, 20, [&](const QStringList& paths) { seen += paths; });
    ASSERT_TRUE(watcher.start());

    ASSERT_TRUE(BackupRestore::restore(opened({{"index.php", "restored"}, {"css/site.css", "body{}"}}), site, {}).error.isEmpty());
    EXPECT_TRUE(spinUntil([&] { return seen.contains(site); })) << "the restore itself is a change";
    writeFile(QStringLiteral("sites/shop/css/site.css"), "body{color:red}");
    EXPECT_TRUE(spinUntil([&] { return seen.contains(site + QStringLiteral("/css/site.css")); }))
        << "a change in the restored folder reaches the watcher";
}

TEST_F(RestoreFolderTest, LeftoversGoAtTheNextStartAndOlderBackupsBecomePrivateOnce)
{
    // What a restore, an install and a backup killed half-way leave behind.
    const QString site = makeFolder(QStringLiteral("sites/shop"));
    writeFile(QStringLiteral("sites/shop/index.php"), "kept");
    writeFile(QStringLiteral("sites/.shop.restore-a1B2c3/index.php"), "half unpacked");
    writeFile(QStringLiteral("sites/.shop.old-Zz9Yy8/index.php"), "swapped out");
    writeFile(QStringLiteral("sites/.shop.install-000000/wp.php"), "half installed");
    writeFile(QStringLiteral("sites/.shop.notes"), "the user's own");
    // A second website beside it, and what looks like a leftover of a
    // folder that is no website's.
    const QString blog = makeFolder(QStringLiteral("sites/blog"));
    writeFile(QStringLiteral("sites/.blog.install-q1W2e3/wp.php"), "half installed");
    writeFile(QStringLiteral("sites/.cart.restore-a1B2c3/index.php"), "not ours");
    const QString backups = ApplicationExtras::backupsDirectory();
    const QString set = backups + QStringLiteral("/shop");
    QDir().mkpath(set);
    const QString bundle = set + QStringLiteral("/1500000000.ltfp");
    QFile(bundle).open(QIODevice::WriteOnly);
    QFile(set + QStringLiteral("/1500000001.ltfp.part")).open(QIODevice::WriteOnly);
    const QString other = backups + QStringLiteral("/no-bundles"); // not a backup set
    QDir().mkpath(other);
    for (const QString& path : {backups, set, other})
        ::chmod(QFile::encodeName(path).constData(), 0755);
    ::chmod(QFile::encodeName(bundle).constData(), 0644);
    const QString working = ApplicationExtras::workingDirectory();
    QDir().mkpath(working + QStringLiteral("/ltfrestores-abcdef/bundle"));
    const QString project = ApplicationExtras::vagrantProjectDirectory();
    for (const char* name : {"LTFDBDUMPS/x.sql", "db/y.sql", "dropscript.sql"})
        writeFile(QDir(home()).relativeFilePath(project + QLatin1Char('/') + QLatin1String(name)), "SELECT 1;");

    // As at a start: finished once the work in the background is over.
    auto removeLeftovers = [&] {
        bool finished = false;
        BackupRestore::removeLeftovers({site, blog}, [&] { finished = true; });
        EXPECT_TRUE(spinUntil([&] { return finished; }));
    };
    removeLeftovers();
    EXPECT_EQ(entries(home() + QStringLiteral("/sites")),
              (QStringList{QStringLiteral(".cart.restore-a1B2c3"), QStringLiteral(".shop.notes"), QStringLiteral("blog"),
                           QStringLiteral("shop")}));
    EXPECT_EQ(readFile(site + QStringLiteral("/index.php")), "kept");
    EXPECT_EQ(entries(set), QStringList{QStringLiteral("1500000000.ltfp")});
    EXPECT_EQ(modeOf(backups), 0700u);
    EXPECT_EQ(modeOf(set), 0700u);
    EXPECT_EQ(modeOf(bundle), 0600u);
    EXPECT_EQ(modeOf(other), 0755u);
    EXPECT_TRUE(entries(working).isEmpty());
    for (const char* name : {"LTFDBDUMPS", "db", "dropscript.sql"})
        EXPECT_FALSE(QFileInfo::exists(project + QLatin1Char('/') + QLatin1String(name))) << name;

    // Once: modes the user chose later stay.
    ::chmod(QFile::encodeName(set).constData(), 0750);
    QFile(set + QStringLiteral("/1500000002.ltfp.part")).open(QIODevice::WriteOnly);
    removeLeftovers();
    EXPECT_EQ(entries(set), QStringList{QStringLiteral("1500000000.ltfp")});
    EXPECT_EQ(modeOf(set), 0750u);
}
