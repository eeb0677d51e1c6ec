/*
 * Tests the values a Website derives from its settings: URLs under the port and LAN hooks, the
 * virtual-host text built from a template, certificate lines, favicon lookup, settings and backup
 * values, the sidebar node, the dirty state and how outline items sort. Each test gets a store
 * from StoreTest. Hooks set through StoreHooks are cleared in TearDown, so no test sees another's
 * LAN address or port helper. The helpers make the "shop" site in its own folder and write the
 * template where ApplicationExtras looks for it.
 */
#include "platform/defaults.h"
#include "store/application_extras.h"
#include "store/change_tracker.h"
#include "store/keys.h"
#include "store/store_hooks.h"
#include "support/store_fixture.h"

#include <QDir>
#include <QFile>
#include <QImage>

using namespace ltf;

namespace {

// One placeholder per line, so each substitution shows up on its own line of the result;
// serverName and webRoot appear twice, in DocumentRoot and in the Directory block, so both uses
// are checked.
const char* kTemplate =
    "<VirtualHost *:80>\n"
    "\tServerName {{serverName}}.lanternfold.localhost\n"
    "\t{{xipAlias}}\n"
    "\t{{domainAlias}}\n"
    "\tDocumentRoot /var/www/{{serverName}}.lanternfold.localhost{{webRoot}}\n"
    "\t# {{documentRoot}}\n"
    "\t{{virtualHostDirectives}}\n"
    "\t<Directory /var/www/{{serverName}}.lanternfold.localhost{{webRoot}}>\n"
    "\t\t{{directoryDirectives}}\n"
    "\t</Directory>\n"
    "\tSSLCertificateFile {{SSLCertificateFile}}\n"
    "\tSSLCertificateKeyFile {{SSLCertificateKeyFile}}\n"
    "\t{{SSLCertificateChainFile}}\n"
    "</VirtualHost>\n";

} // namespace

class WebsiteValues : public ltf::test::StoreTest {
protected:
    void TearDown() override
    {
        // Clears the LAN address and port helper hooks before the base teardown, so their
        // overrides do not outlive the test that set them.
        StoreHooks::reset();
        StoreTest::TearDown();
    }
    // Makes a folder and a website named "shop" whose local path is that folder; the expected host
    // names below all start with this name.
    WebsitePtr shop()
    {
        const QString folder = makeFolder(QStringLiteral("sites/shop"));
        return createWebsite([&](Website& w) {
            w.setDomainName(QStringLiteral("shop"));
            w.setLocalPath(folder);
        });
    }
    // Writes VirtualHost.conf into the templates directory; until it exists, confString gives no
    // value. A failing ASSERT here returns only from this helper, and the test goes on.
    void installTemplate(const QByteArray& text = kTemplate)
    {
        QFile file(ApplicationExtras::templatesDirectory() + QStringLiteral("/VirtualHost.conf"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // Creates an empty file if it is missing; the temporary QFile closes it on destruction.
    void touch(const QString& path) { QFile(path).open(QIODevice::WriteOnly); }
};

TEST_F(WebsiteValues, UrlsFollowThePortHelperAndTheLanAddress)
{
    auto site = shop();
    // With no hooks the http URL carries :8080, https never does, and the LAN URL shows
    // "Loading..." because no address is known yet.
    EXPECT_EQ(site->localURL(), QStringLiteral("http://shop.lanternfold.localhost:8080"));
    EXPECT_EQ(site->httpsURL(), QStringLiteral("https://shop.lanternfold.localhost"));
    EXPECT_EQ(site->xipURL(), QStringLiteral("Loading..."));
    EXPECT_EQ(site->rawXIPHost(), QStringLiteral(""));

    StoreHooks::setLANAddress([] { return QStringLiteral("203.0.113.20"); });
    EXPECT_EQ(site->rawXIPHost(), QStringLiteral("shop.203.0.113.20.nip.io:8080"));
    EXPECT_EQ(site->xipURL(), QStringLiteral("http://shop.203.0.113.20.nip.io:8080"));

    // Once a port-forwarding program is known, sites answer on the default ports, so :8080 drops
    // out of both http URLs.
    StoreHooks::setPortForwardingProgram([] { return QStringLiteral("/usr/local/libexec/lanternfold/load-ports.sh"); });
    EXPECT_EQ(site->localURL(), QStringLiteral("http://shop.lanternfold.localhost"));
    EXPECT_EQ(site->httpsURL(), QStringLiteral("https://shop.lanternfold.localhost"));
    EXPECT_EQ(site->xipURL(), QStringLiteral("http://shop.203.0.113.20.nip.io"));

    // Disabled: no URLs, but the LAN host name still answers.
    edit(site, [](Website& w) { w.setEnabledValue(false); });
    EXPECT_EQ(site->localURL(), QStringLiteral(""));
    EXPECT_EQ(site->httpsURL(), QStringLiteral(""));
    EXPECT_EQ(site->xipURL(), QStringLiteral(""));
    // The raw host keeps working for a disabled site but loses its port; only the URLs go empty.
    EXPECT_EQ(site->rawXIPHost(), QStringLiteral("shop.203.0.113.20.nip.io"));

    // With no ngrok URL set, publicURL is a null string; setting one makes it the public URL and
    // turns the ngrok button into "Disconnect...".
    EXPECT_TRUE(site->publicURL().isNull());
    edit(site, [](Website& w) { w.setNgrokURL(QStringLiteral("https://abc.ngrok.io")); });
    EXPECT_EQ(site->publicURL(), QStringLiteral("https://abc.ngrok.io"));
    EXPECT_EQ(site->titleForNgrokButton(), QStringLiteral("Disconnect..."));
    // A group (second argument true) has no host name of its own, so both values are empty rather
    // than null.
    auto group = createWebsite({}, true);
    EXPECT_EQ(group->rawXIPHost(), QStringLiteral(""));
    EXPECT_EQ(group->publicURL(), QStringLiteral(""));
}

TEST_F(WebsiteValues, VirtualHostTextFillsEveryPlaceholder)
{
    auto site = shop();
    EXPECT_FALSE(site->confString().has_value()); // no template installed

    installTemplate();
    edit(site, [&](Website& w) {
        // An absolute web root inside the folder is cut down to the part below it, here "/public".
        w.setWebRoot(w.localPath() + QStringLiteral("/public"));
        w.setVirtualHostDirectives(QStringLiteral("Header set X-Site {{serverName}}"));
        w.setDirectoryDirectives(QStringLiteral("AllowOverride All"));
    });
    const QString text = site->confString().value();
    // xipAlias expands to two nip.io wildcard aliases, domainAlias to the bare name, the
    // documentRoot comment to the local path, and the chain line to nothing when no chain file
    // exists.
    const QString expected = QStringLiteral(
        "<VirtualHost *:80>\n"
        "\tServerName shop.lanternfold.localhost\n"
        "\tServerAlias shop.lanternfold.localhost.*.*.*.*.nip.io\n"
        "\tServerAlias shop.*.*.*.*.nip.io\n"
        "\tServerAlias shop\n"
        "\tDocumentRoot /var/www/shop.lanternfold.localhost/public\n"
        "\t# %1\n"
        "\tHeader set X-Site {{serverName}}\n" // inserted after the name was filled in
        "\t<Directory /var/www/shop.lanternfold.localhost/public>\n"
        "\t\tAllowOverride All\n"
        "\t</Directory>\n"
        "\tSSLCertificateFile /vagrant/server.crt\n"
        "\tSSLCertificateKeyFile /vagrant/server.key\n"
        "\t\n"
        "</VirtualHost>\n").arg(site->localPath());
    EXPECT_EQ(text, expected);

    // The part of the document root below the folder, however the two are written.
    const QString folder = site->localPath();
    // Each row pairs a local path and a web root written differently (empty, relative, "./x/",
    // absolute, with trailing slash, with "//" and "..") with the one DocumentRoot all must give.
    const struct {
        QString localPath;
        QString webRoot;
        const char* documentRoot;
    } roots[] = {
        {folder, QString(""), "/var/www/shop.lanternfold.localhost\n"},
        {folder, QStringLiteral("public"), "/var/www/shop.lanternfold.localhost/public\n"},
        {folder, QStringLiteral("./public/"), "/var/www/shop.lanternfold.localhost/public\n"},
        {folder + QLatin1Char('/'), folder + QStringLiteral("/public"), "/var/www/shop.lanternfold.localhost/public\n"},
        {folder + QLatin1Char('/'), folder, "/var/www/shop.lanternfold.localhost\n"},
        {folder, folder + QStringLiteral("//public/../public/"), "/var/www/shop.lanternfold.localhost/public\n"},
    };
    for (const auto& root : roots) {
        edit(site, [&](Website& w) {
            w.setLocalPath(root.localPath);
            w.setWebRoot(root.webRoot);
        });
        // The trailing "\n" in the expected text makes the match exact, so "/public/" or
        // "/public/.." would fail.
        EXPECT_TRUE(site->confString()->contains(QStringLiteral("DocumentRoot ") + QLatin1String(root.documentRoot)))
            << root.localPath.toStdString() << " " << root.webRoot.toStdString();
    }
}

TEST_F(WebsiteValues, CertificateLines)
{
    installTemplate();
    auto site = shop();
    const QString g = site->guid();
    // Custom certificates live in one folder, named by the site's guid with the endings .crt, .key
    // and .chain.
    const QString certs = ApplicationExtras::customCertsDirectory() + QLatin1Char('/') + g;
    struct Case {
        const char* name;
        QStringList files;
        bool certbot;
        QString certificate, key, chain;
    };
    const QString defaultCert = QStringLiteral("/vagrant/server.crt");
    const QString defaultKey = QStringLiteral("/vagrant/server.key");
    const QString customCert = QStringLiteral("/vagrant/certificates/%1.crt").arg(g);
    const QString customKey = QStringLiteral("/vagrant/certificates/%1.key").arg(g);
    const QString customChain = QStringLiteral("SSLCertificateChainFile /vagrant/certificates/%1.chain").arg(g);
    // The custom certificate and key are used only as a pair; a lone .crt still gives the
    // defaults. The chain line depends only on .chain. Certbot replaces all three with Let's
    // Encrypt paths named by the domain.
    const Case cases[] = {
        {"none", {}, false, defaultCert, defaultKey, QString("")},
        {"crt only", {QStringLiteral(".crt")}, false, defaultCert, defaultKey, QString("")},
        {"chain only", {QStringLiteral(".chain")}, false, defaultCert, defaultKey, customChain},
        {"pair", {QStringLiteral(".crt"), QStringLiteral(".key")}, false, customCert, customKey, QString("")},
        {"pair and chain", {QStringLiteral(".crt"), QStringLiteral(".key"), QStringLiteral(".chain")}, false, customCert, customKey, customChain},
        {"certbot", {QStringLiteral(".crt"), QStringLiteral(".key"), QStringLiteral(".chain")}, true,
         QStringLiteral("/etc/letsencrypt/live/shop/fullchain.pem"), QStringLiteral("/etc/letsencrypt/live/shop/privkey.pem"),
         QStringLiteral("Include /etc/letsencrypt/options-ssl-apache.conf")},
    };
    for (const Case& c : cases) {
        // Removes files left by the previous case, so each case sees only its own.
        for (const QString& ending : {QStringLiteral(".crt"), QStringLiteral(".key"), QStringLiteral(".chain")})
            QFile::remove(certs + ending);
        for (const QString& ending : c.files)
            touch(certs + ending);
        edit(site, [&](Website& w) { w.setUseCertbotValue(c.certbot); });
        const QString text = site->confString().value();
        EXPECT_TRUE(text.contains(QStringLiteral("SSLCertificateFile ") + c.certificate + QLatin1Char('\n'))) << c.name;
        EXPECT_TRUE(text.contains(QStringLiteral("SSLCertificateKeyFile ") + c.key + QLatin1Char('\n'))) << c.name;
        // The chain line is the last line before </VirtualHost>, so an empty chain is matched as a
        // bare tab.
        EXPECT_TRUE(text.contains(QStringLiteral("\t") + c.chain + QStringLiteral("\n</VirtualHost>"))) << c.name;
    }
    EXPECT_EQ(site->customCertificatePath(), certs + QStringLiteral(".crt"));
    EXPECT_EQ(site->customChainPath(), certs + QStringLiteral(".chain"));
}

TEST_F(WebsiteValues, FavIconSearchOrder)
{
    auto site = shop();
    EXPECT_FALSE(site->favIcon().has_value());
    QImage blue(4, 4, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(Qt::red);
    // Saving as ICO needs Qt's ICO plugin; without it the same name holds PNG data, which still
    // decodes.
    ASSERT_TRUE(red.save(site->localPath() + QStringLiteral("/favicon.ico"), "ICO") ||
                red.save(site->localPath() + QStringLiteral("/favicon.ico"), "PNG"));
    ASSERT_TRUE(blue.save(site->localPath() + QStringLiteral("/apple-touch-icon.png")));
    // Both files exist, but the 4-pixel apple-touch-icon wins over the 8-pixel favicon.ico, so it
    // comes first in the search.
    auto icon = site->favIcon();
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->width(), 4);

    // The web root is searched instead of the folder when set; a file that
    // does not decode ends the search.
    const QString root = makeFolder(QStringLiteral("sites/shop/public"));
    // This undecodable file is met before favicon-16x16.png, so the search stops with no icon.
    writeFile(QStringLiteral("sites/shop/public/android-chrome-192x192.png"), "not an image");
    ASSERT_TRUE(red.save(root + QStringLiteral("/favicon-16x16.png")));
    edit(site, [&](Website& w) { w.setWebRoot(root); });
    EXPECT_FALSE(site->favIcon().has_value());
    QFile::remove(root + QStringLiteral("/android-chrome-192x192.png"));
    // A relative web root is resolved inside the folder; with the bad file gone, the 8-pixel
    // favicon-16x16.png is found.
    edit(site, [&](Website& w) { w.setWebRoot(QStringLiteral("public")); }); // inside the folder
    ASSERT_TRUE(site->favIcon().has_value());
    EXPECT_EQ(site->favIcon()->width(), 8);
}

TEST_F(WebsiteValues, SettingsSuitesBackupKeysAndSidebarNode)
{
    auto site = shop();
    EXPECT_TRUE(site->defaultsDatabases().isEmpty());
    site->setDefaultDatabases({QStringLiteral("shop_db"), QStringLiteral("logs")});
    Defaults::resetAll(); // a fresh read from disk
    EXPECT_EQ(site->defaultsDatabases(), (QStringList{QStringLiteral("shop_db"), QStringLiteral("logs")}));

    // Removes any stored expansion state for this guid, so the flag starts from its default,
    // false.
    Defaults::suite(QString::fromLatin1(kUserDefaultsDefaultExpansionsDomain)).removeObject(site->guid());
    EXPECT_FALSE(site->newIsExpanded());
    site->setNewIsExpanded(true);
    EXPECT_TRUE(site->newIsExpanded());

    const QVariantMap backup = site->backupDictionary();
    EXPECT_EQ(backup.value(QStringLiteral("name")).toString(), QStringLiteral("shop"));
    EXPECT_EQ(backup.value(QStringLiteral("guid")).toString(), site->guid());
    EXPECT_EQ(backup.value(QStringLiteral("originalPath")).toString(), site->localPath());
    // An unset web root is stored as an empty string, not left out.
    EXPECT_EQ(backup.value(QStringLiteral("webRoot")).toString(), QStringLiteral(""));
    EXPECT_TRUE(backup.value(QStringLiteral("created")).toDateTime().isValid());
    EXPECT_FALSE(backup.contains(QStringLiteral("virtalHostDirectives"))); // absent: left out
    EXPECT_FALSE(backup.contains(QStringLiteral("directoryDirectives")));

    // A website's node is a leaf that can be selected; it carries the guid, the name, the sort
    // order and a pointer back to the site.
    auto node = site->outlineItem();
    EXPECT_EQ(node->theID, site->guid());
    EXPECT_EQ(node->title, QStringLiteral("shop"));
    EXPECT_FALSE(node->isExpandable);
    EXPECT_TRUE(node->isSelectable);
    EXPECT_EQ(node->sortOrder, site->sortOrderValue());
    EXPECT_EQ(node->value, site);
}

TEST_F(WebsiteValues, DirtyWebsitesSayTheyHavePendingChanges)
{
    auto site = shop();
    EXPECT_EQ(site->validityReason(), QStringLiteral("Website is correctly configured"));
    // Dirty state is kept by guid in the shared tracker, not on the website object, and it changes
    // the validity text.
    ChangeTracker::sharedInstance().markWebsiteDirty(site->guid());
    EXPECT_TRUE(site->isDirty());
    EXPECT_EQ(site->validityReason(), QStringLiteral("Website has pending changes"));
}

TEST(OutlineItemOrder, SortsBySortOrderThenLowerCasedTitle)
{
    auto node = [](const char* title, qint64 order) {
        auto item = std::make_shared<OutlineItem>();
        item->title = QString::fromLatin1(title);
        item->sortOrder = order;
        return item;
    };
    OutlineItem parent;
    EXPECT_TRUE(parent.sortedChildren().empty());
    // A node starts with sort order 99999 and can be neither expanded nor selected.
    EXPECT_EQ(parent.sortOrder, 99999);
    EXPECT_FALSE(parent.isExpandable || parent.isSelectable);
    // Sorting is by sortOrder, then by lower-cased title: in order 2, the two empty titles come
    // first, then alpha, Beta, charlie; bravo's order 4 puts it last despite its name.
    for (auto child : {node("bravo", 4), node("charlie", 2), node("alpha", 2), node("Beta", 2), node("", 2), node("", 2)})
        parent.addChild(child);
    // Index 4 is the first empty-titled child; it must come first again because the sort keeps
    // equal keys in insertion order.
    auto firstGroup = parent.children[4];
    QStringList order;
    for (const auto& child : parent.sortedChildren())
        order << child->title;
    EXPECT_EQ(order, (QStringList{QString(), QString(), QStringLiteral("alpha"), QStringLiteral("Beta"),
                                  QStringLiteral("charlie"), QStringLiteral("bravo")}));
    EXPECT_EQ(parent.sortedChildren().front(), firstGroup); // equal keys keep their order
    // addChild points each child's parent back at the node that holds it.
    EXPECT_EQ(parent.children[0]->parent, &parent);
}
