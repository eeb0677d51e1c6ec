#include "platform/zip_archive.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

#include <minizip/zip.h>
#include <sys/stat.h>

#include <vector>

using namespace ltf;
using ltf::test::readFile;

namespace {

// One entry of a hand-made archive: any name, any Unix mode.
struct RawEntry {
    QByteArray name;
    QByteArray content;
    unsigned mode = S_IFREG | 0644;
};

// Writes an archive exactly as given, as a hostile sender could.
void writeRawArchive(const QString& path, const std::vector<RawEntry>& entries)
{
    zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    for (const RawEntry& entry : entries) {
        zip_fileinfo info {};
        info.tmz_date.tm_year = 2020;
        info.tmz_date.tm_mday = 1;
        info.external_fa = static_cast<uLong>(entry.mode) << 16;
        ASSERT_EQ(zipOpenNewFileInZip4_64(zip, entry.name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                          Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0,
                                          (3 << 8) | 20, 0, 0),
                  ZIP_OK);
        if (!entry.content.isEmpty())
            zipWriteInFileInZip(zip, entry.content.constData(), static_cast<unsigned>(entry.content.size()));
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
}

int run(const QString& program, const QStringList& arguments, const QString& folder = QString())
{
    QProcess process;
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(program, arguments);
    process.waitForFinished(60000);
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

class ZipArchiveTest : public ltf::test::TempHomeTest {
protected:
    // A folder with text, binary, an empty folder, a link inside and an executable.
    QString makeSite()
    {
        const QString site = makeFolder(QStringLiteral("site"));
        writeFile(QStringLiteral("site/index.php"), "<?php echo 'hi';");
        writeFile(QStringLiteral("site/css/a b.css"), "body{}");
        writeFile(QStringLiteral("site/bin.dat"), QByteArray("\x00\xff\x10", 3).repeated(5000));
        writeFile(QStringLiteral("site/grüße.txt"), "umlaut");
        makeFolder(QStringLiteral("site/empty"));
        writeFile(QStringLiteral("site/run.sh"), "#!/bin/sh\n");
        QFile::setPermissions(site + QStringLiteral("/run.sh"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::link(QStringLiteral("css/a b.css"), site + QStringLiteral("/style.css"));
        // Files of several deflate pieces (1 MiB each): random, and text of exactly two pieces.
        QByteArray random(3500000, Qt::Uninitialized);
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(random.data()), random.size() / 4);
        writeFile(QStringLiteral("site/big.bin"), random);
        writeFile(QStringLiteral("site/two.txt"), QByteArray("0123456789abcdef").repeated(2 << 16));
        writeFile(QStringLiteral("site/zero.txt"), QByteArray());
        return site;
    }

    void expectSameTree(const QString& a, const QString& b)
    {
        for (const QString& name : {QStringLiteral("index.php"), QStringLiteral("css/a b.css"), QStringLiteral("bin.dat"),
                                    QStringLiteral("grüße.txt"), QStringLiteral("run.sh"), QStringLiteral("big.bin"),
                                    QStringLiteral("two.txt"), QStringLiteral("zero.txt")})
            EXPECT_EQ(readFile(b + QLatin1Char('/') + name), readFile(a + QLatin1Char('/') + name)) << name.toStdString();
        EXPECT_TRUE(QFileInfo(b + QStringLiteral("/empty")).isDir());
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
    ASSERT_EQ(run(QStringLiteral("zip"), {QStringLiteral("-qry"), zipped, QStringLiteral(".")}, site), 0);
    const QString ours = home() + QStringLiteral("/ours");
    ASSERT_TRUE(ZipArchive::unzipFileAtPath(zipped, ours));
    expectSameTree(site, ours);

    // An empty folder gives an empty archive, which unpacks to nothing.
    const QString empty = home() + QStringLiteral("/empty.zip");
    ASSERT_TRUE(ZipArchive::createZipFileAtPath(empty, makeFolder(QStringLiteral("nothing"))));
    EXPECT_EQ(ZipArchive::entryNames(empty), QStringList());
    EXPECT_TRUE(ZipArchive::unzipFileAtPath(empty, home() + QStringLiteral("/from-empty")));
    EXPECT_TRUE(QDir(home() + QStringLiteral("/from-empty")).isEmpty());
}

TEST_F(ZipArchiveTest, NamedFilesKeepTheirOrderAndBareNames)
{
    const QString a = writeFile(QStringLiteral("x/Info.plist"), "a");
    const QString b = writeFile(QStringLiteral("y/contents.zip"), "b");
    const QString c = writeFile(QStringLiteral("x/db.zip"), "c");
    const QString archive = home() + QStringLiteral("/bundle.ltfp");
    ASSERT_TRUE(ZipArchive::createZipFileAtPath(archive, QStringList{a, b, c}));
    EXPECT_EQ(ZipArchive::entryNames(archive),
              (QStringList{QStringLiteral("Info.plist"), QStringLiteral("contents.zip"), QStringLiteral("db.zip")}));
    EXPECT_FALSE(ZipArchive::createZipFileAtPath(home() + QStringLiteral("/b2.zip"), QStringList{home() + QStringLiteral("/missing")}));
}

TEST_F(ZipArchiveTest, StripsLeadingComponentsAndReplacesExistingFiles)
{
    const QString archive = home() + QStringLiteral("/app.zip");
    writeRawArchive(archive, {{"kirby/", {}, S_IFDIR | 0755}, {"kirby/index.php", "new", S_IFREG | 0644},
                              {"kirby/site/config.php", "cfg", S_IFREG | 04755}, {"top.txt", "dropped", S_IFREG | 0644}});
    const QString site = makeFolder(QStringLiteral("site"));
    writeFile(QStringLiteral("site/index.php"), "old");
    writeFile(QStringLiteral("site/mine.txt"), "kept");
    ZipArchive::UnzipOptions strip;
    strip.stripComponents = 1;
    ASSERT_TRUE(ZipArchive::unzipFileAtPath(archive, site, strip));
    EXPECT_EQ(readFile(site + QStringLiteral("/index.php")), "new");
    EXPECT_EQ(readFile(site + QStringLiteral("/site/config.php")), "cfg");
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
        // Links come last: the file lands in a real folder, which the link may not replace.
        {"link inside, then a file through it", {{"sub/", {}, S_IFDIR | 0755}, {"in", "sub", S_IFLNK | 0777}, {"in/evil.txt", "evil"}}, false, false},
    };
    for (const Case& c : cases) {
        const QString archive = home() + QStringLiteral("/hostile.zip");
        QFile::remove(archive);
        writeRawArchive(archive, c.entries);
        const QString target = home() + QStringLiteral("/target");
        QDir(target).removeRecursively();
        QDir().mkpath(target);
        const ZipArchive::Result result = ZipArchive::unzipFileAtPath(archive, target);
        EXPECT_EQ(result.ok, !c.fails) << c.what;
        EXPECT_EQ(result.error.isEmpty(), !c.fails) << c.what;
        EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/sub/evil.txt"))) << c.what;
        EXPECT_TRUE(QDir(outside).isEmpty()) << c.what;
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/evil.txt"))) << c.what;
        EXPECT_FALSE(QFileInfo(target + QStringLiteral("/out")).isSymLink()) << c.what;
        EXPECT_FALSE(QFileInfo(target + QStringLiteral("/abs")).isSymLink()) << c.what;
        if (c.refused) {
            EXPECT_TRUE(QDir(target).isEmpty()) << c.what;
        }
    }

    // A link already in the destination is replaced, never written through.
    const QString target = makeFolder(QStringLiteral("with-link"));
    QFile::link(outside + QStringLiteral("/victim.txt"), target + QStringLiteral("/page.txt"));
    writeFile(QStringLiteral("outside/victim.txt"), "untouched");
    const QString archive = home() + QStringLiteral("/page.zip");
    writeRawArchive(archive, {{"page.txt", "new page"}});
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
    const qsizetype data = flipped.indexOf("bin.dat") + 40; // inside the first entry's compressed data
    flipped[data] = char(flipped[data] ^ 0x55);
    const std::vector<std::pair<const char*, QByteArray>> damaged = {
        {"truncated", whole.left(whole.size() / 2)},
        {"not a zip", QByteArray("plain text, not an archive")},
        {"corrupted data", flipped},
    };
    for (const auto& [what, bytes] : damaged) {
        const QString path = writeFile(QStringLiteral("damaged.zip"), bytes);
        EXPECT_FALSE(ZipArchive::unzipFileAtPath(path, home() + QStringLiteral("/out")).ok) << what;
    }
    EXPECT_FALSE(ZipArchive::entryNames(home() + QStringLiteral("/missing.zip")).has_value());
}
