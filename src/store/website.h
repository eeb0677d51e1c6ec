#pragma once

#include "platform/record_store.h"
#include "store/outline_item.h"

#include <QDateTime>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ltf {

class Website;
using WebsitePtr = std::shared_ptr<Website>;
using Websites = std::vector<WebsitePtr>;

// The one stored record of the program: a website (a host name served from
// a folder) or a group of websites.  Records nest through parent/children
// and are ordered among siblings by sortOrder.
class Website : public Record {
public:
    // The stored name with the name rules applied, as an SQL expression.
    static constexpr const char* kNameExpression = "lower(replace(domainName, ' ', ''))";

    static QString entityName(); // "Website"
    static EntityDescription entityDescription();

    // Creating and fetching (in the given context).
    static WebsitePtr create(RecordContext& context);
    static Websites findAll(RecordContext& context);
    static Websites findAllSorted(RecordContext& context, const QString& key, bool ascending);
    static Websites findByAttribute(RecordContext& context, const QString& key, const QVariant& value);
    static WebsitePtr findFirstByAttribute(RecordContext& context, const QString& key, const QVariant& value);
    static WebsitePtr fromRecord(const RecordPtr& record) { return std::dynamic_pointer_cast<Website>(record); }

    // A typed name after the name rules (lower case, no spaces).
    static QString normalizedName(const QString& name);
    // Whether a name can stand in a host name, a hosts line and a file name:
    // labels of letters a-z, digits and hyphens joined by dots, and not an
    // address.  hostNameProblem() says what is wrong and how to mend it
    // (empty when the name is a host name).
    static bool isHostName(const QString& name);
    static QString hostNameProblem(const QString& name);
    // A path cleaned by components ("." and ".." resolved, no slash at the
    // end); above the root is the root itself.
    static QString cleanedPath(const QString& path);
    // Whether path is folder or lies below it, compared by whole components
    // of the cleaned paths (so /Sites/abc2 is not inside /Sites/abc).
    static bool isInsideFolder(const QString& path, const QString& folder);
    // The folder a web root names for a website folder: an absolute web root
    // as it stands, a relative one inside the folder, none the folder
    // itself; cleaned by components.
    static QString documentRootFor(const QString& localPath, const QString& webRoot);
    // A free name for a new website: new-website, new-website-two, ...
    static QString chooseAvailableName(RecordContext& context);
    // One more than the largest sortOrder of all records (0 for none).
    static qint64 nextBiggestSortOrder(RecordContext& context, qint64 excludingID = 0);
    // Derived keys and the stored keys they change with.
    static QStringList keyPathsForValuesAffectingValueForKey(const QString& key);

    // Calls observer on the main thread whenever the key (a stored or a
    // derived one) of this record changes in the main context, until the
    // receiver is destroyed or the token is handed to the store's
    // removeKeyObserver().  Only records of the main context can be
    // observed; answers the token, or 0.
    int observe(const QString& key, QObject* receiver, std::function<void()> observer) const;

    // Stored attributes.  Absent texts are null QStrings.
    QString guid() const;
    void setGuid(const QString& guid);
    QString domainName() const;             // with the name rules; a group answers ""
    void setDomainName(const QString& name);
    QString primitiveDomainName() const;    // as stored
    QString localPath() const;
    void setLocalPath(const QString& path);
    QString webRoot() const;
    void setWebRoot(const QString& path);
    QString virtualHostDirectives() const;  // a group answers ""
    void setVirtualHostDirectives(const QString& text);
    QString directoryDirectives() const;    // a group answers ""
    void setDirectoryDirectives(const QString& text);
    QString ngrokURL() const;
    void setNgrokURL(const QString& url);   // a null QString removes it
    QString databaseName() const;
    void setDatabaseName(const QString& name);

    bool enabledValue() const;
    void setEnabledValue(bool enabled);
    bool isGroupValue() const;
    void setIsGroupValue(bool isGroup);
    bool isHeaderValue() const;
    void setIsHeaderValue(bool isHeader);
    bool useCertbotValue() const;
    void setUseCertbotValue(bool useCertbot);
    bool httpsEnabledValue() const;
    void setHttpsEnabledValue(bool value);
    bool autoRefreshEnabledValue() const;
    void setAutoRefreshEnabledValue(bool value);
    bool isExpandedValue() const;
    void setIsExpandedValue(bool value);
    qint64 sortOrderValue() const;
    void setSortOrderValue(qint64 sortOrder);

    WebsitePtr parentWebsite() const;
    Websites childWebsites() const;

    bool isPendingCreation() const { return m_isPendingCreation; }
    // Whether the website is served: enabled, named by a host name of its
    // own (the start page's name and a name another website had first are
    // taken), with a folder and a web root inside it.
    bool isValid() const;
    // What keeps a website from being served, tested in this order.
    enum class Problem {
        None,
        Group,
        Disabled,
        NameAndFolder,   // no name, and no usable folder
        NoName,
        NoFolder,        // no path
        TildeFolder,     // a path starting with "~/", which nothing expands
        RelativeFolder,
        FolderMissing,   // nothing at the path
        FolderIsFile,
        RootFolder,
        NotAHostName,
        StartPageName,
        TildeWebRoot,    // a web root starting with "~/", which nothing expands
        WebRootCharacters,
        WebRootOutside,  // the path names a folder outside the website's folder
        WebRootMissing,
        WebRootIsFile,
        WebRootLinkOutside, // a link on the way to the web root leads out of the folder
        WebRootLinkAbsolute, // a link on the way to the web root has an absolute target
        NameTaken,       // another website had the name first
    };
    Problem problem(bool withOtherWebsites = true) const;
    // What keeps a folder path from being a website's folder (None, or one
    // of the folder problems above).
    static Problem folderProblem(const QString& path);
    // The other websites named name may be served, or no longer, because
    // the website changedGUID changed: tells the change tracker (any thread).
    static void postNameChangedHands(const QString& name, const QString& changedGUID);
    // Every website whose name is name after the name rules.
    static Websites findAllNamed(RecordContext& context, const QString& name);
    // Every website that isValid(), in fetch order: the same answer as asking
    // each website, with the names' first owners found in one pass instead of
    // one query per website.
    static Websites findAllValid(RecordContext& context);

    // Derived values, computed on every call.
    QString localURL() const;
    // localURL() of a website known to be valid (findAllValid), not checked
    // again, with the portSuffix() its caller read once for many websites.
    QString localURLOfValidWebsite(const QString& portSuffix) const;
    QString httpsURL() const;
    // httpsURL() of a website known to be valid.
    QString httpsURLOfValidWebsite() const;
    QString rawXIPHost() const;
    QString xipURL() const;
    QString publicURL() const;
    QString titleForNgrokButton() const;
    std::optional<QString> confString() const;
    // The same from a template already read (one read serves many websites).
    QString confString(const QString& templateText) const;
    // The installed VirtualHost.conf, or absent when it cannot be read.
    static std::optional<QString> virtualHostTemplate();
    QString customCertificatePath() const;
    QString customPrivateKeyPath() const;
    QString customChainPath() const;
    bool customCertificateExists() const;
    bool customChainExists() const;
    bool isDirty() const;
    QString validityReason() const;
    bool newIsExpanded() const;
    void setNewIsExpanded(bool expanded) const;
    QStringList defaultsDatabases() const;
    void setDefaultDatabases(const QStringList& databases) const;
    QVariantMap backupDictionary() const;
    std::shared_ptr<OutlineItem> outlineItem();
    std::optional<QImage> favIcon() const;
    // The folder served as the document root (the cleaned local path, or
    // the web root inside it); empty without a local path.
    QString documentRootPath() const;

    // The port suffix of local URLs: "" with the port-forwarding helper, else ":8080".
    static QString portSuffix();

protected:
    void awakeFromInsert() override;
    void didChangeValueForKey(const QString& key) override;

private:
    bool hasNameOfAnEarlierWebsite() const;
    // Whether this website took its name before other did.
    bool namedBefore(const Website& other) const;

    // When the website took its present name (milliseconds since the epoch,
    // 0 for a name stored before names were dated).
    qint64 nameTakenDate() const;
    QString text(const char* key) const;
    bool flag(const char* key) const;

    bool m_isPendingCreation = false;
};

} // namespace ltf
