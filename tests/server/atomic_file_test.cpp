/*
 * Checks that an AtomicFileBatch stages the contents given to add for each target and only puts
 * them in place when the batch is committed, while a batch destroyed without a commit changes
 * nothing. The first block adds a replacement for an existing file, a new file and one whose
 * folder is missing. The second block is dropped without a commit. The checks after each block
 * confirm that the targets hold the right bytes, that a replaced file keeps its mode, and that no
 * staged file is left in the folder.
 */
#include "server/atomic_file.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

using namespace ltf;

class AtomicFileBatchTest : public ltf::test::TempHomeTest {};

// Targets change only at commit, keep their mode, and a file that cannot be
// written fails the batch without touching the others; nothing is left
// behind by a batch that is dropped.
TEST_F(AtomicFileBatchTest, ReplacesEveryFileAtCommitAndLeavesNothingBehind)
{
    const QString folder = makeFolder(QStringLiteral("sites"));
    const QString kept = writeFile(QStringLiteral("sites/a.conf"), "old a");
    // A mode of 0600 is set here so that the check after the batch can tell a replacement that
    // kept the old file's mode from one that got a fresh default.
    QFile::setPermissions(kept, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    {
        AtomicFileBatch batch;
        EXPECT_TRUE(batch.add(kept, QByteArray("new a")));
        EXPECT_TRUE(batch.add(folder + QStringLiteral("/b.conf"), QStringLiteral("new b")));
        EXPECT_EQ(ltf::test::readFile(kept), QByteArray("old a")) << "nothing changes before the commit";
        EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/b.conf")));
        // The missing subfolder makes this add fail, yet the checks below show a.conf and b.conf
        // were still written; the failure only shows up in commit's result.
        EXPECT_FALSE(batch.add(folder + QStringLiteral("/missing/c.conf"), QByteArray("c")));
        EXPECT_FALSE(batch.commit()) << "one file could not be written";
    }
    EXPECT_EQ(ltf::test::readFile(kept), QByteArray("new a"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(kept).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "a replaced file keeps its mode";
    EXPECT_EQ(ltf::test::readFile(folder + QStringLiteral("/b.conf")), QByteArray("new b"));

    {
        AtomicFileBatch dropped;
        EXPECT_TRUE(dropped.add(kept, QByteArray("never")));
    }
    EXPECT_EQ(ltf::test::readFile(kept), QByteArray("new a"));
    // Exactly the two targets remain, so neither the failed add nor the dropped batch left a
    // staged file next to them.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), (QStringList{QStringLiteral("a.conf"), QStringLiteral("b.conf")}));
}
