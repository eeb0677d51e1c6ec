/*
 * Checks, inside a temporary home, where the application's support folders and files are placed
 * and when they come into being, how the chosen backups folder falls back, and several string
 * helpers: an uppercase MD5 digest, a date text that round-trips to the minute, spelled-out
 * numbers and a zone-shifted current time. Folder getters are expected to create their folder as
 * they answer, while file-path getters only compute a path. The date and number tests pin LANG,
 * and the GMT test sets TZ and calls tzset before and after, so results do not hang on the
 * machine's own settings.
 */
#include "store/application_extras.h"
#include "store/keys.h"
#include "store/string_extras.h"
#include "platform/defaults.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>

#include <ctime>
#include <unistd.h>

using namespace ltf;

// Adds nothing to the temporary-home fixture; the tests rely on dataHome() starting without the
// support folder, as the first check asserts.
class FolderLayout : public ltf::test::TempHomeTest {};

TEST_F(FolderLayout, FolderOperationsCreateTheirFoldersOnAFreshAccount)
{
    const QString support = dataHome() + QStringLiteral("/com.fernhollow.Lanternfold");
    // The support folder must be absent here, so the isDir checks below prove that the getters
    // themselves made it.
    EXPECT_FALSE(QFileInfo::exists(support));
    // One call makes the support folder and the nested sites-available path beneath it.
    EXPECT_EQ(ApplicationExtras::localSitesAvailableDirectory(), support + QStringLiteral("/Lanternfold/sites-available"));
    EXPECT_TRUE(QFileInfo(support + QStringLiteral("/Lanternfold/sites-available")).isDir());

    const std::pair<QString, QString> folders[] = {
        {ApplicationExtras::defaultBackupsDirectory(), QStringLiteral("/Backups")},
        {ApplicationExtras::startSiteDirectory(), QStringLiteral("/start.lanternfold.localhost")},
        {ApplicationExtras::customCertsDirectory(), QStringLiteral("/Lanternfold/certificates")},
        {ApplicationExtras::templatesDirectory(), QStringLiteral("/Templates")},
        {ApplicationExtras::apacheLogsDirectory(), QStringLiteral("/Logs")},
        {ApplicationExtras::vmLogsDirectory(), QStringLiteral("/VMLogs")},
    };
    // Each folder getter must give a path directly under the support folder and leave that folder
    // existing on disk.
    for (const auto& [path, suffix] : folders) {
        EXPECT_EQ(path, support + suffix);
        EXPECT_TRUE(QFileInfo(path).isDir()) << path.toStdString();
    }
    // The store directory sits under dataHome itself, not under the support folder like the
    // others.
    EXPECT_EQ(ApplicationExtras::storeDirectory(), dataHome() + QStringLiteral("/Lanternfold"));
}

TEST_F(FolderLayout, FilePathsNeverCreateTheFileTheyName)
{
    const QString files[] = {ApplicationExtras::wendleFilePath(), ApplicationExtras::SSHPrivateKeyFile(),
                             ApplicationExtras::etcHostsPath()};
    // Unlike the folder getters, these only build paths: none of the files they name may appear as
    // a side effect.
    for (const QString& file : files)
        EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString();
    EXPECT_TRUE(ApplicationExtras::wendleFilePath().endsWith(QStringLiteral("/Templates/Lanternfold.wendle")));
    EXPECT_TRUE(ApplicationExtras::SSHPrivateKeyFile().endsWith(
        QStringLiteral("/Lanternfold/.vagrant/machines/default/virtualbox/private_key")));
    // Asking for the project directory does not create its .vagrant folder either.
    EXPECT_FALSE(QFileInfo::exists(ApplicationExtras::vagrantProjectDirectory() + QStringLiteral("/.vagrant")));
}

TEST_F(FolderLayout, PlainFileInTheWayIsLeftAlone)
{
    const QString path = writeFile(QStringLiteral("blocker"), "x");
    // A plain file already at the path is neither replaced by a folder nor removed.
    ApplicationExtras::createDirectoryIfDoesNotExist(path);
    EXPECT_TRUE(QFileInfo(path).isFile());
}

TEST_F(FolderLayout, BackupsDirectoryFallsBackUnlessTheChoiceIsAWritableFolder)
{
    const QString fallback = dataHome() + QStringLiteral("/com.fernhollow.Lanternfold/Backups");
    auto& defaults = Defaults::standard();
    // With no choice stored, the default Backups folder under the support folder is used.
    EXPECT_EQ(ApplicationExtras::backupsDirectory(), fallback);

    defaults.setString(kBackupsDirectory, home() + QStringLiteral("/missing"));
    // A chosen folder that does not exist falls back, and the check must not create it.
    EXPECT_EQ(ApplicationExtras::backupsDirectory(), fallback);
    EXPECT_FALSE(QFileInfo::exists(home() + QStringLiteral("/missing")));

    defaults.setString(kBackupsDirectory, writeFile(QStringLiteral("plain"), "x"));
    // A choice that names a plain file also falls back.
    EXPECT_EQ(ApplicationExtras::backupsDirectory(), fallback);

    const QString readOnly = makeFolder(QStringLiteral("readonly"));
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    defaults.setString(kBackupsDirectory, readOnly);
    // Root ignores permission bits, so a read-only folder would pass the writability check and the
    // fallback cannot be expected.
    if (::geteuid() != 0) { // root writes everywhere
        EXPECT_EQ(ApplicationExtras::backupsDirectory(), fallback);
    }

    const QString chosen = makeFolder(QStringLiteral("my backups"));
    defaults.setString(kBackupsDirectory, chosen);
    // A writable folder is returned as chosen, a space in its name included.
    EXPECT_EQ(ApplicationExtras::backupsDirectory(), chosen);
}

TEST(StringExtras, MD5IsUpperCaseHexOfUtf8BytesUpToNul)
{
    EXPECT_EQ(MD5String(QString()), QStringLiteral("D41D8CD98F00B204E9800998ECF8427E"));
    EXPECT_EQ(MD5String(QStringLiteral("abc")), QStringLiteral("900150983CD24FB0D6963F7D28E17F72"));
    // Hashing stops at the first NUL, so "abc", NUL, "def" gives the same digest as "abc".
    EXPECT_EQ(MD5String(QStringLiteral("abc") + QChar(0) + QStringLiteral("def")), MD5String(QStringLiteral("abc")));
    // The two UTF-8 bytes of é are hashed, not one Latin-1 byte.
    EXPECT_EQ(MD5String(QString::fromUtf8("\xc3\xa9")), QStringLiteral("66DDCD97CFDEABB2F6FB8A999B4BC76F"));
}

TEST(StringExtras, StandardDateRoundTripsToTheMinute)
{
    qputenv("LANG", "en_US.UTF-8");
    // The time carries 20 seconds and 123 milliseconds past a whole minute, which the text format
    // cannot hold.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1765550000123);
    const QString text = standardDateString(now);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Z][a-z]{2}, [A-Z][a-z]{2} \\d{2} \\d{4} \\d{2}:\\d{2} (AM|PM)$")).match(text).hasMatch())
        << text.toStdString();
    const auto back = standardDate(text);
    ASSERT_TRUE(back.has_value());
    // Flooring to the minute: 1765550000123 / 60000 = 29425833, times 60000 = 1765549980000, so
    // the 20123 ms beyond the minute are lost on the round trip.
    EXPECT_EQ(back->toMSecsSinceEpoch(), now.toMSecsSinceEpoch() / 60000 * 60000);
    // Text that does not fit the format, and empty text, give no date rather than a default one.
    EXPECT_FALSE(standardDate(QStringLiteral("yesterday")).has_value());
    EXPECT_FALSE(standardDate(QString()).has_value());
}

TEST(StringExtras, SpelledOutNumbers)
{
    qputenv("LANG", "en_US.UTF-8");
    // Compound numbers come hyphenated, as 21 becomes "twenty-one".
    EXPECT_EQ(spellOutNumber(2), QStringLiteral("two"));
    EXPECT_EQ(spellOutNumber(21), QStringLiteral("twenty-one"));
}

TEST(StringExtras, GMTDateIsNowMinusTheZoneOffset)
{
    qputenv("TZ", "Europe/Berlin");
    tzset();
    const QDateTime before = QDateTime::currentDateTime();
    const QDateTime shifted = GMTDate();
    // The zone offset is taken for the moment read before the call, so it matches the offset in
    // force when GMTDate ran.
    const qint64 offset = QTimeZone::systemTimeZone().offsetFromUtc(before);
    // GMTDate is the local time shifted back by the offset: an offset of 3600 s puts it about 3600
    // s earlier, within 2 s for the time between the two reads.
    EXPECT_NEAR(static_cast<double>(before.secsTo(shifted)), static_cast<double>(-offset), 2.0);
    // TZ is cleared and tzset run again so later tests see the machine's zone.
    qunsetenv("TZ");
    tzset();
}
