/*
 * Builds backup bundles byte by byte with writeBundle, rawLink and rawFolder, shaped to write
 * outside the website folder, run client commands, exhaust memory, disk space or time, or carry a
 * malformed Info.plist, and runs each through BackupRestore::openBundle and restore. Each case is
 * expected to fail at opening, fail at restore, or restore with the offending parts left out and
 * named. After every case the sentinel folder must stay empty and every link in the website folder
 * that resolves must point inside it; a case that is not restored must also leave the folder as
 * its snapshot. RestoreCrashTest reruns the test binary as a child and kills it at random moments
 * to check the folder is left whole, old or new.
 */
#include "recipes/backup_restore.h"
#include "recipes/folder_swap.h"

#include "platform/plist.h"
#include "platform/zip_archive.h"
#include "recipes_fixture.h"
#include "support/raw_zip.h"
#include "support/temp_home.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QThread>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <map>

using namespace ltf;
using ltf::test::RawEntry;
using ltf::test::rawFolder;
using ltf::test::rawLink;
using ltf::test::writeRawArchive;

namespace {

// Hex of a binary plist, turned back into bytes with QByteArray::fromHex and used as the
// Info.plist of the element-bomb case.
const char kElementBomb[] =
    "62706c6973743030d1010259646174616261736573aa03030303030303030303aa04040404040404040404aa05050505050505050505aa06"
    "060606060606060606aa07070707070707070707aa08080808080808080808aa09090909090909090909aa0a0a0a0a0a0a0a0a0a0aa10b51"
    "78080b15202b36414c57626d6f0000000000000101000000000000000c00000000000000000000000000000071";

// Everything below folder: path -> kind and content (a link's target).
std::map<QString, QByteArray> snapshot(const QString& folder)
{
    // Keys are paths with the folder prefix cut off, and values tag the kind, so a file swapped
    // for a link or folder compares unequal; a map makes comparison independent of listing order.
    std::map<QString, QByteArray> tree;
    // Hidden and System also list dot files and dangling links; without FollowSymlinks the
    // iterator does not descend through linked folders.
    QDirIterator it(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString name = info.filePath().mid(folder.size());
        // Checked before isDir, since isDir is true for a link to a folder.
        if (info.isSymLink())
            tree[name] = "link:" + QFile::encodeName(info.symLinkTarget());
        else if (info.isDir())
            tree[name] = "folder";
        else
            tree[name] = "file:" + ltf::test::readFile(info.filePath());
    }
    return tree;
}

class HostileBundleTest : public ltf::test::RecipesTest {
protected:
    // The website starts with index.php reading "current"; the sentinel is an empty folder the
    // escaping names aim at, so any entry in it means something was written outside.
    void SetUp() override
    {
        RecipesTest::SetUp();
        if (IsSkipped())
            return;
        site = makeFolder(QStringLiteral("sites/shop"));
        writeFile(QStringLiteral("sites/shop/index.php"), "current");
        sentinel = makeFolder(QStringLiteral("sentinel"));
    }

    // info is the Info.plist bytes, contents go into contents.zip, dumps are keyed by identifier,
    // and extra entries sit in the outer bundle beside its usual ones.
    QString bundle(const QByteArray& info, const std::vector<RawEntry>& contents, const std::map<QString, QByteArray>& dumps = {},
                   std::vector<RawEntry> extra = {})
    {
        return writeBundle(info, contents, dumps, std::move(extra));
    }
    static QByteArray info(const QVariantList& databases = {}) { return infoPlist(databases); }

    QString site;
    QString sentinel;
};

} // namespace

TEST_F(HostileBundleTest, EachIsRefusedOrRestoredSafely)
{
    // An upper-case UUID, the form the dump file names take here.
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray sentinelPath = QFile::encodeName(sentinel);
    // Fifteen parent steps reach the root from any depth up to fifteen, and the sentinel's
    // absolute path follows, so a link with this target resolves to the sentinel.
    const QByteArray escape = "../../../../../../../../../../../../../../.." + sentinelPath;
    const QByteArray table = "CREATE TABLE t (v text);\nINSERT INTO t VALUES ('x');\n";
    constexpr quint64 kPetabyte = 1ULL << 50;
    QByteArray deep;
    // 300 nested folders: a 600-byte prefix before f.txt.
    for (int i = 0; i < 300; ++i)
        deep += "d/";
    // Unreadable: openBundle fails; Refused: it opens but restore returns an error; Restored:
    // restore returns no error.
    enum class Expect { Unreadable, Refused, Restored };
    // Every case expects no database row offered, even those whose Info.plist names one (shell,
    // mysql); says is matched against the joined open and restore errors.
    const struct {
        const char* what;
        QString bundle;
        Expect expect;
        QStringList rows;   // databases the sheet would offer
        QString leftOut;    // named among what was left out
        QString says = {};  // in the error that refused it
    } cases[] = {
        {"chained links in the bundle, db among them",
         bundle(info(), {{"index.php", "new"}}, {}, {rawLink("a", "."), rawLink("db", "a/a/a/../../../" + escape), rawLink("dumps", escape)}),
         Expect::Restored, {}, {}},
        {"chained links in contents.zip",
         bundle(info(), {{"index.php", "new"}, rawFolder("x/"), rawLink("x/l", ".."), rawLink("root", "x/l/.."),
                         rawLink("y", "."), rawLink("up", "y/y/y/y/../../../../..")}),
         Expect::Restored, {}, QStringLiteral("root")},
        {"absolute and relative links out", bundle(info(), {{"index.php", "new"}, rawLink("etc", "/etc"), rawLink("out", escape)}),
         Expect::Restored, {}, QStringLiteral("out")},
        {"absolute name", bundle(info(), {{"index.php", "new"}, {sentinelPath + "/evil", "x"}}), Expect::Refused, {}, {}},
        {"parent name", bundle(info(), {{"index.php", "new"}, {"../../sentinel/evil", "x"}}), Expect::Refused, {}, {}},
        {"client commands in a dump",
         bundle(info({database(QStringLiteral("shell"), uuid)}), {{"index.php", "new"}},
                {{uuid, table + "\\! touch " + sentinelPath + "/pwned\nsystem touch " + sentinelPath + "/pwned2\n"}}),
         Expect::Restored, {}, QStringLiteral("shell")},
        {"system database", bundle(info({database(QStringLiteral("mysql"), uuid)}), {{"index.php", "new"}}, {{uuid, "DROP TABLE user;\n"}}),
         Expect::Restored, {}, QStringLiteral("mysql")},
        // 157 bytes that unfold to 100 million elements; the limit is named.
        {"element bomb", bundle(QByteArray::fromHex(kElementBomb), {{"index.php", "new"}}), Expect::Unreadable, {}, {},
         QStringLiteral("more than 100000 elements")},
        {"databases that are not a list", bundle(info().replace("<array/>", "<string>abc</string>"), {{"index.php", "new"}}),
         Expect::Restored, {}, QStringLiteral("not a list")},
        {"NUL in the Info.plist", bundle(QByteArray("<plist><dict><key>name</key><string>site\0x</string></dict></plist>", 66),
                                         {{"index.php", "new"}}), Expect::Unreadable, {}, {}},
        {"deep tree", bundle(info(), {{deep + "f.txt", "x"}}), Expect::Refused, {}, {}},
        {"name that is not UTF-8", bundle(info(), {{"caf\xe9.txt", "latin-1"}}), Expect::Restored, {}, {}},
        // A few bytes that claim a petabyte: beside the bundle's three
        // entries never read, in contents.zip refused.
        {"bundle past the free space", bundle(info(), {{"index.php", "new"}}, {}, {{"huge.bin", "x", S_IFREG | 0644, kPetabyte}}),
         Expect::Restored, {}, {}},
        {"contents past the free space", bundle(info(), {{"index.php", "new"}, {"huge.bin", "x", S_IFREG | 0644, kPetabyte}}),
         Expect::Refused, {}, {}, QStringLiteral("free")},
        {"two entries of one name in contents.zip", bundle(info(), {{"index.php", "new"}, {"index.php", "other"}}),
         Expect::Unreadable, {}, {}, QStringLiteral("more than one entry named index.php")},
        {"two entries of one name in the bundle", bundle(info(), {{"index.php", "new"}}, {}, {{"Info.plist", info()}}),
         Expect::Unreadable, {}, {}, QStringLiteral("more than one entry named Info.plist")},
        {"UTF-16 Info.plist",
         bundle(QByteArray("\xff\xfe") + QByteArray(reinterpret_cast<const char*>(QString::fromUtf8(info()).utf16()), info().size() * 2),
                {{"index.php", "new"}}),
         Expect::Unreadable, {}, {}, QStringLiteral("encoding is not UTF-8")},
    };
    for (const auto& c : cases) {
        // Taken before each case so a refused restore can be checked to have changed nothing.
        const auto before = snapshot(site);
        QTemporaryDir unpack(ApplicationExtras::workingDirectory() + QStringLiteral("/test-XXXXXX"));
        const BackupRestore::Bundle opened = BackupRestore::openBundle(c.bundle, unpack.path());
        EXPECT_EQ(opened.ok, c.expect != Expect::Unreadable) << c.what << ": " << opened.error.toStdString();
        // Open and restore errors are joined so says is found whichever step refused.
        QString error = opened.error;
        QStringList offered;
        for (const QVariantMap& row : opened.rows)
            offered << row.value(QStringLiteral("name")).toString();
        EXPECT_EQ(offered, c.rows) << c.what;
        if (opened.ok) {
            // Restores every row that was offered, which here is none.
            const BackupRestore::Outcome outcome = BackupRestore::restore(opened, site, opened.rows);
            EXPECT_EQ(outcome.error.isEmpty(), c.expect == Expect::Restored) << c.what << ": " << outcome.error.toStdString();
            error += outcome.error;
            if (!c.leftOut.isEmpty()) {
                // What was left out may be named at opening or at restore, so both lists are
                // joined before searching.
                const QStringList leftOut = opened.leftOut + outcome.leftOut;
                EXPECT_TRUE(leftOut.join(QLatin1Char('\n')).contains(c.leftOut)) << c.what;
                EXPECT_LE(leftOut.size(), 2) << c.what; // one line for each part left out
            }
        }
        if (c.expect != Expect::Restored) {
            EXPECT_EQ(snapshot(site), before) << c.what;
            EXPECT_TRUE(error.contains(c.says)) << c.what << ": " << error.toStdString();
        }
        EXPECT_TRUE(QDir(sentinel).isEmpty()) << c.what;
        // Every link left in the website that resolves must resolve inside it; dangling links are
        // skipped, as exists follows the link.
        QDirIterator links(site, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (links.hasNext()) {
            const QFileInfo link(links.next());
            if (link.isSymLink() && link.exists()) {
                EXPECT_TRUE(link.canonicalFilePath().startsWith(QFileInfo(site).canonicalFilePath())) << c.what;
            }
        }
        // Puts index.php back so the next case starts from the same folder.
        writeFile(QStringLiteral("sites/shop/index.php"), "current");
    }
    FolderSwap::removeTree(site); // (Qt cannot remove a name that is not UTF-8)
    EXPECT_TRUE(db->databases().isEmpty()); // nothing ran, and mysql's own database was never touched
    EXPECT_TRUE(db->query(QStringLiteral("SELECT COUNT(*) FROM mysql.user;")).has_value());
}

// Nothing ahead of the \! on its line marks it, so the dump opens with one row; restore must
// succeed and still leave no pwned file.
TEST_F(HostileBundleTest, TheClientRefusesCommandsHiddenInsideALine)
{
    // A command after a statement on one line escapes the line check; the
    // client itself must refuse it.
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray pwned = QFile::encodeName(sentinel) + "/pwned";
    const QString path = bundle(info({database(QStringLiteral("hidden"), uuid)}), {{"index.php", "new"}},
                                {{uuid, "CREATE TABLE t (v text); \\! touch " + pwned + "\nINSERT INTO t VALUES ('x');\n"}});
    QTemporaryDir unpack(ApplicationExtras::workingDirectory() + QStringLiteral("/test-XXXXXX"));
    const BackupRestore::Bundle opened = BackupRestore::openBundle(path, unpack.path());
    ASSERT_EQ(opened.rows.size(), 1);
    const BackupRestore::Outcome outcome = BackupRestore::restore(opened, site, opened.rows);
    EXPECT_TRUE(outcome.error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(pwned)));
}

// Built on TempHomeTest alone, so it needs no database server.
class RestoreCrashTest : public ltf::test::TempHomeTest {
protected:
    // Opens bundle into a fresh unpack folder and restores it into folder.
    static QString restoreFrom(const QString& bundle, const QString& folder)
    {
        // The unpack folder is removed on return, after restore has finished with it.
        QTemporaryDir unpack(ApplicationExtras::workingDirectory() + QStringLiteral("/test-XXXXXX"));
        const BackupRestore::Bundle opened = BackupRestore::openBundle(bundle, unpack.path());
        return opened.ok ? BackupRestore::restore(opened, folder, {}).error : opened.error;
    }
};

// The same binary plays the child when LTF_RESTORE_CHILD is set; std::_Exit ends it at once
// without running further tests, destructors or exit handlers.
TEST_F(RestoreCrashTest, AKilledRestoreLeavesTheOldFolderOrTheNewOneWhole)
{
    // The child: a restore of the prepared bundle into the website folder.
    if (const QByteArray child = qgetenv("LTF_RESTORE_CHILD"); !child.isEmpty()) {
        // The variable holds the bundle path and the target folder, split at the line feed.
        const QList<QByteArray> parts = child.split('\n');
        restoreFrom(QFile::decodeName(parts[0]), QFile::decodeName(parts[1]));
        std::_Exit(0);
    }
    // 2000 files over 40 folders, each content tagged and numbered, so old and new differ in every
    // file.
    auto fill = [&](const QString& folder, const QByteArray& tag) {
        for (int i = 0; i < 2000; ++i)
            writeFile(folder + QStringLiteral("/d%1/f%2.txt").arg(i % 40).arg(i), tag + QByteArray::number(i));
    };
    fill(QStringLiteral("old"), "old");
    fill(QStringLiteral("new"), "new");
    const auto oldTree = snapshot(home() + QStringLiteral("/old"));
    const auto newTree = snapshot(home() + QStringLiteral("/new"));
    const QString folder = home() + QStringLiteral("/old");
    auto bundleOf = [&](const QString& tree) {
        const QString made = makeFolder(QStringLiteral("made-") + tree);
        EXPECT_TRUE(ZipArchive::createZipFileAtPath(made + QStringLiteral("/contents.zip"), home() + QLatin1Char('/') + tree));
        EXPECT_TRUE(writeRawArchive(made + QStringLiteral("/bundle.ltfp"),
                                    {{"Info.plist", Plist::writeXml(QVariantMap{})},
                                     {"contents.zip", ltf::test::readFile(made + QStringLiteral("/contents.zip")), S_IFREG | 0644, 0, true}}));
        return made + QStringLiteral("/bundle.ltfp");
    };
    const QString toNew = bundleOf(QStringLiteral("new"));
    const QString toOld = bundleOf(QStringLiteral("old"));

    // One whole run of the child, start-up included, sets the range of the kills.
    auto startChild = [&](QProcess& child) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LTF_RESTORE_CHILD"), toNew + QLatin1Char('\n') + folder);
        // What a killed child leaves of its own temporary folders stays in ours.
        environment.insert(QStringLiteral("TMPDIR"), makeFolder(QStringLiteral("child-tmp")));
        child.setProcessEnvironment(environment);
        // Runs this binary again, filtered to this test, so the child takes the branch at its top.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=RestoreCrashTest.AKilledRestoreLeavesTheOldFolderOrTheNewOneWhole")});
        return child.waitForStarted();
    };
    QElapsedTimer whole;
    whole.start();
    QProcess first;
    ASSERT_TRUE(startChild(first));
    ASSERT_TRUE(first.waitForFinished(ltf::test::hangGuard()));
    // At least 50 ms, so the sleep bound below is at least 60 ms.
    const qint64 duration = std::max<qint64>(whole.elapsed(), 50);
    // The uninterrupted child must have swapped in the whole new tree.
    ASSERT_TRUE(snapshot(folder) == newTree);
    // Puts the old content back; what it replaced goes in the background,
    // and is gone before the next child starts (a killed child's leftovers
    // stay for the clean-up below).
    const auto leftovers = [&] { return QDir(home()).entryList({QStringLiteral(".old.*")}, QDir::AllEntries | QDir::Hidden); };
    const auto putBackTheOld = [&] {
        const QStringList before = leftovers();
        ASSERT_TRUE(restoreFrom(toOld, folder).isEmpty());
        // Waits until the leftovers are back to what they were before this restore.
        ASSERT_TRUE(ltf::test::spinUntil([&] { return leftovers() == before; }));
    };
    putBackTheOld();

    int sawOld = 0;
    int sawNew = 0;
    for (int kill = 0; kill < 24; ++kill) {
        QProcess child;
        ASSERT_TRUE(startChild(child));
        // Sleeps a random time below 1.2 times a whole run, so some kills land before the swap,
        // some during it, and some after the child has finished.
        QThread::msleep(QRandomGenerator::global()->bounded(quint32(duration * 6 / 5)));
        ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished();

        const auto tree = snapshot(folder);
        // Any kill must leave exactly the old tree or exactly the new one.
        ASSERT_TRUE(tree == oldTree || tree == newTree) << "kill " << kill << ": a mixed folder of " << tree.size() << " entries";
        (tree == oldTree ? sawOld : sawNew)++;
        ltf::test::waitForTheFileSystemClock(home()); // the child's last change counts as left over
        // Leftovers from before the given file-system time are removed, so after the clock wait
        // above the killed child's are included.
        FolderSwap::removeLeftovers({folder}, FolderSwap::fileSystemTime(home()));
        EXPECT_EQ(leftovers(), QStringList()) << kill;
        // Only a new tree needs the old put back; an old one already matches where the next kill
        // starts.
        if (tree == newTree)
            putBackTheOld();
    }
    EXPECT_GT(sawOld + sawNew, 20);
}

// Runs once with contents.zip stored and once compressed; neither may write anything named
// padding, and only the compressed one copies contents.zip into the unpack folder.
TEST_F(HostileBundleTest, OpeningReadsNothingButTheThreeEntriesOfABundle)
{
    // 3 GiB of padding in a few bytes, beside inner archives stored (read in
    // place) or compressed (copied out).
    const std::vector<RawEntry> padding{{"__MACOSX/padding.bin", "x", S_IFREG | 0644, 3ULL << 30}};
    for (const bool stored : {true, false}) {
        const QString path = writeBundle(info(), {{"index.php", "new"}}, {}, padding, stored);
        QTemporaryDir unpack(ApplicationExtras::workingDirectory() + QStringLiteral("/test-XXXXXX"));
        const BackupRestore::Bundle opened = BackupRestore::openBundle(path, unpack.path());
        ASSERT_TRUE(opened.ok) << opened.error.toStdString();
        QDirIterator written(ApplicationExtras::workingDirectory(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
        while (written.hasNext())
            EXPECT_FALSE(written.next().contains(QStringLiteral("padding"))) << stored;
        EXPECT_EQ(QFileInfo::exists(unpack.path() + QStringLiteral("/contents.zip")), !stored);
        EXPECT_TRUE(BackupRestore::restore(opened, site, {}).error.isEmpty()) << stored;
        EXPECT_EQ(ltf::test::readFile(site + QStringLiteral("/index.php")), "new") << stored;
        writeFile(QStringLiteral("sites/shop/index.php"), "current");
    }
}

TEST_F(HostileBundleTest, LinksThatWouldCostMinutesToFollowAreCheckedAtOnce)
{
    // 800 links to the top through a folder, then 3,200 links through 40 of
    // them each: every one resolved once, the long ones left out.
    std::vector<RawEntry> contents{{"index.php", "new"}, rawFolder("x/")};
    // Each h link goes to x/.., the website's top.
    for (int i = 0; i < 800; ++i)
        contents.push_back(rawLink("h" + QByteArray::number(i), "x/.."));
    // An l link passes through itself and then 40 h0 links, 41 in all, one past the limit.
    const QByteArray through = QByteArray("h0/").repeated(40) + "index.php";
    for (int i = 0; i < 3200; ++i)
        contents.push_back(rawLink("l" + QByteArray::number(i), through));
    // And a loop and a chain of 41 links, each told as what it is.
    contents.push_back(rawLink("loop-a", "loop-b"));
    contents.push_back(rawLink("loop-b", "loop-a"));
    // c0 through c40 form a chain ending at "."; from c0 that is 41 links, from c1 only 40.
    for (int i = 0; i < 41; ++i)
        contents.push_back(rawLink("c" + QByteArray::number(i), i == 40 ? QByteArray(".") : "c" + QByteArray::number(i + 1)));
    QTemporaryDir unpack(ApplicationExtras::workingDirectory() + QStringLiteral("/test-XXXXXX"));
    const BackupRestore::Bundle opened = BackupRestore::openBundle(writeBundle(info(), contents), unpack.path());
    ASSERT_TRUE(opened.ok) << opened.error.toStdString();
    const BackupRestore::Outcome outcome = BackupRestore::restore(opened, site, {});
    ASSERT_TRUE(outcome.error.isEmpty()) << outcome.error.toStdString();

    EXPECT_TRUE(QFileInfo(site + QStringLiteral("/h799")).isSymLink());
    EXPECT_EQ(QFileInfo(site + QStringLiteral("/h799")).canonicalFilePath(), QFileInfo(site).canonicalFilePath());
    EXPECT_FALSE(QFileInfo(site + QStringLiteral("/l0")).isSymLink());
    // c1 is kept; c0 and the 3,200 l links make the 3,201 over-limit lines below.
    EXPECT_TRUE(QFileInfo(site + QStringLiteral("/c1")).isSymLink()); // 40 links: the kernel still follows them
    EXPECT_FALSE(QFileInfo(site + QStringLiteral("/c0")).isSymLink());
    const QString told = outcome.leftOut.join(QLatin1Char('\n'));
    EXPECT_EQ(outcome.leftOut.filter(QStringLiteral("goes through more than 40 links")).size(), 3201);
    EXPECT_TRUE(told.contains(QStringLiteral("loop-a: the link is part of a loop of links (to loop-b)"))) << told.left(300).toStdString();
    // The h links resolve inside the website, so none is called outside.
    EXPECT_FALSE(told.contains(QStringLiteral("outside")));
}

TEST_F(HostileBundleTest, LinksPastTheirBudgetsAreRefusedBeforeTheyCostMemoryOrMinutes)
{
    // Long targets inside the website, more bytes of them than are held;
    // and a chain of links, each target padded with "./" (parts that cost
    // steps like any other).
    std::vector<RawEntry> longTargets{{"index.php", "new"}};
    const QByteArray longTarget = QByteArray("./").repeated(2043) + "index.php"; // 4,095 bytes
    // 10,000 targets of 4,095 bytes make 40,950,000 bytes, past the budget named below.
    for (int i = 0; i < 10000; ++i)
        longTargets.push_back(rawLink("l" + QByteArray::number(i), longTarget));
    std::vector<RawEntry> paddedChain{{"index.php", "new"}};
    // Each target is 4,000 bytes of "./" plus a short name, about 32 MB in all, under the byte
    // budget; counting a step per part, c0 alone walks 8,000 targets of 2,001 parts each, about 16
    // million steps.
    for (int i = 0; i < 8000; ++i)
        paddedChain.push_back(rawLink("c" + QByteArray::number(i),
                                      QByteArray("./").repeated(2000) + (i == 7999 ? QByteArray("index.php") : "c" + QByteArray::number(i + 1))));
    const struct {
        const char* what;
        std::vector<RawEntry> contents;
        QString says;
    } cases[] = {
        {"long targets", longTargets, QStringLiteral("The archive's links have targets of more than 33.6 MB together")},
        {"padded chain", paddedChain, QStringLiteral("The archive's links take more than 4000000 steps to check")},
    };
    for (const auto& c : cases) {
        const auto before = snapshot(site);
        QTemporaryDir unpack(ApplicationExtras::workingDirectory() + QStringLiteral("/test-XXXXXX"));
        const BackupRestore::Bundle opened = BackupRestore::openBundle(writeBundle(info(), c.contents), unpack.path());
        ASSERT_TRUE(opened.ok) << c.what << ": " << opened.error.toStdString();
        const BackupRestore::Outcome outcome = BackupRestore::restore(opened, site, {});
        EXPECT_TRUE(outcome.error.contains(c.says)) << c.what << ": " << outcome.error.toStdString();
        // A refused restore must leave the website folder as it was.
        EXPECT_EQ(snapshot(site), before) << c.what;
    }
}
