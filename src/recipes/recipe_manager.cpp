/*
 * Runs each one-click install as a chain of steps. start opens a download window. downloaded
 * unzips the saved archive on a background thread into a staging folder beside the website's.
 * unpacked then moves the result into the website folder on the main thread. A failing step calls
 * fail, which logs, shows an alert and emits finished(false). Success ends in finishingSteps,
 * which saves the store, applies configuration changes, shows the recipe's alert and emits
 * finished(true). The five public installers differ only in the Recipe they build. Every
 * asynchronous callback holds a QPointer to the manager and stops if the manager was destroyed
 * meanwhile.
 */
#include "recipes/recipe_manager.h"

#include "platform/alerts.h"
#include "platform/dispatch.h"
#include "platform/environment.h"
#include "platform/log.h"
#include "platform/zip_archive.h"
#include "recipes/folder_swap.h"
#include "recipes/keys.h"
#include "server/atomic_file.h"
#include "server/configurator.h"
#include "server/download_window_controller.h"
#include "server/main_window_access.h"
#include "server/mysql_commands.h"
#include "server/ssh_manager.h"
#include "server/vm_environment.h"
#include "store/website_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ltf {

// What differs between the five installers.
struct RecipeManager::Recipe {
    // WordPress takes the archive's wordpress subfolder and replaces the website folder's contents
    // with it. Unpack merges the whole archive into the folder and keeps the archive file there.
    enum class Kind { WordPress, Unpack };
    Kind kind = Kind::Unpack;
    QString application;
    QUrl archiveURL;
    QString archiveName; // the name the archive keeps in the website's folder
    // Passed unchanged to the unzip options: Kirby, phpMyAdmin and Drupal use 1, Joomla and
    // WordPress 0.
    int stripComponents = 0;
    QString downloadTitle;
    QString downloadDescription;
    // Shown by finishingSteps on success. For phpMyAdmin, Drupal and Joomla the text already holds
    // the MySQL root password.
    QString alertTitle;
    QString alertText;
};

namespace {

// The key strings are UTF-8, so they are decoded as such.
QString text(const char* literal)
{
    return QString::fromUtf8(literal);
}

QUrl downloadServer(const char* path)
{
    // Plain concatenation: the archive paths begin with '/', so a base URL ending in '/' would
    // give "//".
    return QUrl(Environment::shared().downloadServerBaseURL + QString::fromLatin1(path));
}

// A value inside a PHP single-quoted string.
QString phpSingleQuoted(QString value)
{
    // Backslashes are doubled first, so the backslashes added before quotes are not doubled again:
    // a\b becomes a\\b and it's becomes it\'s.
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return value;
}

// Reads the whole file as UTF-8, passes it through edit and writes the result back atomically.
// Returns false if the file cannot be opened, in which case nothing is written, or if the write
// fails.
bool editFile(const QString& path, const std::function<QString(QString)>& edit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QString contents = QString::fromUtf8(file.readAll());
    file.close();
    return writeFileAtomically(path, edit(contents));
}

} // namespace

RecipeManager::RecipeManager(QObject* parent)
    : QObject(parent)
{
}

RecipeManager::~RecipeManager()
{
    // The window deletes itself when closed, so the QPointer is null if it is already gone.
    if (m_downloadWindow)
        m_downloadWindow->close();
}

void RecipeManager::installWordPressInto(const WebsitePtr& website)
{
    // The WordPress URL comes whole from Environment. No archiveName is needed because this kind
    // does not keep the archive.
    start({Recipe::Kind::WordPress, QStringLiteral("WordPress"), QUrl(Environment::shared().wordPressArchiveURL), QString(),
           0, text(kInstallWordPressTitle), text(kInstallWordPressDescription), text(kWordPressInstalledTitle),
           text(kWordPressInstalledText)},
          website);
}

void RecipeManager::installKirbyInto(const WebsitePtr& website)
{
    start({Recipe::Kind::Unpack, QStringLiteral("Kirby"), downloadServer(kKirbyArchivePath), text(kKirbyArchiveName), 1,
           text(kInstallKirbyTitle), text(kInstallKirbyDescription), text(kKirbyInstalledTitle), text(kKirbyInstalledText)},
          website);
}

void RecipeManager::installPHPMyAdminInto(const WebsitePtr& website)
{
    // The root password is read once, now, and baked into the alert text.
    start({Recipe::Kind::Unpack, QStringLiteral("phpMyAdmin"), downloadServer(kPHPMyAdminArchivePath),
           text(kPHPMyAdminArchiveName), 1, text(kInstallPHPMyAdminTitle), text(kInstallPHPMyAdminDescription),
           text(kPHPMyAdminInstalledTitle), text(kPHPMyAdminInstalledTextFormat).arg(vm::mysqlRootPassword())},
          website);
}

void RecipeManager::installDrupalInto(const WebsitePtr& website)
{
    start({Recipe::Kind::Unpack, QStringLiteral("Drupal"), downloadServer(kDrupalArchivePath), text(kDrupalArchiveName), 1,
           text(kInstallDrupalTitle), text(kInstallDrupalDescription), text(kDrupalInstalledTitle),
           text(kDrupalInstalledTextFormat).arg(vm::mysqlRootPassword())},
          website);
}

void RecipeManager::installJoomlaInto(const WebsitePtr& website)
{
    start({Recipe::Kind::Unpack, QStringLiteral("Joomla"), downloadServer(kJoomlaArchivePath), text(kJoomlaArchiveName), 0,
           text(kInstallJoomlaTitle), text(kInstallJoomlaDescription), text(kJoomlaInstalledTitle),
           text(kJoomlaInstalledTextFormat).arg(vm::mysqlRootPassword())},
          website);
}

void RecipeManager::start(const Recipe& recipe, const WebsitePtr& website)
{
    // Cleared only by finishingSteps or fail; if the manager is destroyed mid-install, neither
    // runs and finished is never emitted.
    m_busy = true;
    auto* window = new DownloadWindowController();
    // With this attribute, closing the window frees it and m_downloadWindow becomes null.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(recipe.downloadTitle, recipe.downloadDescription);
    window->showWindow();
    window->setFileURL(recipe.archiveURL);
    window->setOpenAfterComplete(false);
    m_downloadWindow = window;
    QPointer<RecipeManager> self(this);
    window->beginDownload([self, recipe, website](const std::optional<HttpResponse>&, const QString& savedPath,
                                                  const std::optional<HttpError>& error) {
        // The manager was destroyed during the download: the chain stops here with no alert.
        if (!self)
            return;
        // A download that reports no error but saved no file also fails, with its own reason.
        if (error || savedPath.isEmpty()) {
            self->fail(recipe, error ? error->message : QStringLiteral("The download saved no file."));
            return;
        }
        self->downloaded(recipe, website, savedPath);
    });
}

void RecipeManager::downloaded(const Recipe& recipe, const WebsitePtr& website, const QString& archive)
{
    // Unpacked off the main thread into a folder beside the website's, so
    // that nothing reaches the website before the whole archive is good.
    QString error;
    // An empty path means no staging folder was made; error then holds the reason.
    const QString staged = FolderSwap::makeStagingFolder(website->localPath(), QStringLiteral("install"), &error);
    if (staged.isEmpty()) {
        fail(recipe, error);
        return;
    }
    ZipArchive::UnzipOptions options;
    options.stripComponents = recipe.stripComponents;
    // WordPress archives may hold archives of their own (plugins, themes).
    options.nestedZipLevel = recipe.kind == Recipe::Kind::WordPress ? 1 : 0;
    QPointer<RecipeManager> self(this);
    // Only copies are captured, so the background thread shares nothing with the manager. The
    // result goes back to the main thread because fail and unpacked show alerts.
    Dispatch::background([self, recipe, website, archive, staged, options] {
        const ZipArchive::Result result = ZipArchive::unzipFileAtPath(archive, staged, options);
        Dispatch::onMain([self, recipe, website, archive, staged, result] {
            // The staging folder is removed even when the manager is gone, but only a living
            // manager reports the failure.
            if (!self || !result) {
                FolderSwap::removeTree(staged);
                if (self)
                    self->fail(recipe, result.error);
                return;
            }
            self->unpacked(recipe, website, archive, staged);
        });
    });
}

void RecipeManager::unpacked(const Recipe& recipe, const WebsitePtr& website, const QString& archive, const QString& staged)
{
    const QString folder = website->localPath();
    QString error;
    if (recipe.kind == Recipe::Kind::WordPress) {
        const QString application = staged + QLatin1Char('/') + text(kWordPressFolderName);
        // A missing folder or a symbolic link is refused, so only a real directory replaces the
        // website's contents.
        if (!QFileInfo(application).isDir() || QFileInfo(application).isSymLink()) {
            FolderSwap::removeTree(staged);
            fail(recipe, QStringLiteral("The archive holds no folder \"%1\".").arg(text(kWordPressFolderName)));
            return;
        }
        // The staging folder is removed whether or not the replacement worked.
        const bool replaced = FolderSwap::replaceContents(folder, application, &error);
        FolderSwap::removeTree(staged);
        if (!replaced) {
            fail(recipe, error);
            return;
        }
        // Runs after the new files are in place, because it reads the sample config from the
        // website's folder.
        configureWordPress(website);
        finishingSteps(recipe);
        return;
    }

    // The archive stays in the website's folder, replacing an earlier one.
    const QString kept = folder + QLatin1Char('/') + recipe.archiveName;
    // The merge comes first, so a failed merge leaves an archive kept earlier in place.
    if (!FolderSwap::mergeContents(folder, staged, &error)) {
        fail(recipe, error);
        return;
    }
    // The old archive is removed first because QFile::rename does not overwrite an existing file.
    FolderSwap::removeTree(kept);
    // A failed move is only logged; the install still counts as succeeded.
    if (!QFile::rename(archive, kept))
        Log::write(QStringLiteral("Could not move %1 to %2").arg(archive, kept));
    // Kirby is recognised by its archive name, and the panel-install line is appended to its
    // config.
    if (recipe.archiveName == text(kKirbyArchiveName)) {
        editFile(folder + QLatin1Char('/') + text(kKirbyConfigPath),
                 [](QString config) { return config + text(kKirbyPanelInstallLine); });
    }
    finishingSteps(recipe);
}

void RecipeManager::configureWordPress(const WebsitePtr& website)
{
    const QString folder = website->localPath();
    const QString name = website->domainName();
    QFile sample(folder + QLatin1Char('/') + text(kWordPressSampleConfig));
    // Without a sample config no wp-config.php is written, but the database is still created and
    // set as the default.
    if (sample.open(QIODevice::ReadOnly)) {
        QString config = QString::fromUtf8(sample.readAll());
        // The database is named after the website's domain name.
        config.replace(text(kWordPressDatabasePlaceholder), phpSingleQuoted(name));
        config.replace(text(kWordPressUserPlaceholder), phpSingleQuoted(QString::fromLatin1(vm::kMySQLRootUser)));
        config.replace(text(kWordPressPasswordPlaceholder), phpSingleQuoted(vm::mysqlRootPassword()));
        writeFileAtomically(folder + QLatin1Char('/') + text(kWordPressConfig), config);
    }
    // Creates the database named after the domain on the virtual machine over SSH.
    SSHManager::sharedInstance().executeCommand(MySQLCommands::createDatabaseCommand(name));
    // The export sheet then ticks this database (written to disk at once).
    website->setDefaultDatabases({name});
}

void RecipeManager::finishingSteps(const Recipe& recipe)
{
    // The store may be null, in which case saving is skipped.
    if (RecordStore* store = WebsiteStore::shared())
        store->saveMainContext();
    Configurator::sharedInstance().applyChanges();
    Alert alert;
    alert.messageText = recipe.alertTitle;
    alert.informativeText = recipe.alertText;
    alert.style = Alert::Style::Informational;
    Alerts::beginSheet(alert, MainWindowAccess::window(), nullptr);
    // Cleared before emitting, so handlers of finished already see isBusy() false.
    m_busy = false;
    emit finished(true);
}

void RecipeManager::fail(const Recipe& recipe, const QString& why)
{
    Log::write(QStringLiteral("Installing %1 failed: %2").arg(recipe.application, why));
    Alert alert;
    // For example, "Kirby Could Not Be Installed".
    alert.messageText = text(kRecipeFailedTitleFormat).arg(recipe.application);
    alert.informativeText = text(kRecipeFailedTextFormat).arg(why);
    Alerts::beginSheet(alert, MainWindowAccess::window(), nullptr);
    m_busy = false;
    emit finished(false);
}

} // namespace ltf
