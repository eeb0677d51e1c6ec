/*
 * Checks the zip reader and writer against real files and against the system's unzip, zip and
 * python3 tools. It covers archives made from a folder or a list of files, unpacking with leading
 * folders stripped, nested archives, mode bits that are kept or dropped, and names that are not
 * UTF-8. Hand-built archives from writeRawArchive drive the hostile cases, where names, links and
 * duplicate entries must never place anything outside the destination. They also drive the limit
 * and link-budget cases, which must be refused before anything is written. Each test works inside
 * the temporary home of TempHomeTest and reads its results back from disk.
 */
#include "platform/zip_archive.h"
#include "support/raw_zip.h"
#include "support/spin.h"
#include "support/temp_home.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

using namespace ltf;
using ltf::test::RawEntry;
using ltf::test::rawFolder;
using ltf::test::rawLink;
using ltf::test::readFile;

namespace {

// Runs a program to the end, waiting at most hangGuard(), and returns its exit code. A process
// that does not exit normally, as after a crash, gives -1. An empty folder keeps the test's own
// working directory.
int run(const QString& program, const QStringList& arguments, const QString& folder = QString())
{
    QProcess process;
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(program, arguments);
    process.waitForFinished(ltf::test::hangGuard());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Fixture whose helpers build a sample site and compare an unpacked copy against it.
class ZipArchiveTest : public ltf::test::TempHomeTest {
protected:
    // A folder with text, binary, an empty folder, a link inside and an executable.
    QString makeSite()
    {
        const QString site = makeFolder(QStringLiteral("site"));
        writeFile(QStringLiteral("site/index.php"), "<?php echo 'hi';");
        writeFile(QStringLiteral("site/css/a b.css"), "body{}");
        // Three bytes, a NUL and 0xff among them, repeated 5000 times make 15000 bytes that any
        // text-only handling would alter.
        writeFile(QStringLiteral("site/bin.dat"), QByteArray("\x00\xff\x10", 3).repeated(5000));
        writeFile(QStringLiteral("site/grüße.txt"), "umlaut");
        makeFolder(QStringLiteral("site/empty"));
        writeFile(QStringLiteral("site/run.sh"), "#!/bin/sh\n");
        // Owner-only read, write and execute, so the round trip has to keep the execute bit that
        // expectSameTree checks.
        QFile::setPermissions(site + QStringLiteral("/run.sh"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // A relative link, so it still resolves in any copy that keeps it as a link.
        QFile::link(QStringLiteral("css/a b.css"), site + QStringLiteral("/style.css"));
        // Files of several deflate pieces (1 MiB each): random, and text of exactly two pieces.
        QByteArray random(3500000, Qt::Uninitialized);
        // The 3,500,000 bytes are filled as 875,000 32-bit words, which covers the whole array
        // because the size divides by 4. Seed 7 gives the same data on every run. At 1 MiB per
        // piece the file spans four pieces.
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(random.data()), random.size() / 4);
        writeFile(QStringLiteral("site/big.bin"), random);
        // 16 bytes times 2 << 16 (131072) is 2,097,152 bytes, exactly 2 MiB, so the last piece
        // ends right at the file's end.
        writeFile(QStringLiteral("site/two.txt"), QByteArray("0123456789abcdef").repeated(2 << 16));
        // An empty file, which must come back as an entry of zero bytes.
        writeFile(QStringLiteral("site/zero.txt"), QByteArray());
        return site;
    }

    // Compares each listed regular file byte for byte between the source a and the copy b. It then
    // checks that the empty folder exists, that style.css is still a link resolving to b's own css
    // file, and that run.sh is still executable.
    void expectSameTree(const QString& a, const QString& b)
    {
        for (const QString& name : {QStringLiteral("index.php"), QStringLiteral("css/a b.css"), QStringLiteral("bin.dat"),
                                    QStringLiteral("grüße.txt"), QStringLiteral("run.sh"), QStringLiteral("big.bin"),
                                    QStringLiteral("two.txt"), QStringLiteral("zero.txt")})
            EXPECT_EQ(readFile(b + QLatin1Char('/') + name), readFile(a + QLatin1Char('/') + name)) << name.toStdString();
        EXPECT_TRUE(QFileInfo(b + QStringLiteral("/empty")).isDir());
        // symLinkTarget gives an absolute path, so the expected value is built from b, not a.
        EXPECT_EQ(QFileInfo(b + QStringLiteral("/style.css")).symLinkTarget(), b + QStringLiteral("/css/a b.css"));
        EXPECT_TRUE(QFileInfo(b + QStringLiteral("/run.sh")).isExecutable());
    }
};

} // namespace

TEST_F(ZipArchiveTest, FolderRoundTripsThroughUnzipAndZip)
{
    const QString site = makeSite();
    const QString archive = home() + QStringLiteral("/site.zip");
    ASSERT_TRUE(ZipArchive::createZipFileAtPath(archive, site));
    // The dereference needs the archive just made to be readable. Folders are listed with a
    // trailing slash, and the root folder itself is not an entry.
    QStringList names = *ZipArchive::entryNames(archive);
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("big.bin"), QStringLiteral("bin.dat"), QStringLiteral("css/"),
                                  QStringLiteral("css/a b.css"), QStringLiteral("empty/"), QStringLiteral("grüße.txt"),
                                  QStringLiteral("index.php"), QStringLiteral("run.sh"), QStringLiteral("style.css"),
                                  QStringLiteral("two.txt"), QStringLiteral("zero.txt")}));
    // The independent reader checks every entry's data and checksum.
    EXPECT_EQ(run(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive}), 0);

    // The independent reader sees the same tree, the link as a link.
    const QString byUnzip = makeFolder(QStringLiteral("by-unzip"));
    ASSERT_EQ(run(QStringLiteral("unzip"), {QStringLiteral("-q"), archive, QStringLiteral("-d"), byUnzip}), 0);
    expectSameTree(site, byUnzip);

    // And ours reads what the independent writer made.
    const QString zipped = home() + QStringLiteral("/by-zip.zip");
    // -r recurses and -y stores links as links instead of following them. Running in site with "."
    // keeps the stored names relative.
    ASSERT_EQ(run(QStringLiteral("zip"), {QStringLiteral("-qry"), zipped, QStringLiteral(".")}, site), 0);
    const QString ours = home() + QStringLiteral("/ours");
    ASSERT_TRUE(ZipArchive::unzipFileAtPath(zipped, ours));
    expectSameTree(site, ours);

    // An empty folder gives an empty archive, which unpacks to nothing.
    const QString empty = home() + QStringLiteral("/empty.zip");
    ASSERT_TRUE(ZipArchive::createZipFileAtPath(empty, makeFolder(QStringLiteral("nothing"))));
    // The optional holds an empty list rather than no value, so an empty archive does not read as
    // a failure.
    EXPECT_EQ(ZipArchive::entryNames(empty), QStringList());
    EXPECT_TRUE(ZipArchive::unzipFileAtPath(empty, home() + QStringLiteral("/from-empty")));
    EXPECT_TRUE(QDir(home() + QStringLiteral("/from-empty")).isEmpty());
}

// The plain end record keeps entry counts in 16 bits, up to 65535, so 70000 entries need the
// larger record that zip64 adds.
TEST_F(ZipArchiveTest, AFolderOfMoreThan65535EntriesRoundTrips)
{
    // Past what the plain end record counts: every reader finds them all.
    const QString site = makeFolder(QStringLiteral("many"));
    for (int i = 0; i < 70000; ++i)
        ASSERT_TRUE(QFile(site + QStringLiteral("/f%1").arg(i)).open(QIODevice::WriteOnly));
    const QString archive = home() + QStringLiteral("/many.zip");
    ASSERT_TRUE(ZipArchive::createZipFileAtPath(archive, site));
    QString error;
    // value_or turns a failed read into an empty list, so the size check fails and prints the
    // reported error.
    EXPECT_EQ(ZipArchive::entries(archive, {}, &error).value_or(QList<ZipArchive::Entry>()).size(), 70000) << error.toStdString();
    EXPECT_EQ(run(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive}), 0);
    const QString out = home() + QStringLiteral("/many-out");
    ASSERT_TRUE(ZipArchive::unzipFileAtPath(archive, out));
    // Only files are counted, so all 70000 empty files must come back.
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 70000);
}

TEST_F(ZipArchiveTest, NamedFilesKeepTheirOrderAndBareNames)
{
    const QString a = writeFile(QStringLiteral("x/Info.plist"), "a");
    const QString b = writeFile(QStringLiteral("y/contents.zip"), "b");
    const QString c = writeFile(QStringLiteral("x/db.zip"), "c");
    const QString archive = home() + QStringLiteral("/bundle.ltfp");
    // The files come from two folders but are stored under their bare file names, in the order
    // given.
    ASSERT_TRUE(ZipArchive::createZipFileAtPath(archive, QStringList{a, b, c}));
    EXPECT_EQ(ZipArchive::entryNames(archive),
              (QStringList{QStringLiteral("Info.plist"), QStringLiteral("contents.zip"), QStringLiteral("db.zip")}));
    // One missing source file makes the whole call fail.
    EXPECT_FALSE(ZipArchive::createZipFileAtPath(home() + QStringLiteral("/b2.zip"), QStringList{home() + QStringLiteral("/missing")}));
}

TEST_F(ZipArchiveTest, StripsLeadingComponentsAndReplacesExistingFiles)
{
    const QString archive = home() + QStringLiteral("/app.zip");
    // Each entry carries a full mode word: S_IFDIR or S_IFREG plus permission bits, with
    // set-user-id set on config.php.
    ASSERT_TRUE(ltf::test::writeRawArchive(archive, {{"kirby/", {}, S_IFDIR | 0755}, {"kirby/index.php", "new", S_IFREG | 0644},
                              {"kirby/site/config.php", "cfg", S_IFREG | 04755}, {"top.txt", "dropped", S_IFREG | 0644}}));
    const QString site = makeFolder(QStringLiteral("site"));
    writeFile(QStringLiteral("site/index.php"), "old");
    writeFile(QStringLiteral("site/mine.txt"), "kept");
    ZipArchive::UnzipOptions strip;
    // One leading folder is cut from each name, so "kirby/index.php" becomes "index.php".
    // "top.txt" has nothing left after the cut and is not written at all.
    strip.stripComponents = 1;
    ASSERT_TRUE(ZipArchive::unzipFileAtPath(archive, site, strip));
    EXPECT_EQ(readFile(site + QStringLiteral("/index.php")), "new");
    EXPECT_EQ(readFile(site + QStringLiteral("/site/config.php")), "cfg");
    // Files already in the destination that the archive does not name stay in place.
    EXPECT_EQ(readFile(site + QStringLiteral("/mine.txt")), "kept");
    EXPECT_FALSE(QFileInfo::exists(site + QStringLiteral("/top.txt")));
    EXPECT_FALSE(QFileInfo::exists(site + QStringLiteral("/kirby")));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(site + QStringLiteral("/site/config.php")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u); // set-user-id dropped
}

TEST_F(ZipArchiveTest, HostileArchivesWriteNothingOutside)
{
    const QString outside = makeFolder(QStringLiteral("outside"));
    // One hostile archive, together with what the unpack should report about it.
    struct Case {
        const char* what;
        std::vector<RawEntry> entries;
        bool fails;   // the unpack reports an error
        bool refused; // the whole archive is refused before anything is written
    };
    const std::vector<Case> cases = {
        {"absolute name", {{"ok.txt", "x"}, {"/tmp/evil.txt", "evil"}}, true, true},
        {"parent component", {{"ok.txt", "x"}, {"../evil.txt", "evil"}}, true, true},
        {"parent deeper down", {{"a/b/../../../evil.txt", "evil"}}, true, true},
        // Links that lead out are not made; what follows lands in a real folder.
        {"link out, then a file", {{"ok.txt", "x"}, {"out", "../outside", S_IFLNK | 0777}, {"out/evil.txt", "evil"}}, false, false},
        {"absolute link", {{"abs", "/etc", S_IFLNK | 0777}, {"abs/evil.txt", "evil"}}, false, false},
        // Chains: each link looks harmless on its own.
        {"link through a link to the parent", {rawFolder("x/"), rawLink("x/l", ".."), rawLink("out", "x/l/../outside")}, false, false},
        {"link to itself, many times", {rawLink("a", "."), rawLink("out", "a/a/a/a/a/../../../../../outside")}, false, false},
        {"later link turns an earlier one", {rawFolder("d/e/"), rawLink("d/e/out", "x/../../../outside"), rawLink("d/e/x", "../..")}, false, false},
        {"two entries of one name", {rawFolder("d/e/"), rawLink("d/e/x", "."), rawLink("out", "d/e/x/../../../outside"), rawLink("d/e/x", "../..")}, true, true},
        // Links come last: the file lands in a real folder, which the link may not replace.
        {"link inside, then a file through it", {{"sub/", {}, S_IFDIR | 0755}, {"in", "sub", S_IFLNK | 0777}, {"in/evil.txt", "evil"}}, false, false},
    };
    for (const Case& c : cases) {
        const QString archive = home() + QStringLiteral("/hostile.zip");
        QFile::remove(archive);
        ASSERT_TRUE(ltf::test::writeRawArchive(archive, c.entries));
        const QString target = home() + QStringLiteral("/target");
        QDir(target).removeRecursively();
        QDir().mkpath(target);
        const ZipArchive::Result result = ZipArchive::unzipFileAtPath(archive, target);
        // ok and an empty error must agree: a failure always carries a message and a success never
        // does.
        EXPECT_EQ(result.ok, !c.fails) << c.what << ": " << result.error.toStdString();
        EXPECT_EQ(result.error.isEmpty(), !c.fails) << c.what;
        // Every case is checked against every escape, so each case also proves that the paths it
        // does not aim at were not made.
        EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/sub/evil.txt"))) << c.what;
        EXPECT_TRUE(QDir(outside).isEmpty()) << c.what;
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/evil.txt"))) << c.what;
        EXPECT_FALSE(QFileInfo(target + QStringLiteral("/out")).isSymLink()) << c.what;
        EXPECT_FALSE(QFileInfo(target + QStringLiteral("/abs")).isSymLink()) << c.what;
        if (c.refused) {
            // A refused archive leaves the target exactly as empty as it was made above.
            EXPECT_TRUE(QDir(target).isEmpty()) << c.what;
        }
        // Every link that was made leads inside; the others are named.
        QDirIterator links(target, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (links.hasNext()) {
            const QFileInfo link(links.next());
            // Links whose target does not exist are passed over. Only links that resolve are
            // checked to land under the target's real path.
            if (link.isSymLink() && link.exists()) {
                EXPECT_TRUE(link.canonicalFilePath().startsWith(QFileInfo(target).canonicalFilePath())) << c.what;
            }
        }
        if (!c.fails) {
            // Each non-failing case holds at least one link that may not be made, so silently
            // dropping it would show up here as an empty list.
            EXPECT_FALSE(result.skipped.isEmpty()) << c.what; // every link left out is named
        }
    }

    // A link already in the destination is replaced, never written through.
    const QString target = makeFolder(QStringLiteral("with-link"));
    // The link is made before its target file exists, so writing through it would create or change
    // victim.txt.
    QFile::link(outside + QStringLiteral("/victim.txt"), target + QStringLiteral("/page.txt"));
    writeFile(QStringLiteral("outside/victim.txt"), "untouched");
    const QString archive = home() + QStringLiteral("/page.zip");
    ASSERT_TRUE(ltf::test::writeRawArchive(archive, {{"page.txt", "new page"}}));
    ASSERT_TRUE(ZipArchive::unzipFileAtPath(archive, target));
    EXPECT_EQ(readFile(outside + QStringLiteral("/victim.txt")), "untouched");
    EXPECT_FALSE(QFileInfo(target + QStringLiteral("/page.txt")).isSymLink());
    EXPECT_EQ(readFile(target + QStringLiteral("/page.txt")), "new page");
}

TEST_F(ZipArchiveTest, DamagedArchivesFail)
{
    const QString site = makeSite();
    const QString archive = home() + QStringLiteral("/site.zip");
    ASSERT_TRUE(ZipArchive::createZipFileAtPath(archive, site));
    const QByteArray whole = readFile(archive);

    QByteArray flipped = whole;
    // The first "bin.dat" in the bytes is the name in that entry's local header, so 40 bytes past
    // it lies in the stored data. XOR with 0x55 makes sure that byte differs.
    const qsizetype data = flipped.indexOf("bin.dat") + 40; // inside the first entry's compressed data
    flipped[data] = char(flipped[data] ^ 0x55);
    // Halving the file cuts off the central directory and end record, which sit at a zip file's
    // end.
    const std::vector<std::pair<const char*, QByteArray>> damaged = {
        {"truncated", whole.left(whole.size() / 2)},
        {"not a zip", QByteArray("plain text, not an archive")},
        {"corrupted data", flipped},
    };
    for (const auto& [what, bytes] : damaged) {
        // Each case overwrites the same file and unpacks to the same folder.
        const QString path = writeFile(QStringLiteral("damaged.zip"), bytes);
        EXPECT_FALSE(ZipArchive::unzipFileAtPath(path, home() + QStringLiteral("/out")).ok) << what;
    }
    // A missing archive gives no value rather than an empty list.
    EXPECT_FALSE(ZipArchive::entryNames(home() + QStringLiteral("/missing.zip")).has_value());
}

TEST_F(ZipArchiveTest, NamesModesAndNestedArchivesComeBackAsTheyWere)
{
    // A name that is not UTF-8 is stored byte for byte and not marked UTF-8.
    const QString site = makeFolder(QStringLiteral("names"));
    // (Qt would turn the byte into U+FFFD: the file is made and read by its bytes.)
    auto writeRaw = [](const QByteArray& path, const QByteArray& data) {
        // Returns true only if the open, the whole write and the close all succeed.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        return fd >= 0 && ::write(fd, data.constData(), size_t(data.size())) == data.size() && ::close(fd) == 0;
    };
    auto readRaw = [](const QByteArray& path) {
        // Up to 64 bytes, enough for the short contents here. A failed open or read yields an
        // empty array.
        char data[64] = {};
        const int fd = ::open(path.constData(), O_RDONLY);
        const ssize_t count = fd >= 0 ? ::read(fd, data, sizeof data) : -1;
        if (fd >= 0)
            ::close(fd);
        return QByteArray(data, count > 0 ? int(count) : 0);
    };
    ASSERT_TRUE(writeRaw(QFile::encodeName(site) + "/caf\xe9.txt", "latin-1 name"));
    writeFile(QStringLiteral("names/grüße.txt"), "utf-8 name");
    const QString archive = home() + QStringLiteral("/names.zip");
    ASSERT_TRUE(ZipArchive::createZipFileAtPath(archive, site));
    struct stat archiveInfo {};
    ASSERT_EQ(::stat(QFile::encodeName(archive).constData(), &archiveInfo), 0);
    // The archive file itself is made readable and writable by its owner only.
    EXPECT_EQ(archiveInfo.st_mode & 0777, 0600u);
    QProcess python;
    // In Python's zipfile, testzip returns None when every entry's checksum matches, and flag bit
    // 0x800 (2048) marks a name as UTF-8. Sorting the pairs puts the unmarked entry first.
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral(
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "print(sorted((i.flag_bits & 0x800, z.read(i)) for i in z.infolist()))"), archive});
    ASSERT_TRUE(python.waitForFinished(ltf::test::hangGuard()));
    EXPECT_EQ(python.readAllStandardOutput().trimmed(), "[(0, b'latin-1 name'), (2048, b'utf-8 name')]")
        << python.readAllStandardError().toStdString();
    const QString out = home() + QStringLiteral("/names-out");
    ASSERT_TRUE(ZipArchive::unzipFileAtPath(archive, out));
    // Read back by its bytes, proving that the name came out byte for byte.
    EXPECT_EQ(readRaw(QFile::encodeName(out) + "/caf\xe9.txt"), "latin-1 name");
    // (Qt cannot remove a name that is not UTF-8.)
    ::unlink(QByteArray(QFile::encodeName(site) + "/caf\xe9.txt").constData());
    ::unlink(QByteArray(QFile::encodeName(out) + "/caf\xe9.txt").constData());

    // Folder modes stay (the sticky bit too); set-user-id and set-group-id do not.
    const QString modes = home() + QStringLiteral("/modes.zip");
    // The archive holds a read-and-execute-only folder, a sticky folder and a set-group-id folder,
    // plus a file with both set-id bits inside the read-only folder.
    ASSERT_TRUE(ltf::test::writeRawArchive(modes, {rawFolder("ro/", 0555), rawFolder("shared/", 01777), rawFolder("sgid/", 02775),
                                                   {"ro/file.txt", "x", S_IFREG | 06755}}));
    const QString unpacked = home() + QStringLiteral("/modes");
    ASSERT_TRUE(ZipArchive::unzipFileAtPath(modes, unpacked));
    auto mode = [&](const char* name) {
        struct stat info {};
        ::lstat(QFile::encodeName(unpacked + QLatin1Char('/') + QLatin1String(name)).constData(), &info);
        return info.st_mode & 07777;
    };
    EXPECT_EQ(mode("ro"), 0555u);
    EXPECT_EQ(mode("shared"), 01777u);
    EXPECT_EQ(mode("sgid"), 0775u);
    // The file exists although its folder ends up read-only, and 06755 loses both set-id bits to
    // become 0755.
    EXPECT_EQ(mode("ro/file.txt"), 0755u);

    // Archives inside are unpacked where they lie, one level deep, when asked.
    const QString inner = home() + QStringLiteral("/plugin.zip");
    // deeper.zip holds plain text, so it has to come out as an ordinary file with those bytes.
    ASSERT_TRUE(ltf::test::writeRawArchive(inner, {{"plugin/index.php", "plugin"}, {"plugin/deeper.zip", "stays"}}));
    const QString outer = home() + QStringLiteral("/app.zip");
    ASSERT_TRUE(ltf::test::writeRawArchive(outer, {{"app/index.php", "app"}, {"app/plugins/plugin.zip", readFile(inner)}}));
    ZipArchive::UnzipOptions nested;
    // An archive found inside the outer one is unpacked into a folder named after it without
    // ".zip", and the archive file itself is removed.
    nested.nestedZipLevel = 1;
    const QString app = home() + QStringLiteral("/app");
    ASSERT_TRUE(ZipArchive::unzipFileAtPath(outer, app, nested));
    EXPECT_EQ(readFile(app + QStringLiteral("/app/plugins/plugin/index.php")), "plugin");
    EXPECT_EQ(readFile(app + QStringLiteral("/app/plugins/plugin/deeper.zip")), "stays");
    EXPECT_FALSE(QFileInfo::exists(app + QStringLiteral("/app/plugins/plugin.zip")));
}

TEST_F(ZipArchiveTest, ArchivesPastTheLimitsAreRefusedBeforeAnythingIsWritten)
{
    ZipArchive::UnzipOptions limits;
    // Each case passes exactly one limit by one: 11 entries against 10, nine folders above j.txt
    // against 8, and 1001 bytes against 1000.
    limits.maxEntries = 10;
    limits.maxDepth = 8;
    limits.maxTotalSize = 1000;
    std::vector<RawEntry> many;
    for (int i = 0; i < 11; ++i)
        many.push_back({"f" + QByteArray::number(i), "x"});
    const struct {
        const char* what;
        std::vector<RawEntry> entries;
        const char* says;
    } cases[] = {
        {"too many entries", many, "entries"},
        {"too deep", {{"a/b/c/d/e/f/g/h/i/j.txt", "x"}}, "folders deep"},
        {"too big", {{"big.bin", QByteArray(1001, 'x')}}, "at most"},
    };
    for (const auto& c : cases) {
        const QString archive = home() + QStringLiteral("/limits.zip");
        QFile::remove(archive);
        ASSERT_TRUE(ltf::test::writeRawArchive(archive, c.entries));
        const QString target = home() + QStringLiteral("/limits");
        // The target is never removed between cases, so a case that wrote anything would also fail
        // the emptiness check of every later case.
        const ZipArchive::Result result = ZipArchive::unzipFileAtPath(archive, target, limits);
        EXPECT_FALSE(result.ok) << c.what;
        EXPECT_TRUE(result.error.contains(QLatin1String(c.says))) << c.what << ": " << result.error.toStdString();
        EXPECT_TRUE(QDir(target).isEmpty()) << c.what;
    }
}

TEST_F(ZipArchiveTest, LinksAreCheckedWithinABudgetAndToldAsTheyAre)
{
    const QString archive = home() + QStringLiteral("/links.zip");
    const QString target = home() + QStringLiteral("/links");

    // Past a budget (of steps, "." and empty parts counted too, or of
    // target bytes): refused, not unpacked for minutes or gigabytes.
    ZipArchive::UnzipOptions budget;
    // Each case makes ten links whose costs add up past the budget, though one link alone stays
    // under it. "x/../" repeated 100 times plus "x" is 201 steps, and ten of them make 2010 >
    // 1000. Ten 1100-byte targets make 11000 bytes > 10000.
    budget.maxLinkSteps = 1000;
    budget.maxLinkTargetBytes = 10000;
    const struct {
        const char* what;
        QByteArray target;
        const char* says;
    } costly[] = {
        {"up and down", QByteArray("x/../").repeated(100) + "x", "more than 1000 steps"},
        {"padded with \".\"", QByteArray("./").repeated(150) + "x", "more than 1000 steps"},
        {"padded with \"/\"", "x" + QByteArray("/").repeated(150), "more than 1000 steps"},
        {"long targets", QByteArray(1100, 'y'), "targets of more than 10 KB"},
    };
    for (const auto& c : costly) {
        std::vector<RawEntry> entries{rawFolder("x/")};
        for (int i = 0; i < 10; ++i)
            entries.push_back(rawLink("l" + QByteArray::number(i), c.target));
        QFile::remove(archive);
        ASSERT_TRUE(ltf::test::writeRawArchive(archive, entries));
        const ZipArchive::Result refused = ZipArchive::unzipFileAtPath(archive, target, budget);
        EXPECT_FALSE(refused.ok) << c.what;
        EXPECT_TRUE(refused.error.contains(QLatin1String(c.says))) << c.what << ": " << refused.error.toStdString();
        // With default options the same archive unpacks with nothing skipped, because every one of
        // these targets stays inside the folder.
        EXPECT_TRUE(ZipArchive::unzipFileAtPath(archive, home() + QStringLiteral("/links-default")).skipped.isEmpty()) << c.what;
    }

    // A NUL or a line break stays visible in the message, which goes on after it.
    QFile::remove(archive);
    // The first link's target holds a NUL byte. The second link's name holds a line break, and its
    // target leaves the folder.
    ASSERT_TRUE(ltf::test::writeRawArchive(archive, {rawLink("nul", QByteArray("a\0b", 3)), rawLink("two\nlines", "/etc")}));
    const ZipArchive::Result told = ZipArchive::unzipFileAtPath(archive, target);
    // Skipped links do not fail the unpack; they are only listed.
    ASSERT_TRUE(told.ok) << told.error.toStdString();
    // The NUL is shown as \0 and the line break as \x0a, and each message goes on past the control
    // character to the end of the target.
    EXPECT_EQ(told.skipped, (QStringList{QStringLiteral("nul: the link's target holds a NUL character (to a\\0b)"),
                                         QStringLiteral("two\\x0alines: the link leads outside the folder (to /etc)")}));
}
