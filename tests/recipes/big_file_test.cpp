// A website with a file past 4 GiB, through a backup and a restore: heavy
// work (three passes over 5 GiB), declared to ctest as such.
#include "recipes/backup_restore.h"

#include "recipes_fixture.h"
#include "support/spin.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/statvfs.h>

using namespace ltf;

namespace {

constexpr qint64 kGiB = 1LL << 30;
// Each pass may take this long per GiB before it counts as hung, however
// slow or crowded the machine: a few MB/s, far below any disk's speed.
constexpr int kHangGuardPerGiB = 60000;

class BigFileTest : public ltf::test::RecipesTest {};

} // namespace

TEST_F(BigFileTest, AFiveGigabyteSparseFileComesBack)
{
    constexpr qint64 kSize = 5 * kGiB;
    constexpr int kHangGuard = int(kSize / kGiB) * kHangGuardPerGiB;
    const QString site = makeFolder(QStringLiteral("sites/shop"));
    struct statvfs space {};
    if (::statvfs(QFile::encodeName(home()).constData(), &space) != 0 || quint64(space.f_bavail) * space.f_frsize < quint64(12 * kGiB))
        GTEST_SKIP() << "too little free space for a 5 GiB file";
    const QString big = site + QStringLiteral("/big.bin");
    QFile file(big);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(kSize));
    file.seek(kSize - 4);
    file.write("tail");
    file.close();
    WebsitePtr website = createWebsite([&](Website& w) {
        w.setDomainName(QStringLiteral("shop"));
        w.setLocalPath(site);
    });
    const QString path = MachineTest::backUp(*website, {}, kHangGuard).bundlePath;
    ASSERT_FALSE(path.isEmpty());
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-tq"), path});
    ASSERT_TRUE(unzip.waitForFinished(ltf::test::hangGuard(kHangGuard)));
    EXPECT_EQ(unzip.exitCode(), 0);
    QFile::remove(big);

    QTemporaryDir unpack(ApplicationExtras::workingDirectory() + QStringLiteral("/test-XXXXXX"));
    const BackupRestore::Bundle opened = BackupRestore::openBundle(path, unpack.path());
    ASSERT_TRUE(opened.ok) << opened.error.toStdString();
    const BackupRestore::Outcome outcome = BackupRestore::restore(opened, site, {});
    ASSERT_TRUE(outcome.error.isEmpty()) << outcome.error.toStdString();
    QFile restored(big);
    ASSERT_TRUE(restored.open(QIODevice::ReadOnly));
    EXPECT_EQ(restored.size(), kSize);
    restored.seek(kSize - 4);
    EXPECT_EQ(restored.read(4), "tail");
}
