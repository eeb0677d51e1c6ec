// Where a restore puts the website's folder, and what interrupted work
// leaves behind until the next start.
#include "recipes/backup_restore.h"

#include "platform/defaults.h"
#include "platform/file_watcher.h"
#include "platform/plist.h"
#include "recipes/folder_swap.h"
#include "recipes/keys.h"
#include "store/application_extras.h"
#include "recipes_fixture.h"
#include "support/raw_zip.h"
#include "support/spin.h"
#include "support/temp_home.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace ltf;
using ltf::test::readFile;
using ltf::test::spinUntil;
using ltf::test::waitForTheFileSystemClock;

namespace {

// Fixture that builds bundles holding only files and opens them into an unpack folder, for
// restores into unusual website folders.
class RestoreFolderTest : public ltf::test::TempHomeTest {
protected:
    // A bundle holding the given files.
    QString written(const std::vector<ltf::test::RawEntry>& contents)
    {
        // contents.zip is written to disk first, then its bytes are read back as an entry of the
        // outer bundle.
        const QString made = makeFolder(QStringLiteral("made"));
        EXPECT_TRUE(ltf::test::writeRawArchive(made + QStringLiteral("/contents.zip"), contents));
        const QString bundle = made + QStringLiteral("/bundle.ltfp");
        // The empty databases list gives a bundle that restores files only.
        EXPECT_TRUE(ltf::test::writeRawArchive(bundle, {{"Info.plist", Plist::writeXml(QVariantMap{{QStringLiteral("databases"), QVariantList()}})},
                                                        {"contents.zip", readFile(made + QStringLiteral("/contents.zip"))}}));
        return bundle;
    }
    // ... opened into a fresh unpack folder.
    BackupRestore::Bundle opened(const std::vector<ltf::test::RawEntry>& contents)
    {
        // Assigning the member drops any earlier unpack folder. The new one lives under the
        // working directory until the next call or until the fixture ends.
        unpack = std::make_unique<QTemporaryDir>(ApplicationExtras::workingDirectory() + QStringLiteral("/test-XXXXXX"));
        const BackupRestore::Bundle bundle = BackupRestore::openBundle(written(contents), unpack->path());
        EXPECT_TRUE(bundle.ok) << bundle.error.toStdString();
        return bundle;
    }

    // lstat reports a link's own mode rather than its target's. The 07777 mask keeps permission,
    // setuid, setgid and sticky bits and drops the type bits, so 0100644 gives 0644. On failure
    // the zeroed struct gives 0.
    static unsigned modeOf(const QString& path)
    {
        struct stat info {};
        ::lstat(QFile::encodeName(path).constData(), &info);
        return info.st_mode & 07777;
    }

    // All names, hidden ones included, without "." and "..", in QDir's default order by name. The
    // expected lists below are written in that order.
    static QStringList entries(const QString& folder)
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    std::unique_ptr<QTemporaryDir> unpack;
};

} // namespace

// The website path is a symlink to a folder on another file system. The restore must replace the
// target's contents, keep the link, and leave nothing beside either folder.
TEST_F(RestoreFolderTest, AWebsiteFolderThatLinksToAnotherFileSystemIsRestoredThere)
{
    // Another file system: a temporary folder in /dev/shm.
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/lanternfold-test-XXXXXX"));
    struct stat here {};
    struct stat there {};
    // Different st_dev values for home and the /dev/shm folder show they are on different file
    // systems.
    if (!elsewhere.isValid() || ::stat(QFile::encodeName(home()).constData(), &here) != 0
        || ::stat(QFile::encodeName(elsewhere.path()).constData(), &there) != 0)
        GTEST_SKIP() << "no folder in /dev/shm";
    // On one device the cross-file-system path is never taken, so the test has nothing to prove.
    if (here.st_dev == there.st_dev)
        GTEST_SKIP() << "/dev/shm is on the temporary folder's file system";
    const QString real = elsewhere.path() + QStringLiteral("/shop");
    QDir().mkpath(real);
    // An empty file that the restore must remove, showing the folder is replaced rather than
    // merged.
    QFile(real + QStringLiteral("/old.txt")).open(QIODevice::WriteOnly);
    makeFolder(QStringLiteral("sites"));
    const QString site = home() + QStringLiteral("/sites/shop");
    ASSERT_TRUE(QFile::link(real, site));

    const BackupRestore::Outcome outcome = BackupRestore::restore(opened({{"index.php", "restored"}}), site, {});
    ASSERT_TRUE(outcome.error.isEmpty()) << outcome.error.toStdString();
    EXPECT_EQ(QFileInfo(site).symLinkTarget(), real); // the link stays
    EXPECT_EQ(readFile(real + QStringLiteral("/index.php")), "restored");
    EXPECT_FALSE(QFileInfo::exists(real + QStringLiteral("/old.txt")));
    // Only the link remains in sites: no staging entries were left beside it.
    EXPECT_EQ(entries(home() + QStringLiteral("/sites")), QStringList{QStringLiteral("shop")});
    // Polled, because the staging folder beside the real folder may be removed after restore
    // returns.
    EXPECT_TRUE(spinUntil([&] { return entries(elsewhere.path()) == QStringList{QStringLiteral("shop")}; }));
}

// The test binary runs itself again under unshare, in its own user and mount namespaces.
// LTF_RAMFS_CHILD marks the child and names its mount point. The child reports through its exit
// code alone: 77 when mount fails, 0 on success, 2 on failure. _Exit skips gtest's own reporting.
TEST_F(RestoreFolderTest, AFolderOnRamfsIsRestored)
{
    // ramfs reports no size and no free space at all.  It is mounted in a
    // child in namespaces of its own, so that the mount goes with it.
    if (const QByteArray child = qgetenv("LTF_RAMFS_CHILD"); !child.isEmpty()) {
        const QString mount = QFile::decodeName(child);
        // Mounting is only allowed because the child runs as root in its own user namespace.
        if (QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("ramfs"), QStringLiteral("ramfs"), mount}) != 0)
            std::_Exit(77);
        const QString site = mount + QStringLiteral("/shop");
        QDir().mkpath(site);
        const QString error = BackupRestore::restore(opened({{"index.php", "restored"}}), site, {}).error;
        // The error goes to stderr, so the parent can show it when the exit code is not 0.
        std::fprintf(stderr, "%s\n", qPrintable(error));
        std::_Exit(error.isEmpty() && readFile(site + QStringLiteral("/index.php")) == "restored" ? 0 : 2);
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LTF_RAMFS_CHILD"), makeFolder(QStringLiteral("ramfs")));
    child.setProcessEnvironment(environment);
    // --map-root-user makes the current user root in a new user namespace, which lets --mount's
    // namespace accept a ramfs mount. The filter runs only this test in the child.
    child.start(QStringLiteral("unshare"), {QStringLiteral("--map-root-user"), QStringLiteral("--mount"), QCoreApplication::applicationFilePath(),
                                            QStringLiteral("--gtest_filter=RestoreFolderTest.AFolderOnRamfsIsRestored")});
    ASSERT_TRUE(child.waitForFinished(ltf::test::hangGuard()));
    const QByteArray told = child.readAllStandardError();
    // 77 means the mount failed. Exit 1 with stderr starting "unshare:" means unshare itself could
    // not make the namespaces. Both are skips, not failures.
    if (child.exitCode() == 77 || (child.exitCode() == 1 && told.startsWith("unshare:")))
        GTEST_SKIP() << "no mount namespace for a ramfs here: " << told.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << told.toStdString();
}

// FileWatcher watches site with 20 as its second argument. The restore must show up as a change of
// site itself, and later writes inside the restored folder must still reach the watcher at the
// same path.
TEST_F(RestoreFolderTest, WatchersOfTheWebsiteFolderFollowTheRestoredFolder)
{
    const QString site = makeFolder(QStringLiteral("sites/shop"));
    writeFile(QStringLiteral("sites/shop/index.php"), "current");
    QStringList seen;
    FileWatcher watcher(site, 20, [&](const QStringList& paths) { seen += paths; });
    ASSERT_TRUE(watcher.start());

    // css/site.css makes a subfolder that exists only in the restored folder.
    ASSERT_TRUE(BackupRestore::restore(opened({{"index.php", "restored"}, {"css/site.css", "body{}"}}), site, {}).error.isEmpty());
    EXPECT_TRUE(spinUntil([&] { return seen.contains(site); })) << "the restore itself is a change";
    writeFile(QStringLiteral("sites/shop/css/site.css"), "body{color:red}");
    EXPECT_TRUE(spinUntil([&] { return seen.contains(site + QStringLiteral("/css/site.css")); }))
        << "a change in the restored folder reaches the watcher";
}

// removeLeftovers receives only shop and blog. Hidden siblings named "." + website + "." + kind +
// "-" + six characters are removed for those two websites only. .part files in backup sets, old
// restore folders under the working directory and dump files in the project folder are removed
// too. Backup folders are narrowed to owner-only modes on the first run only.
TEST_F(RestoreFolderTest, LeftoversGoAtTheNextStartAndOlderBackupsBecomePrivateOnce)
{
    // What a restore, an install and a backup killed half-way leave behind.
    const QString site = makeFolder(QStringLiteral("sites/shop"));
    writeFile(QStringLiteral("sites/shop/index.php"), "kept");
    writeFile(QStringLiteral("sites/.shop.restore-a1B2c3/index.php"), "half unpacked");
    writeFile(QStringLiteral("sites/.shop.old-Zz9Yy8/index.php"), "swapped out");
    writeFile(QStringLiteral("sites/.shop.install-000000/wp.php"), "half installed");
    // This name has no "-" suffix, so it does not match a leftover's name and stays.
    writeFile(QStringLiteral("sites/.shop.notes"), "the user's own");
    // A second website beside it, and what looks like a leftover of a
    // folder that is no website's.
    const QString blog = makeFolder(QStringLiteral("sites/blog"));
    writeFile(QStringLiteral("sites/.blog.install-q1W2e3/wp.php"), "half installed");
    // "cart" is not among the websites passed in, so its leftover stays.
    writeFile(QStringLiteral("sites/.cart.restore-a1B2c3/index.php"), "not ours");
    const QString backups = ApplicationExtras::backupsDirectory();
    const QString set = backups + QStringLiteral("/shop");
    QDir().mkpath(set);
    const QString bundle = set + QStringLiteral("/1500000000.ltfp");
    QFile(bundle).open(QIODevice::WriteOnly);
    // An unfinished backup, expected to be removed; the finished bundle stays.
    QFile(set + QStringLiteral("/1500000001.ltfp.part")).open(QIODevice::WriteOnly);
    // A folder without bundles keeps its 0755 mode.
    const QString other = backups + QStringLiteral("/no-bundles"); // not a backup set
    QDir().mkpath(other);
    // The modes start wide, so that narrowing to 0700 and 0600 can be seen.
    for (const QString& path : {backups, set, other})
        ::chmod(QFile::encodeName(path).constData(), 0755);
    ::chmod(QFile::encodeName(bundle).constData(), 0644);
    const QString working = ApplicationExtras::workingDirectory();
    QDir().mkpath(working + QStringLiteral("/ltfrestores-abcdef/bundle"));
    const QString project = ApplicationExtras::vagrantProjectDirectory();
    // writeFile takes paths relative to home, hence relativeFilePath.
    for (const char* name : {"LTFDBDUMPS/x.sql", "db/y.sql", "dropscript.sql", "ltfrestore-a1B2c3/dropscript-0.sql"})
        writeFile(QDir(home()).relativeFilePath(project + QLatin1Char('/') + QLatin1String(name)), "SELECT 1;");

    // As at a start: finished once the work in the background is over.
    const QString narrowed = QString::fromLatin1(kBackupsMadePrivateKey);
    // The key must stay unchanged while the call returns and the work goes on. It must be true
    // once the completion callback has run.
    auto removeLeftovers = [&] {
        waitForTheFileSystemClock(working); // what is there now counts as left over
        bool finished = false;
        const bool before = Defaults::standard().boolForKey(narrowed);
        BackupRestore::removeLeftovers({site, blog}, [&] { finished = true; });
        // Remembered only once older backups are private: a start cut short
        // narrows them at the next one.
        EXPECT_EQ(Defaults::standard().boolForKey(narrowed), before);
        EXPECT_TRUE(spinUntil([&] { return finished; }));
        EXPECT_TRUE(Defaults::standard().boolForKey(narrowed));
    };
    EXPECT_FALSE(Defaults::standard().boolForKey(narrowed));
    removeLeftovers();
    EXPECT_EQ(entries(home() + QStringLiteral("/sites")),
              (QStringList{QStringLiteral(".cart.restore-a1B2c3"), QStringLiteral(".shop.notes"), QStringLiteral("blog"),
                           QStringLiteral("shop")}));
    EXPECT_EQ(readFile(site + QStringLiteral("/index.php")), "kept");
    EXPECT_EQ(entries(set), QStringList{QStringLiteral("1500000000.ltfp")});
    // Both backup folders become 0700 and the bundle becomes 0600; the folder without bundles
    // keeps 0755.
    EXPECT_EQ(modeOf(backups), 0700u);
    EXPECT_EQ(modeOf(set), 0700u);
    EXPECT_EQ(modeOf(bundle), 0600u);
    EXPECT_EQ(modeOf(other), 0755u);
    EXPECT_TRUE(entries(working).isEmpty());
    for (const char* name : {"LTFDBDUMPS", "db", "dropscript.sql", "ltfrestore-a1B2c3"})
        EXPECT_FALSE(QFileInfo::exists(project + QLatin1Char('/') + QLatin1String(name))) << name;

    // Once: modes the user chose later stay.
    ::chmod(QFile::encodeName(set).constData(), 0750);
    QFile(set + QStringLiteral("/1500000002.ltfp.part")).open(QIODevice::WriteOnly);
    removeLeftovers();
    EXPECT_EQ(entries(set), QStringList{QStringLiteral("1500000000.ltfp")});
    EXPECT_EQ(modeOf(set), 0750u);
}

// The parent runs this test again under unshare. The shell mounts a tmpfs on the website folder,
// writes "current" to it, then execs the test binary. The restore must fail and leave the mounted
// folder as it was. The child prints its result between markers on stdout.
TEST_F(RestoreFolderTest, AMountPointIsLeftAsItWasAndTheUserIsToldWhatToDo)
{
    // The child: in a mount namespace of its own, where the website folder
    // is a mount point, a restore into it.
    if (const QByteArray child = qgetenv("LTF_MOUNT_CHILD"); !child.isEmpty()) {
        // The first line is the bundle's path, the second the website folder.
        const QList<QByteArray> parts = child.split('\n');
        QTemporaryDir folder(ApplicationExtras::workingDirectory() + QStringLiteral("/test-XXXXXX"));
        const BackupRestore::Bundle bundle = BackupRestore::openBundle(QFile::decodeName(parts[0]), folder.path());
        const QString site = QFile::decodeName(parts[1]);
        const QString error = bundle.ok ? BackupRestore::restore(bundle, site, {}).error : bundle.error;
        // The leading newline puts each marker at the start of a line even after gtest's own
        // output. LTF-AFTER carries index.php as the restore left it.
        std::printf("\nLTF-ERROR %s\nLTF-AFTER %s\n", error.toUtf8().constData(), readFile(site + QStringLiteral("/index.php")).constData());
        // _Exit does not flush stdio, so without this the markers could be lost.
        std::fflush(stdout);
        std::_Exit(0);
    }
    const QString site = makeFolder(QStringLiteral("sites/shop"));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LTF_MOUNT_CHILD"), written({{"index.php", "restored"}}) + QLatin1Char('\n') + site);
    child.setProcessEnvironment(environment);
    // Root needs only -m; any other user also needs -r to be mapped to root so the mount is
    // allowed.
    QStringList arguments = ::geteuid() == 0 ? QStringList{QStringLiteral("-m")} : QStringList{QStringLiteral("-r"), QStringLiteral("-m")};
    // $1 is the website folder, $2 the test binary. exec puts the binary in place of the shell,
    // inside the namespace the mount lives in.
    arguments << QStringLiteral("sh") << QStringLiteral("-c")
              << QStringLiteral("mount -t tmpfs lanternfold-test \"$1\" && printf current > \"$1/index.php\" && exec \"$2\" "
                                "--gtest_filter=RestoreFolderTest.AMountPointIsLeftAsItWasAndTheUserIsToldWhatToDo")
              << QStringLiteral("sh") << site << QCoreApplication::applicationFilePath();
    child.start(QStringLiteral("unshare"), arguments);
    // Waits at most 120000 ms, that is two minutes.
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    // With no marker the child never ran the restore, so namespaces or mounting are not available
    // here.
    if (!output.contains(QStringLiteral("LTF-ERROR")))
        GTEST_SKIP() << "no mount namespace for a test: " << child.readAllStandardError().toStdString();
    // The text after "LTF-ERROR " up to the end of its line.
    const QString error = output.section(QStringLiteral("LTF-ERROR "), 1).section(QLatin1Char('\n'), 0, 0);
    EXPECT_TRUE(error.contains(QStringLiteral("Device or resource busy"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("is a mount point"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("Choose a folder inside it"))) << error.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("LTF-AFTER current\n"))) << output.toStdString();
    // Checked in the parent's namespace, where the mount does not exist: nothing was left beside
    // the folder.
    EXPECT_EQ(entries(home() + QStringLiteral("/sites")), QStringList{QStringLiteral("shop")}); // nothing left beside it
}
