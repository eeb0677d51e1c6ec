/*
 * Tests the delegate's resource installation. importFileOnlyIfChanged copies a template only when
 * no digest is stored, the destination is missing, or the destination still matches the stored
 * digest, and then stores the new template's digest. importTemplates installs the machine
 * definition and the virtual-host template and creates the key and certificate pair once;
 * coverServedNames reissues the certificate for names the wildcard misses. copyStartSite replaces
 * the start page by version. Digests and the site version live in Defaults, which each case resets
 * before calling the delegate.
 */
#include "shell_resources_fixture.h"

#include "platform/defaults.h"
#include "shell/app_delegate.h"
#include "store/application_extras.h"
#include "store/string_extras.h"
#include "support/spin.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QJsonObject>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <optional>

#include <sys/stat.h>

namespace ltf::test {
namespace {

// Each test gets a fresh delegate, destroyed before the base fixture tears down.
class ResourceTemplatesTest : public ShellResourcesTest {
protected:
    void SetUp() override
    {
        ShellResourcesTest::SetUp();
        delegate = std::make_unique<AppDelegate>();
    }
    void TearDown() override
    {
        delegate.reset();
        ShellResourcesTest::TearDown();
    }

    // Creates parent folders first, and truncation makes each call replace the file completely.
    static void write(const QString& path, const QByteArray& contents)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
    }

    // Reads a digest or version that the delegate stored under key.
    QString stored(const char* key) const { return Defaults::standard().stringForKey(QString::fromLatin1(key)); }

    std::unique_ptr<AppDelegate> delegate;
};

// ---- Guarded copy

TEST_F(ResourceTemplatesTest, GuardedCopyInstallsOnlyOverTheProgramsOwnCopy)
{
    // The digest state before the call: none, the digest of the file now at the destination, some
    // other digest, or a digest stored only under the previous key name.
    enum class Stored { Nothing, DestinationDigest, OtherDigest, UnderOldKeyOnly };
    struct Case {
        const char* name;
        Stored stored;
        std::optional<QByteArray> destination; // nothing: no file
        bool copied;
    };
    const QByteArray installed = "installed copy\n";
    // For example, "destination edited" stores otherDigest while the file holds the user's text;
    // the digests differ, so the copy is skipped. "destination unedited" stores the MD5 of
    // installed, which equals the file, so it is replaced. "key renamed" has nothing under the
    // current key, so it is copied and the old key is left as it was.
    const QList<Case> cases = {
        {"no stored digest, edited copy", Stored::Nothing, QByteArray("edited by the user\n"), true},
        {"destination missing", Stored::OtherDigest, std::nullopt, true},
        {"destination unedited", Stored::DestinationDigest, installed, true},
        {"destination edited", Stored::OtherDigest, QByteArray("edited by the user\n"), false},
        {"key renamed", Stored::UnderOldKeyOnly, QByteArray("edited by the user\n"), true},
    };
    // The template differs from every destination content, so a copy shows in the file.
    const QByteArray templateText = "new template\n";
    const QString source = resource(QStringLiteral("Template.conf"));
    writeResource(QStringLiteral("Template.conf"), templateText);
    const QString destination = home() + QStringLiteral("/installed/Template.conf");
    const QString key = QStringLiteral("templateMD5-002");
    const QString oldKey = QStringLiteral("templateMD5-001");
    // No destination in these cases ever hashes to this digest.
    const QString otherDigest = MD5String(QStringLiteral("some earlier template\n"));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Defaults& defaults = Defaults::standard();
        // Each case starts with no keys and no destination, so nothing carries over from the
        // previous case.
        defaults.removeObject(key);
        defaults.removeObject(oldKey);
        QFile::remove(destination);
        if (c.destination)
            write(destination, *c.destination);
        switch (c.stored) {
        case Stored::Nothing: break;
        case Stored::DestinationDigest: defaults.setString(key, MD5String(QString::fromUtf8(installed))); break;
        case Stored::OtherDigest: defaults.setString(key, otherDigest); break;
        case Stored::UnderOldKeyOnly: defaults.setString(oldKey, otherDigest); break;
        }
        // keyBefore lets a skipped case check that the stored digest was not touched.
        const QString keyBefore = defaults.stringForKey(key);

        delegate->importFileOnlyIfChanged(source, destination, key);

        if (c.copied) {
            EXPECT_EQ(ltf::test::readFile(destination), templateText);
            // After a copy the stored digest is the new template's, so the next run sees the file
            // as unedited.
            EXPECT_EQ(defaults.stringForKey(key), MD5String(QString::fromUtf8(templateText)));
        } else {
            EXPECT_EQ(ltf::test::readFile(destination), *c.destination);
            EXPECT_EQ(defaults.stringForKey(key), keyBefore);
        }
        if (c.stored == Stored::UnderOldKeyOnly) {
            EXPECT_EQ(defaults.stringForKey(oldKey), otherDigest);
        }
    }
}

TEST_F(ResourceTemplatesTest, GuardedCopyWithoutATemplateKeepsTheInstalledCopy)
{
    const QString destination = home() + QStringLiteral("/installed/Template.conf");
    write(destination, "edited by the user\n");

    // A missing source leaves the destination unchanged and stores no digest under the key.
    delegate->importFileOnlyIfChanged(resource(QStringLiteral("Missing.conf")), destination, QStringLiteral("templateMD5"));

    EXPECT_EQ(ltf::test::readFile(destination), QByteArray("edited by the user\n"));
    EXPECT_FALSE(Defaults::standard().hasValue(QStringLiteral("templateMD5")));
}

// ---- Templates, key and certificate

struct CertificateFacts {
    QString commonName;
    QStringList dnsNames;
    bool keyMatches = false;
};

// Returns default facts (empty names, keyMatches false) when the certificate does not parse.
// Otherwise it collects the common name, the alt names of DNS type only in their order, and
// whether the key parses and matches.
CertificateFacts readCertificate(const QByteArray& certificatePem, const QByteArray& keyPem)
{
    CertificateFacts facts;
    BIO* certificateBio = BIO_new_mem_buf(certificatePem.constData(), static_cast<int>(certificatePem.size()));
    X509* certificate = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
    BIO_free(certificateBio);
    if (!certificate)
        return facts;
    // The common name is written into a fixed 256-byte buffer that starts zeroed, so a missing CN
    // leaves it empty.
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name, sizeof name);
    facts.commonName = QString::fromUtf8(name);
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    // names is null when the certificate has no subjectAltName extension, and the loop condition
    // then skips the loop.
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* entry = sk_GENERAL_NAME_value(names, i);
        // A dNSName is not NUL-terminated, so its length is passed explicitly.
        if (entry->type == GEN_DNS)
            facts.dnsNames << QString::fromUtf8(reinterpret_cast<const char*>(ASN1_STRING_get0_data(entry->d.dNSName)),
                                                ASN1_STRING_length(entry->d.dNSName));
    }
    GENERAL_NAMES_free(names);
    BIO* keyBio = BIO_new_mem_buf(keyPem.constData(), static_cast<int>(keyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(keyBio);
    // A null key gives false without calling the check; otherwise only a return value of 1 counts
    // as the key pairing with the certificate.
    facts.keyMatches = key && X509_check_private_key(certificate, key) == 1;
    EVP_PKEY_free(key);
    X509_free(certificate);
    return facts;
}

TEST_F(ResourceTemplatesTest, FirstStartInstallsTemplatesAndMakesTheKeyPairOnce)
{
    // The key and certificate live in the machine project folder under fixed names.
    const QString project = ApplicationExtras::vagrantProjectDirectory();
    const QString keyPath = project + QStringLiteral("/server.key");
    const QString certificatePath = project + QStringLiteral("/server.crt");
    const QString virtualHost = ApplicationExtras::templatesDirectory() + QStringLiteral("/VirtualHost.conf");

    // On first start both templates are copied, their digests stored, and a fresh key pair
    // written.
    delegate->importTemplates();

    const QByteArray wendle = ltf::test::readFile(resource(QStringLiteral("Lanternfold.wendle")));
    const QByteArray conf = ltf::test::readFile(resource(QStringLiteral("VirtualHost.conf")));
    EXPECT_EQ(ltf::test::readFile(ApplicationExtras::wendleFilePath()), wendle);
    EXPECT_EQ(ltf::test::readFile(virtualHost), conf);
    EXPECT_EQ(stored("previousWendleMD5"), MD5String(QString::fromUtf8(wendle)));
    EXPECT_EQ(stored("previousVHConfMD5-003"), MD5String(QString::fromUtf8(conf)));
    // The installed machine definition is the user's alone.
    struct stat definitionStat {};
    ASSERT_EQ(::stat(QFile::encodeName(ApplicationExtras::wendleFilePath()).constData(), &definitionStat), 0);
    // Only the owner may read or write the definition; the mask drops the file-type bits.
    EXPECT_EQ(definitionStat.st_mode & 0777, 0600u);

    const QByteArray key = ltf::test::readFile(keyPath);
    const QByteArray certificate = ltf::test::readFile(certificatePath);
    ASSERT_FALSE(key.isEmpty());
    ASSERT_FALSE(certificate.isEmpty());
    struct stat keyStat {};
    ASSERT_EQ(::stat(QFile::encodeName(keyPath).constData(), &keyStat), 0);
    EXPECT_EQ(keyStat.st_mode & 0777, 0600u);
    const CertificateFacts facts = readCertificate(certificate, key);
    // The common name is the bare local domain; the alt names are that domain and its one-label
    // wildcard, in that order.
    EXPECT_EQ(facts.commonName, QStringLiteral("lanternfold.localhost"));
    EXPECT_EQ(facts.dnsNames, (QStringList{QStringLiteral("lanternfold.localhost"), QStringLiteral("*.lanternfold.localhost")}));
    EXPECT_TRUE(facts.keyMatches);

    // The user edits the virtual-host template; the next start keeps the
    // edit and the key pair.
    write(virtualHost, "# my own virtual host\n");
    delegate->importTemplates();
    EXPECT_EQ(ltf::test::readFile(virtualHost), QByteArray("# my own virtual host\n"));
    EXPECT_EQ(ltf::test::readFile(keyPath), key);
    EXPECT_EQ(ltf::test::readFile(certificatePath), certificate);

    // Deleting the edited copy, or one half of the pair, installs anew.
    QFile::remove(virtualHost);
    QFile::remove(certificatePath);
    delegate->importTemplates();
    EXPECT_EQ(ltf::test::readFile(virtualHost), conf);
    const QByteArray newKey = ltf::test::readFile(keyPath);
    EXPECT_NE(newKey, key);
    EXPECT_TRUE(readCertificate(ltf::test::readFile(certificatePath), newKey).keyMatches);
}

// The wildcard covers one label below the local domain; a website named
// with a dot of its own (blog.shop) gets its name into the certificate, for
// the same key, as browsers and curl check it.
TEST_F(ResourceTemplatesTest, TheDefaultCertificateCoversEveryServedName)
{
    const QString project = ApplicationExtras::vagrantProjectDirectory();
    const QString keyPath = project + QStringLiteral("/server.key");
    const QString certificatePath = project + QStringLiteral("/server.crt");
    delegate->importTemplates();
    const QByteArray key = ltf::test::readFile(keyPath);
    const QByteArray certificate = ltf::test::readFile(certificatePath);

    // Both names are one label below the domain, so the wildcard already covers them and the
    // certificate stays unchanged.
    AppDelegate::coverServedNames({QStringLiteral("shop.lanternfold.localhost"), QStringLiteral("start.lanternfold.localhost")});
    EXPECT_EQ(ltf::test::readFile(certificatePath), certificate) << "covered already";

    // shop is covered by the wildcard, but blog.shop and a.b.c have dots of their own and must be
    // added. The new alt names keep the two originals first and then list a.b.c before blog.shop,
    // with the same key reused.
    const QStringList served{QStringLiteral("shop.lanternfold.localhost"), QStringLiteral("blog.shop.lanternfold.localhost"),
                             QStringLiteral("a.b.c.lanternfold.localhost")};
    AppDelegate::coverServedNames(served);
    const QByteArray covering = ltf::test::readFile(certificatePath);
    EXPECT_NE(covering, certificate);
    EXPECT_EQ(ltf::test::readFile(keyPath), key);
    const CertificateFacts facts = readCertificate(covering, key);
    EXPECT_TRUE(facts.keyMatches);
    EXPECT_EQ(facts.dnsNames, (QStringList{QStringLiteral("lanternfold.localhost"), QStringLiteral("*.lanternfold.localhost"),
                                           QStringLiteral("a.b.c.lanternfold.localhost"), QStringLiteral("blog.shop.lanternfold.localhost")}));
    // openssl x509 -checkhost confirms that every served name, and the bare domain, match the
    // reissued certificate.
    for (const QString& name : served + QStringList{QStringLiteral("lanternfold.localhost")}) {
        QProcess check;
        check.setProcessChannelMode(QProcess::MergedChannels);
        check.start(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-in"), certificatePath,
                                                 QStringLiteral("-checkhost"), name});
        ASSERT_TRUE(check.waitForFinished(ltf::test::hangGuard()));
        EXPECT_TRUE(check.readAll().contains("does match certificate")) << name.toStdString();
    }
    // Repeating the call with the same names changes nothing, since every name is now covered.
    AppDelegate::coverServedNames(served);
    EXPECT_EQ(ltf::test::readFile(certificatePath), covering) << "issued once";
}

// ---- Start-page site

TEST_F(ResourceTemplatesTest, StartSiteIsCopiedByVersion)
{
    struct Case {
        const char* name;
        QString version;  // empty: unset
        bool sitePresent; // an installed site with an edited page and a file of its own
        bool replaced;
    };
    // In these cases the site is kept only when the stored version is "3" and index.html exists;
    // the page-deleted case is replaced even at the current version.
    const QList<Case> cases = {
        {"first start", QString(), false, true},
        {"current version, site present", QStringLiteral("3"), true, false},
        {"older version", QStringLiteral("2"), true, true},
        {"unset version, site present", QString(), true, true},
        {"current version, page deleted", QStringLiteral("3"), false, true},
    };
    const QString site = ApplicationExtras::startSiteDirectory();
    const QByteArray page = ltf::test::readFile(resource(QStringLiteral("start.lanternfold.localhost/index.html")));
    ASSERT_FALSE(page.isEmpty());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rebuilds the site from scratch with a stale config.json, which must be
        // rewritten as JSON with version and websites even when the site is kept.
        QDir(site).removeRecursively();
        QDir().mkpath(site);
        write(site + QStringLiteral("/config.json"), "stale");
        if (c.sitePresent) {
            write(site + QStringLiteral("/index.html"), "edited page");
            write(site + QStringLiteral("/extra.txt"), "mine");
        }
        if (c.version.isEmpty())
            Defaults::standard().removeObject(QStringLiteral("startWebsiteVersion"));
        else
            Defaults::standard().setString(QStringLiteral("startWebsiteVersion"), c.version);

        delegate->copyStartSite();

        EXPECT_EQ(stored("startWebsiteVersion"), QStringLiteral("3"));
        // A replaced site holds the shipped files and loses extra.txt, so replacement clears the
        // folder rather than copying over it.
        if (c.replaced) {
            EXPECT_EQ(ltf::test::readFile(site + QStringLiteral("/index.html")), page);
            EXPECT_TRUE(QFileInfo::exists(site + QStringLiteral("/start.js")));
            EXPECT_TRUE(QFileInfo::exists(site + QStringLiteral("/start.css")));
            EXPECT_FALSE(QFileInfo::exists(site + QStringLiteral("/extra.txt")));
        } else {
            EXPECT_EQ(ltf::test::readFile(site + QStringLiteral("/index.html")), QByteArray("edited page"));
            EXPECT_EQ(ltf::test::readFile(site + QStringLiteral("/extra.txt")), QByteArray("mine"));
        }
        const QJsonObject config = QJsonDocument::fromJson(ltf::test::readFile(site + QStringLiteral("/config.json"))).object();
        EXPECT_TRUE(config.contains(QStringLiteral("version")));
        EXPECT_TRUE(config.value(QStringLiteral("websites")).isArray());
    }
}

TEST_F(ResourceTemplatesTest, StartSiteReplacesALinkWithoutFollowingIt)
{
    // A folder outside the support directory, holding a file that must survive.
    const QString elsewhere = makeFolder(QStringLiteral("elsewhere"));
    write(elsewhere + QStringLiteral("/keep.txt"), "keep");
    const QString site = ApplicationExtras::LTFApplicationSupportDirectory() + QStringLiteral("/start.lanternfold.localhost");
    QDir(site).removeRecursively();
    // The start-site path is made a symbolic link to that folder. copyStartSite must replace the
    // link itself with a real folder and leave the target's contents alone.
    ASSERT_TRUE(QFile::link(elsewhere, site));

    delegate->copyStartSite();

    EXPECT_EQ(ltf::test::readFile(elsewhere + QStringLiteral("/keep.txt")), QByteArray("keep"));
    EXPECT_FALSE(QFileInfo(site).isSymLink());
    EXPECT_TRUE(QFileInfo(site + QStringLiteral("/index.html")).isFile());
}

} // namespace
} // namespace ltf::test
