/*
 * Tests the RecipeManager installers end to end against a local HTTP server that serves fixture
 * archives. SetUp builds small zip archives from fixture files and registers a route for each one.
 * It points the shared Environment at the server and creates a website whose folder already holds
 * an index.php and a user file, plus a second website that is marked dirty. Each test runs one
 * installer through install(), which waits for the finished signal, then checks the folder with
 * siteEntries(), the recorded alerts, the change tracker, the defaults and the databases. Setting
 * the failing flag makes every archive route answer 404 instead.
 */
#include "recipes/recipe_manager.h"

#include "platform/alerts.h"
#include "platform/defaults.h"
#include "platform/zip_archive.h"
#include "server/keys.h"
#include "server/main_window_access.h"
#include "server/wendle_compiler.h"
#include "store/change_tracker.h"
#include "support/http_server.h"
#include "recipes_fixture.h"
#include "support/spin.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMainWindow>
#include <QSignalSpy>

#include <atomic>

using namespace ltf;
using ltf::test::readFile;
using ltf::test::spinUntil;

namespace {

// Route handlers reach the archive members through pointers, so these members must stay alive
// until TearDown stops the server.
class RecipeManagerTest : public ltf::test::RecipesTest {
protected:
    void SetUp() override
    {
        RecipesTest::SetUp();
        // A skipped base fixture leaves no machine to install into, so nothing further is built.
        if (IsSkipped())
            return;
        // Archives made here from small fixture files.
        kirby = archive(QStringLiteral("kirby"), {{"kirby/index.php", "kirby index"},
                                                  {"kirby/site/config/config.php", "<?php\nc::set('license', '');"},
                                                  {"kirby/panel/app.js", "panel"}});
        // Joomla's files sit at the archive root, unlike Kirby's, which sit under a top kirby
        // folder that the installer strips.
        joomla = archive(QStringLiteral("joomla"), {{"index.php", "joomla index"}, {"administrator/admin.php", "admin"}});
        // WordPress with a plugin that comes as an archive of its own.
        writeFile(QStringLiteral("fixtures/plugin/hello/hello.php"), "hello plugin");
        // The plugin folder is zipped into wp-content before the WordPress archive is made, so the
        // outer archive carries an inner hello.zip that the install has to unpack.
        EXPECT_TRUE(ZipArchive::createZipFileAtPath(makeFolder(QStringLiteral("fixtures/wordpress/wordpress/wp-content"))
                                                        + QStringLiteral("/hello.zip"),
                                                    home() + QStringLiteral("/fixtures/plugin")));
        wordpress = archive(QStringLiteral("wordpress"),
                            {{"wordpress/index.php", "wp index"},
                             {"wordpress/wp-config-sample.php",
                              "define( 'DB_NAME', 'database_name_here' );\ndefine( 'DB_USER', 'username_here' );\n"
                              "define( 'DB_PASSWORD', 'password_here' );\n"}});
        // The extra name replaces the kirby/index.php entry with one that climbs two folders up;
        // the Drupal route serves it, to show that nothing is written outside the site.
        hostile = archive(QStringLiteral("hostile"), {{"kirby/index.php", "evil"}}, "../../evil.php");

        auto& s = server.server();
        // Each handler keeps a pointer to a member QByteArray, not a copy, so it sends whatever
        // that member holds when the request arrives.
        auto serve = [this](const QByteArray* bytes, const char* path) {
            server.server().Get(path, [this, bytes](const httplib::Request&, httplib::Response& res) {
                // failing is read here by the handler and written by the test loop, which is why
                // it is a std::atomic.
                if (failing) {
                    res.status = 404;
                    res.set_content("Not Found", "text/plain");
                    return;
                }
                res.set_content(bytes->toStdString(), "application/zip");
            });
        };
        serve(&kirby, "/recipes/kirby.zip");
        serve(&joomla, "/recipes/joomla.zip");
        serve(&wordpress, "/latest.zip");
        serve(&hostile, "/recipes/drupal.zip");
        // Promises more than it sends, then hangs up.
        s.Get("/recipes/phpMyAdmin.zip", [this](const httplib::Request&, httplib::Response& res) {
            // Announces the full Kirby length but writes only half of it on the first call and
            // returns false on any later call, so the connection closes early; a 1000-byte
            // archive, for example, arrives as 500 bytes.
            res.set_content_provider(size_t(kirby.size()), "application/zip", [this](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset > 0)
                    return false;
                sink.write(kirby.constData(), size_t(kirby.size() / 2));
                return true;
            });
        });
        // The environment URLs are taken from the running server, so they can only be set after
        // start succeeds.
        ASSERT_TRUE(server.start());
        Environment& environment = Environment::shared();
        // Kirby, Joomla, Drupal and phpMyAdmin are fetched from /recipes/ under this base;
        // WordPress comes from its own URL.
        environment.downloadServerBaseURL = server.url(QString()).toString();
        environment.wordPressArchiveURL = server.url(QStringLiteral("/latest.zip")).toString();
        environment.downloadsDirectory = makeFolder(QStringLiteral("Downloads"));

        site = makeFolder(QStringLiteral("sites/new-website"));
        // The install must overwrite this index.php and must keep mine.txt; the WordPress install
        // is the exception, because it replaces the whole folder.
        writeFile(QStringLiteral("sites/new-website/index.php"), "old index");
        writeFile(QStringLiteral("sites/new-website/mine.txt"), "the user's own");
        website = createWebsite([&](Website& w) {
            w.setDomainName(QStringLiteral("new-website"));
            w.setLocalPath(site);
        });
        other = createWebsite([&](Website& w) { w.setDomainName(QStringLiteral("other")); });
        // The other website is left dirty so a test can tell whether an install applies every
        // pending change, not only those of its own website.
        ChangeTracker::sharedInstance().markWebsiteDirty(other->guid());
        // The machine already mounts the website's folder: an install needs no reload.
        WendleCompiler(ApplicationExtras::wendleFilePath()).compile();
    }
    void TearDown() override
    {
        // The server is stopped before the base teardown, so no handler is still serving while the
        // fixture is taken down.
        server.stop();
        RecipesTest::TearDown();
    }

    // Writes each path/content pair under fixtures/<name>, zips that folder into
    // fixtures/<name>.zip and returns the archive's bytes. With extraName, every occurrence of the
    // 15-byte entry name kirby/index.php is overwritten by extraName, padded with '/' or cut to 15
    // bytes so no offset in the zip shifts; ../../evil.php becomes ../../evil.php/.
    QByteArray archive(const QString& name, const std::vector<std::pair<const char*, const char*>>& files,
                       const char* extraName = nullptr)
    {
        const QString folder = makeFolder(QStringLiteral("fixtures/") + name);
        QStringList names;
        for (const auto& [path, content] : files)
            writeFile(QStringLiteral("fixtures/%1/%2").arg(name, QLatin1String(path)), content);
        const QString path = home() + QStringLiteral("/fixtures/%1.zip").arg(name);
        EXPECT_TRUE(ZipArchive::createZipFileAtPath(path, folder));
        if (extraName) { // a name no folder can give: patch it into the archive
            QByteArray bytes = readFile(path);
            const QByteArray plain = QByteArray("kirby/index.php");
            const QByteArray evil = QByteArray(extraName).leftJustified(plain.size(), '/', true);
            bytes.replace(plain, evil);
            return bytes;
        }
        return readFile(path);
    }

    // Runs one installer to its end; answers whether it succeeded.
    bool install(void (RecipeManager::*recipe)(const WebsitePtr&))
    {
        // A fresh manager is made for each call, and the spy is attached before the recipe starts
        // so that an early finished signal is not missed.
        RecipeManager manager;
        QSignalSpy finished(&manager, &RecipeManager::finished);
        (manager.*recipe)(website);
        // The installer has to run asynchronously: when the call returns it is still busy and its
        // download window is showing.
        EXPECT_TRUE(manager.isBusy());
        EXPECT_TRUE(manager.downloadWindow() && manager.downloadWindow()->isVisible());
        EXPECT_TRUE(spinUntil([&] { return !finished.isEmpty(); }));
        EXPECT_FALSE(manager.isBusy());
        // The first argument of the first finished emission is the success flag; if the wait times
        // out, install() reports failure.
        return !finished.isEmpty() && finished.first().first().toBool();
    }

    // Lists every file and folder under the site, hidden ones included, as sorted paths relative
    // to the site, so two snapshots compare exactly. For example, mid(site.size()) turns
    // <site>/wp-content/hello into /wp-content/hello.
    QStringList siteEntries() const
    {
        QStringList entries;
        QDirIterator it(site, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            entries << it.next().mid(site.size());
        entries.sort();
        return entries;
    }

    ltf::test::HttpServer server;
    std::atomic<bool> failing{false};
    QByteArray kirby, joomla, wordpress, hostile;
    QString site;
    WebsitePtr website, other;
};

} // namespace

TEST_F(RecipeManagerTest, KirbyUnpacksWithoutItsTopFolderOverTheWebsite)
{
    // Stale kirby.zip files in Downloads and in the site must not be taken for the download;
    // afterwards the site's copy has to equal the archive that was served.
    writeFile(QStringLiteral("Downloads/kirby.zip"), "a stale archive of an earlier install");
    writeFile(QStringLiteral("sites/new-website/kirby.zip"), "the archive of an earlier install");
    ASSERT_TRUE(install(&RecipeManager::installKirbyInto));
    EXPECT_EQ(readFile(site + QStringLiteral("/index.php")), "kirby index"); // overwritten
    EXPECT_EQ(readFile(site + QStringLiteral("/mine.txt")), "the user's own"); // kept
    EXPECT_EQ(readFile(site + QStringLiteral("/panel/app.js")), "panel");
    // The installer appends the panel.install setting after the config.php content that came from
    // the archive.
    EXPECT_EQ(readFile(site + QStringLiteral("/site/config/config.php")),
              "<?php\nc::set('license', '');\n\nc::set('panel.install', true);");
    EXPECT_EQ(readFile(site + QStringLiteral("/kirby.zip")), kirby); // the new archive stays in the folder
    // No kirby folder remains in the site, because the top folder was stripped rather than copied.
    EXPECT_FALSE(QFileInfo::exists(site + QStringLiteral("/kirby")));

    // Finishing steps: applied (every pending change), marked clean once
    // Apache took it, told.
    EXPECT_TRUE(Defaults::standard().boolForKey(QString::fromLatin1(kUserDefaultsHasInstalledStartSite)));
    // The change tracker turns clean only after the asynchronous apply, so the test spins on it.
    EXPECT_TRUE(spinUntil([] { return !ChangeTracker::sharedInstance().isDirty(); }));
    ASSERT_EQ(alerts->alerts().size(), 1);
    EXPECT_EQ(alerts->alerts().first().messageText, QStringLiteral("Kirby Has Been Installed"));
    EXPECT_EQ(alerts->alerts().first().informativeText, QStringLiteral("The Kirby CMS package has been installed into the selected website."));
    EXPECT_EQ(alerts->alerts().first().window, mainWindow.get());
    EXPECT_EQ(website->defaultsDatabases(), QStringList()); // only WordPress makes a database
    // No mysql command reached the sudo log.
    EXPECT_FALSE(readFile(sudoLog).contains("mysql"));
}

TEST_F(RecipeManagerTest, JoomlaKeepsEveryPathLevel)
{
    // The only alert gives the database credentials, and its text must contain kPassword.
    ASSERT_TRUE(install(&RecipeManager::installJoomlaInto));
    EXPECT_EQ(readFile(site + QStringLiteral("/index.php")), "joomla index");
    EXPECT_EQ(readFile(site + QStringLiteral("/administrator/admin.php")), "admin");
    EXPECT_EQ(readFile(site + QStringLiteral("/joomla.zip")), joomla);
    ASSERT_EQ(alerts->alerts().size(), 1);
    EXPECT_EQ(alerts->alerts().first().messageText, QStringLiteral("Joomla Database Username and Password"));
    EXPECT_TRUE(alerts->alerts().first().informativeText.contains(QString::fromUtf8(kPassword)));
}

TEST_F(RecipeManagerTest, WordPressReplacesTheFolderAndGetsItsDatabase)
{
    ASSERT_TRUE(install(&RecipeManager::installWordPressInto));
    // The folder is replaced, not merged: mine.txt is gone, and the inner hello.zip is unpacked
    // and not kept.
    EXPECT_EQ(siteEntries(), (QStringList{QStringLiteral("/index.php"), QStringLiteral("/wp-config-sample.php"),
                                          QStringLiteral("/wp-config.php"), QStringLiteral("/wp-content"),
                                          QStringLiteral("/wp-content/hello"), QStringLiteral("/wp-content/hello/hello.php")}));
    EXPECT_EQ(readFile(site + QStringLiteral("/wp-content/hello/hello.php")), "hello plugin"); // the plugin's archive unpacked
    EXPECT_EQ(readFile(site + QStringLiteral("/index.php")), "wp index");
    // The password's quote is escaped for PHP's single-quoted string.
    EXPECT_EQ(readFile(site + QStringLiteral("/wp-config.php")),
              "define( 'DB_NAME', 'new-website' );\ndefine( 'DB_USER', 'root' );\n"
              "define( 'DB_PASSWORD', 'pa ss\\'wo\"rd' );\n");
    // The hyphenated name stands between backquotes: the database exists.
    EXPECT_TRUE(spinUntil([&] { return db->databases().contains(QStringLiteral("new-website")); }));
    EXPECT_TRUE(spinUntil([&] { return website->defaultsDatabases() == QStringList{QStringLiteral("new-website")}; }));
    EXPECT_TRUE(spinUntil([] { return !ChangeTracker::sharedInstance().isDirty(); }));
    ASSERT_EQ(alerts->alerts().size(), 1);
    EXPECT_EQ(alerts->alerts().first().messageText, QStringLiteral("WordPress Has Been Installed"));
    // The replacement leaves nothing beside the site, so in the end the parent folder holds only
    // new-website.
    EXPECT_TRUE(spinUntil([&] { return QDir(QFileInfo(site).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot) == QStringList{QStringLiteral("new-website")}; }));
}

TEST_F(RecipeManagerTest, AFailedDownloadOrHostileArchiveChangesNothing)
{
    // The snapshot is taken once, before any case, and every case must leave the folder exactly
    // like it.
    const QStringList before = siteEntries();
    struct Case {
        const char* what;
        void (RecipeManager::*recipe)(const WebsitePtr&);
        bool notFound;
        const char* title;
    };
    const Case cases[] = {
        {"WordPress answered 404", &RecipeManager::installWordPressInto, true, "WordPress Could Not Be Installed"},
        {"Kirby answered 404", &RecipeManager::installKirbyInto, true, "Kirby Could Not Be Installed"},
        {"phpMyAdmin cut off", &RecipeManager::installPHPMyAdminInto, false, "phpMyAdmin Could Not Be Installed"},
        {"Drupal with a name leading out", &RecipeManager::installDrupalInto, false, "Drupal Could Not Be Installed"},
    };
    for (const Case& c : cases) {
        // Only the 404 cases set failing; with it false, the phpMyAdmin route still cuts off and
        // the Drupal route still serves the hostile archive.
        failing = c.notFound;
        // Alerts build up across cases, so each case checks only the one alert it adds.
        const int shown = int(alerts->alerts().size());
        EXPECT_FALSE(install(c.recipe)) << c.what;
        EXPECT_EQ(siteEntries(), before) << c.what;
        EXPECT_EQ(readFile(site + QStringLiteral("/index.php")), "old index") << c.what;
        ASSERT_EQ(alerts->alerts().size(), shown + 1) << c.what;
        EXPECT_EQ(alerts->alerts().last().messageText, QString::fromLatin1(c.title)) << c.what;
        // The other website is still dirty, which shows that no apply ran.
        EXPECT_TRUE(ChangeTracker::sharedInstance().isDirty()) << c.what; // no finishing steps
        EXPECT_FALSE(Defaults::standard().boolForKey(QString::fromLatin1(kUserDefaultsHasInstalledStartSite))) << c.what;
    }
    // No case created a database, the WordPress case included.
    EXPECT_TRUE(db->databases().isEmpty());
    EXPECT_EQ(website->defaultsDatabases(), QStringList());
    // The climbing entry wrote nothing into the home folder, and the site's parent still holds
    // only the site.
    EXPECT_FALSE(QFileInfo::exists(home() + QStringLiteral("/evil.php")));
    EXPECT_EQ(QDir(QFileInfo(site).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("new-website")});
}
