// The values every other part of the program derives from a website record.
#include "store/website.h"

#include "platform/defaults.h"
#include "store/application_extras.h"
#include "store/change_tracker.h"
#include "store/keys.h"
#include "store/store_hooks.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

namespace ltf {

namespace {

// Built once from the key constants and used by every URL builder below.
const QString kLocalDomain = QString::fromLatin1(kLocalSiteDomain);
const QString kWildcardDomain = QString::fromLatin1(kWildcardDNSDomain);

bool fileExists(const QString& path)
{
    return QFileInfo::exists(path);
}

} // namespace

QString Website::portSuffix()
{
    // ":8080" appears only when no port-forwarding program is set; with one, the default HTTP port
    // serves the site.
    return StoreHooks::portForwardingProgram().isEmpty() ? QStringLiteral(":8080") : QString("");
}

QString Website::localURL() const
{
    if (isGroupValue() || !isValid())
        return QString("");
    return localURLOfValidWebsite(portSuffix());
}

QString Website::localURLOfValidWebsite(const QString& portSuffix) const
{
    // Checks nothing; the caller must know the website is valid and chooses the suffix.
    return QStringLiteral("http://") + domainName() + QLatin1Char('.') + kLocalDomain + portSuffix;
}

QString Website::httpsURL() const
{
    if (isGroupValue() || !isValid())
        return QString("");
    return httpsURLOfValidWebsite();
}

QString Website::httpsURLOfValidWebsite() const
{
    // HTTPS URLs never carry the port suffix.
    return QStringLiteral("https://") + domainName() + QLatin1Char('.') + kLocalDomain;
}

QString Website::rawXIPHost() const
{
    const QString address = StoreHooks::lanAddress();
    // Unlike xipURL this skips the validity check; only groups and an unknown LAN address give an
    // empty host.
    if (isGroupValue() || address.isEmpty())
        return QString("");
    return domainName() + QLatin1Char('.') + address + QLatin1Char('.') + kWildcardDomain + portSuffix();
}

QString Website::xipURL() const
{
    if (isGroupValue() || !isValid())
        return QString("");
    if (StoreHooks::lanAddress().isEmpty())
        return QStringLiteral("Loading...");
    return QStringLiteral("http://%1").arg(rawXIPHost());
}

QString Website::publicURL() const
{
    if (isGroupValue())
        return QString("");
    return ngrokURL();
}

QString Website::titleForNgrokButton() const
{
    // A null ngrokURL, not just an empty one, decides that no tunnel is up.
    return ngrokURL().isNull() ? QStringLiteral("Connect") : QStringLiteral("Disconnect...");
}

QString Website::customCertificatePath() const
{
    // Custom files sit in customCertsDirectory and are named by guid, with the endings .crt, .key
    // and .chain.
    return ApplicationExtras::customCertsDirectory() + QLatin1Char('/') + guid() + QStringLiteral(".crt");
}

QString Website::customPrivateKeyPath() const
{
    return ApplicationExtras::customCertsDirectory() + QLatin1Char('/') + guid() + QStringLiteral(".key");
}

QString Website::customChainPath() const
{
    return ApplicationExtras::customCertsDirectory() + QLatin1Char('/') + guid() + QStringLiteral(".chain");
}

bool Website::customCertificateExists() const
{
    // A certificate counts only with its key; a lone .crt falls back to the shared server
    // certificate in confString.
    return fileExists(customCertificatePath()) && fileExists(customPrivateKeyPath());
}

bool Website::customChainExists() const
{
    return fileExists(customChainPath());
}

std::optional<QString> Website::virtualHostTemplate()
{
    QFile file(ApplicationExtras::templatesDirectory() + QStringLiteral("/VirtualHost.conf"));
    // A missing or unreadable template gives nullopt, which confString passes on unchanged.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

std::optional<QString> Website::confString() const
{
    const std::optional<QString> text = virtualHostTemplate();
    if (!text)
        return std::nullopt;
    return confString(*text);
}

QString Website::confString(const QString& templateText) const
{
    QString text = templateText;

    const QString name = domainName();
    const QString path = localPath();
    QString certificate, key, chain;
    // Certbot wins over custom files; its paths are named by host name, not by guid.
    if (useCertbotValue()) {
        certificate = QStringLiteral("/etc/letsencrypt/live/%1/fullchain.pem").arg(name);
        key = QStringLiteral("/etc/letsencrypt/live/%1/privkey.pem").arg(name);
        chain = QStringLiteral("Include /etc/letsencrypt/options-ssl-apache.conf");
    } else {
        if (customCertificateExists()) {
            // Inside the machine the custom files appear under /vagrant/certificates with the same
            // guid names.
            certificate = QStringLiteral("/vagrant/certificates/%1.crt").arg(guid());
            key = QStringLiteral("/vagrant/certificates/%1.key").arg(guid());
        } else {
            certificate = QStringLiteral("/vagrant/server.crt");
            key = QStringLiteral("/vagrant/server.key");
        }
        // The chain line is chosen separately from the certificate pair; an empty value just
        // removes the placeholder.
        chain = customChainExists() ? QStringLiteral("SSLCertificateChainFile /vagrant/certificates/%1.chain").arg(guid())
                                    : QString("");
    }
    // The document root below the folder, with a leading slash ("" for the
    // folder itself); the machine mounts only the folder.
    QString relativeRoot("");
    const QString folder = cleanedPath(path);
    const QString documentRoot = documentRootPath();
    // A document root equal to the folder, or outside it, leaves relativeRoot empty.
    if (documentRoot != folder && isInsideFolder(documentRoot, folder))
        relativeRoot = documentRoot.mid(folder.endsWith(QLatin1Char('/')) ? folder.size() - 1 : folder.size());

    // In this order; a value inserted earlier is itself subject to later replacements.
    const std::pair<const char*, QString> replacements[] = {
        {"{{serverName}}", name},
        {"{{xipAlias}}", QStringLiteral("ServerAlias ") + name + QLatin1Char('.') + kLocalDomain + QStringLiteral(".*.*.*.*.")
                             + kWildcardDomain + QStringLiteral("\n\tServerAlias ") + name + QStringLiteral(".*.*.*.*.")
                             + kWildcardDomain},
        {"{{domainAlias}}", QStringLiteral("ServerAlias %1").arg(name)},
        {"{{documentRoot}}", path},
        {"{{virtualHostDirectives}}", virtualHostDirectives()},
        {"{{directoryDirectives}}", directoryDirectives()},
        {"{{webRoot}}", relativeRoot},
        {"{{SSLCertificateFile}}", certificate},
        {"{{SSLCertificateKeyFile}}", key},
        {"{{SSLCertificateChainFile}}", chain},
    };
    // Because the directives come before "{{webRoot}}", a directive that contains that placeholder
    // gets the relative root as well.
    for (const auto& [placeholder, value] : replacements)
        text.replace(QLatin1String(placeholder), value);
    return text;
}

bool Website::isDirty() const
{
    if (isGroupValue())
        return false;
    // Dirty means the change tracker still holds this guid; groups are never dirty.
    return ChangeTracker::sharedInstance().containsGUID(guid());
}

bool Website::newIsExpanded() const
{
    return Defaults::suite(QString::fromLatin1(kUserDefaultsDefaultExpansionsDomain)).boolForKey(guid());
}

void Website::setNewIsExpanded(bool expanded) const
{
    Defaults& suite = Defaults::suite(QString::fromLatin1(kUserDefaultsDefaultExpansionsDomain));
    suite.setBool(guid(), expanded);
    // Synchronised after each write so the value is stored at once.
    suite.synchronize();
}

QStringList Website::defaultsDatabases() const
{
    return Defaults::suite(QString::fromLatin1(kUserDefaultsDefaultDatabasesDomain)).stringArrayForKey(guid());
}

void Website::setDefaultDatabases(const QStringList& databases) const
{
    Defaults& suite = Defaults::suite(QString::fromLatin1(kUserDefaultsDefaultDatabasesDomain));
    suite.setObject(guid(), databases);
    suite.synchronize();
}

QVariantMap Website::backupDictionary() const
{
    QVariantMap dictionary;
    // Stamped with the time of the call, not of the website's creation.
    dictionary.insert(QStringLiteral("created"), QDateTime::currentDateTime());
    const std::pair<const char*, QString> entries[] = {
        {"name", domainName()},
        {"guid", guid()},
        {"originalPath", localPath()},
        {"webRoot", webRoot()},
        {"directoryDirectives", directoryDirectives()},
        {"virtalHostDirectives", virtualHostDirectives()},
    };
    for (const auto& [key, value] : entries)
        if (!value.isNull())
            dictionary.insert(QString::fromLatin1(key), value);
    return dictionary;
}

std::shared_ptr<OutlineItem> Website::outlineItem()
{
    auto item = std::make_shared<OutlineItem>();
    item->theID = guid();
    item->title = domainName();
    // Only groups expand; headers cannot be selected.
    item->isExpandable = isGroupValue();
    item->isSelectable = !isHeaderValue();
    item->sortOrder = sortOrderValue();
    // shared_from_this requires the website to be owned by a shared_ptr already.
    item->value = std::static_pointer_cast<Website>(shared_from_this());
    return item;
}

std::optional<QImage> Website::favIcon() const
{
    // Icons are looked for in the document root, so a web root changes where they are found.
    const QString folder = documentRootPath();
    if (folder.isEmpty())
        return std::nullopt;
    // The array's order decides which icon wins when several exist.
    static const char* const names[] = {"android-chrome-192x192.png", "android-chrome-512x512.png", "apple-touch-icon.png",
                                        "favicon-16x16.png", "favicon-32x32.png", "favicon.ico"};
    for (const char* name : names) {
        const QFileInfo file(folder + QLatin1Char('/') + QString::fromLatin1(name));
        if (!file.exists() || !file.isFile() || !file.isReadable())
            continue;
        QImage image(file.absoluteFilePath());
        if (image.isNull())
            return std::nullopt; // the first file found decides, even when it does not decode
        return image;
    }
    return std::nullopt;
}

} // namespace ltf
