// The main window's actions on the selected website that hand the work to
// other parts: the one-click installs (RecipeManager), the backup sheet,
// and the custom SSL certificate with its Let's Encrypt switch.
#include "shell/window/main_window_controller.h"

#include "ui_custom_certificate_sheet.h"

#include "platform/alerts.h"
#include "platform/analytics.h"
#include "platform/environment.h"
#include "platform/file_chooser.h"
#include "platform/log.h"
#include "platform/window_keys.h"
#include "platform/workspace.h"
#include "recipes/recipe_manager.h"
#include "server/keys.h"
#include "sharing/keys.h"
#include "shell/app_delegate.h"
#include "shell/item_validator.h"
#include "shell/keys.h"
#include "shell/tls_identity.h"
#include "shell/sidebar/sidebar_view_controller.h"
#include "shell/window/main_view_controller.h"
#include "store/change_tracker.h"
#include "store/website_store.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMenu>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ltf {

namespace {

// Every message and key constant in this file is turned into a QString through this helper, read
// as Latin-1.
QString latin1(const char* text) { return QString::fromLatin1(text); }

// The website's three certificate files go; missing ones are no error.
void removeCustomFiles(const Website& website)
{
    QFile::remove(website.customCertificatePath());
    QFile::remove(website.customPrivateKeyPath());
    QFile::remove(website.customChainPath());
}

// One file of an import: where it comes from, where it goes, what it holds
// and its staged copy beside the destination.
struct ImportedFile {
    QString source;
    QString destination;
    // Gives the staged copy owner-only permissions; only the private key sets it.
    bool isPrivate = false;
    // Filled by readFiles with at most one byte more than the size limit.
    QByteArray contents;
    // Path of the staged copy, set by stageFiles once the copy exists; empty means there is
    // nothing to clean up for this file.
    QString staged;
};

// Reads every source once, bounded: what is checked is what is copied.  On
// failure says which file failed and why.
bool readFiles(std::vector<ImportedFile>& files, QString* failedFile, QString* reason)
{
    // Stops at the first file that fails, so earlier entries may hold contents and later ones
    // none.
    for (ImportedFile& file : files) {
        QFile source(file.source);
        if (!source.open(QIODevice::ReadOnly)) {
            *failedFile = file.source;
            *reason = source.errorString();
            return false;
        }
        // Reading one byte past the limit lets problemWithContents tell an oversized file from one
        // exactly at the limit: with a limit of 100, a 150-byte file reads as 101 bytes and is
        // refused, while a 100-byte file reads whole.
        file.contents = source.read(kMaxCertificateFileBytes + 1);
        // The device's error state, not the returned bytes, tells a failed read from a short or
        // empty file.
        if (source.error() != QFileDevice::NoError) {
            *failedFile = file.source;
            *reason = source.errorString();
            return false;
        }
    }
    return true;
}

// Copies every file's contents into a staged file in the certificates folder
// (the key readable by its owner only).  On failure removes what it staged
// and says which file failed and why.
bool stageFiles(std::vector<ImportedFile>& files, QString* failedFile, QString* reason)
{
    // Cleanup covers every file whose staged path was recorded, including the current one if its
    // open succeeded before the write failed; destinations are never touched here.
    auto fail = [&](const ImportedFile& file, const QString& why) {
        for (const ImportedFile& staged : files)
            if (!staged.staged.isEmpty())
                QFile::remove(staged.staged);
        *failedFile = file.source;
        *reason = why;
        return false;
    };
    for (ImportedFile& file : files) {
        // mkpath succeeds when the folder already exists, so only a folder that cannot be made
        // fails.
        const QString folder = QFileInfo(file.destination).absolutePath();
        if (!QDir().mkpath(folder))
            return fail(file, QStringLiteral("the folder %1 could not be made").arg(folder));
        // The staged name is the destination plus ".import", so the later rename stays within one
        // folder.
        QFile staged(file.destination + QStringLiteral(".import"));
        // A leftover from an earlier failed import would make the NewOnly open fail, so it is
        // removed first.
        QFile::remove(staged.fileName());
        // The key gets read and write for its owner only; the certificate and chain are also
        // readable by group and others.
        const QFileDevice::Permissions mode = file.isPrivate ? (QFileDevice::ReadOwner | QFileDevice::WriteOwner)
                                                             : (QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        // The permissions are given as the file is created rather than set afterwards.
        if (!staged.open(QIODevice::WriteOnly | QIODevice::NewOnly, mode))
            return fail(file, staged.errorString());
        // Recorded before writing, so a failed write still has its partial copy removed by fail.
        file.staged = staged.fileName();
        // A short write or a failed flush counts as failure; each staged file closes when it goes
        // out of scope at the end of its pass.
        if (staged.write(file.contents) != file.contents.size() || !staged.flush())
            return fail(file, staged.errorString());
    }
    return true;
}

// Why Apache could not use the files, as the TLS library reads them; empty
// when the certificate, its key and its chain belong together.
QString problemWithContents(const std::vector<ImportedFile>& files)
{
    // Size is checked first, against the one-extra-byte read; the message shows the limit in the
    // locale's size format.
    for (const ImportedFile& file : files)
        if (file.contents.size() > kMaxCertificateFileBytes)
            return latin1(kCertificateFileTooLargeInformative).arg(file.source, QLocale().formattedDataSize(kMaxCertificateFileBytes));
    // Callers build the list with the certificate first, the key second and the chain, when
    // chosen, third.
    const ImportedFile& certificate = files[0];
    const ImportedFile& key = files[1];
    using Problem = TlsIdentity::CustomProblem;
    // Only the one problem the checker returns is reported, and each message names the file it
    // concerns.
    switch (TlsIdentity::checkCustomCertificate(certificate.contents, key.contents,
                                                files.size() > 2 ? files[2].contents : QByteArray())) {
    case Problem::None:
        return QString();
    case Problem::NotACertificate:
        return latin1(kNotACertificateInformative).arg(certificate.source);
    case Problem::NotAPrivateKey:
        return latin1(kNotAPrivateKeyInformative).arg(key.source);
    case Problem::KeyDoesNotMatch:
        return latin1(kKeyDoesNotMatchInformative).arg(key.source, certificate.source);
    case Problem::ChainNotCertificates:
        return latin1(kChainNotCertificatesInformative).arg(files[2].source);
    // Unchecked, and any value this switch does not list, ends at the final return, so a
    // certificate that could not be checked is refused like a bad one.
    case Problem::Unchecked:
        break;
    }
    return latin1(kCertificateUncheckedInformative);
}

} // namespace

// ---- One-click installs

struct MainWindowController::Install {
    // Title and body of the Yes/No confirmation sheet.
    const char* message;
    const char* informative;
    // The RecipeManager member to run on the chosen website, called on a fresh manager once the
    // user confirms.
    void (RecipeManager::*operation)(const WebsitePtr& website);
    // Name recorded with Analytics after the install has been started.
    const char* event;
};

void MainWindowController::buildInstallMenuItems(QMenu* menu)
{
    using V = ItemValidator;
    // Each install entry leads to install() with its own texts and RecipeManager member.
    addMenuAction(menu, "mnuInstallWordPress", "Install WordPress...", V::TagWebsite, &MainWindowController::installWordPress);
    addMenuAction(menu, "mnuInstallKirby", "Install Kirby...", V::TagWebsite, &MainWindowController::installKirby);
    addMenuAction(menu, "mnuInstallPHPMyAdmin", "Install phpMyAdmin...", V::TagWebsite, &MainWindowController::installPHPMyAdmin);
    addMenuAction(menu, "mnuInstallDrupal", "Install Drupal...", V::TagWebsite, &MainWindowController::installDrupal);
    addMenuAction(menu, "mnuInstallJoomla", "Install Joomla...", V::TagWebsite, &MainWindowController::installJoomla);
    menu->addSeparator();
    addMenuAction(menu, "mnuBackupWebsite", "Back Up Website...", V::TagWebsite, &MainWindowController::backupWebsite);
    // Restore carries TagAlways because it only opens the backups preferences and needs no
    // selected website.
    addMenuAction(menu, "mnuRestoreWebsiteBackup", "Restore Website Backup...", V::TagAlways,
                  &MainWindowController::restoreWebsiteBackup);
    menu->addSeparator();
    addMenuAction(menu, "mnuImportCustomCertificate", "Use Custom SSL Certificate...", V::TagWebsite,
                  &MainWindowController::importCustomCertificate);
    addMenuAction(menu, "mnuRemoveCustomCertificate", "Remove Custom SSL Certificate", V::TagWebsite,
                  &MainWindowController::removeCustomCertificate);
    // The only checkable item; addMenuAction returns the action so it can be made checkable here.
    addMenuAction(menu, "mnuUseCertbot", "Use Let's Encrypt Certificate", V::TagUseCertbot,
                  &MainWindowController::useCertbotSelected)
        ->setCheckable(true);
}

void MainWindowController::installWordPress()
{
    // Only WordPress warns that existing files will be overwritten; the other installs ask without
    // that line.
    install({"Install WordPress?",
             "Are you sure you want to install WordPress into the selected website's Local Path folder?\n\n"
             "Your existing website files will be overwritten.",
             &RecipeManager::installWordPressInto, "installWordPress"});
}

void MainWindowController::installKirby()
{
    install({"Install Kirby?", "Are you sure you want to install Kirby into the selected website's Local Path folder?",
             &RecipeManager::installKirbyInto, "installKirby"});
}

void MainWindowController::installPHPMyAdmin()
{
    install({"Install phpMyAdmin?",
             "Are you sure you want to install phpMyAdmin into the selected website's Local Path folder?",
             &RecipeManager::installPHPMyAdminInto, "installPHPMyAdmin"});
}

void MainWindowController::installDrupal()
{
    install({"Install Drupal?", "Are you sure you want to install Drupal into the selected website's Local Path folder?",
             &RecipeManager::installDrupalInto, "installDrupal"});
}

void MainWindowController::installJoomla()
{
    install({"Install Joomla?", "Are you sure you want to install Joomla into the selected website's Local Path folder?",
             &RecipeManager::installJoomlaInto, "installJoomla"});
}

// Returns true only for a present, valid website; otherwise it shows a sheet explaining why and
// returns false, so callers just stop.
bool MainWindowController::assertWebsiteIsValidBeforeInstall(const WebsitePtr& website)
{
    if (website && website->isValid())
        return true;
    // Say what stands in the way.
    QString informative;
    // A missing website is treated as having no folder, which gives the Local Path message and
    // keeps the default branch from reaching a null website.
    switch (website ? website->problem() : Website::Problem::NoFolder) {
    case Website::Problem::NameAndFolder:
    case Website::Problem::NoFolder:
    case Website::Problem::TildeFolder:
    case Website::Problem::RelativeFolder:
    case Website::Problem::FolderMissing:
    case Website::Problem::FolderIsFile:
    case Website::Problem::RootFolder:
        // The shared message names the field to correct: Local Path for folder problems, Web Root
        // for web root problems.
        informative = latin1(kCantInstallInformative).arg(latin1(kCantInstallLocalPathField));
        break;
    case Website::Problem::TildeWebRoot:
    case Website::Problem::WebRootCharacters:
    case Website::Problem::WebRootMissing:
    case Website::Problem::WebRootIsFile:
        informative = latin1(kCantInstallInformative).arg(latin1(kCantInstallWebRootField));
        break;
    case Website::Problem::WebRootOutside:
    case Website::Problem::WebRootLinkOutside:
        informative = latin1(kCantInstallWebRootOutsideInformative);
        break;
    case Website::Problem::Disabled:
        informative = latin1(kCantInstallDisabledInformative);
        break;
    case Website::Problem::NoName:
        informative = latin1(kCantInstallNoNameInformative);
        break;
    default: // the name, a web root's absolute link: its own text says what is wrong and what to do
        informative = website->validityReason();
        break;
    }
    // The sheet has only an OK button and its handler does nothing.
    beginSheet(latin1(kCantInstallMessage), informative, {latin1(kOKButton)}, [](int, bool) {});
    return false;
}

void MainWindowController::install(const Install& install)
{
    const WebsitePtr selected = selectedWebsite();
    // Groups are ignored before any check, so choosing an install on a group shows nothing at all.
    if (selected && selected->isGroupValue())
        return;
    if (!assertWebsiteIsValidBeforeInstall(selected))
        return;
    // The sheet outlives this call: the controller is held weakly and the website by its guid,
    // looked up again on the answer, so a controller or website gone meanwhile ends the action
    // quietly.
    const QPointer<MainWindowController> self(this);
    const QString guid = selected->guid();
    beginSheet(latin1(install.message), latin1(install.informative), {latin1(kYesButton), latin1(kNoButton)},
               [self, guid, install](int button, bool) {
                   const WebsitePtr website = self ? self->recordWithGUID(guid) : nullptr;
                   // Button 0 is Yes, the first of the two buttons.
                   if (button != 0 || !website)
                       return;
                   // An install still running finishes before its runner goes.
                   if (RecipeManager* previous = self->m_recipeManager.release()) {
                       if (previous->isBusy())
                           connect(previous, &RecipeManager::finished, previous, &QObject::deleteLater);
                       else
                           previous->deleteLater();
                   }
                   // Each confirmed install gets a new manager, and the Install's member pointer
                   // picks the recipe to run on it.
                   self->m_recipeManager = std::make_unique<RecipeManager>();
                   (self->m_recipeManager.get()->*install.operation)(website);
                   Analytics::record(latin1(install.event));
               },
               false, kNoAnswer); // an install overwrites the folder's files
}

// ---- Backups

void MainWindowController::backupWebsite()
{
    const WebsitePtr selected = selectedWebsite();
    // Groups stop here just as no selection does.
    if (!selected || selected->isGroupValue())
        return;
    // The returned controller is kept in the member, replacing any earlier one.
    m_exportSiteWindowController = ExportSiteWindowController::open(selected);
}

void MainWindowController::restoreWebsiteBackup()
{
    // Restoring needs no selected website; the delegate opens the backups part of the preferences.
    m_delegate->showBackupsPreferences();
}

// ---- Custom certificate

QLineEdit* MainWindowController::txtCertificateFile() const { return m_certificateUi->txtCertificateFile; }
// Like the certificate field accessor, these read m_certificateUi and need importCustomCertificate
// to have built it.
QLineEdit* MainWindowController::txtPrivateKeyFile() const { return m_certificateUi->txtPrivateKeyFile; }
QLineEdit* MainWindowController::txtChainFile() const { return m_certificateUi->txtChainFile; }

void MainWindowController::importCustomCertificate()
{
    const WebsitePtr selected = selectedWebsite();
    if (!selected || selected->isGroupValue())
        return;
    // The sheet and its UI are built once, on first use, and reused, so the fields still hold the
    // paths entered last time.
    if (!m_sheetCustomCertificate) {
        // Parented to the main window, so Qt destroys it with the window.
        m_sheetCustomCertificate = new QDialog(m_window.get());
        m_certificateUi = std::make_unique<Ui::CustomCertificateSheet>();
        m_certificateUi->setupUi(m_sheetCustomCertificate);
        // Window modal: it blocks only the main window.
        m_sheetCustomCertificate->setWindowModality(Qt::WindowModal);
        connect(m_certificateUi->btnChooseCertificate, &QPushButton::clicked, this, [this] { chooseCertificateFile(); });
        connect(m_certificateUi->btnChoosePrivateKey, &QPushButton::clicked, this, [this] { choosePrivateKeyFile(); });
        connect(m_certificateUi->btnChooseChain, &QPushButton::clicked, this, [this] { chooseChainFile(); });
        connect(m_certificateUi->btnImport, &QPushButton::clicked, this, [this] { doCertificateImport(); });
        connect(m_certificateUi->btnCancel, &QPushButton::clicked, this, [this] { cancelCertificate(); });
        connect(m_certificateUi->btnHelp, &QPushButton::clicked, this, [this] { certificateHelp(); });
        // Escape acts like the Cancel button.
        closeOnEscape(m_sheetCustomCertificate, m_certificateUi->btnCancel);
    }
    // open() returns at once; results arrive through the button handlers.
    m_sheetCustomCertificate->open();
}

void MainWindowController::chooseCertificatePart(QLineEdit* field)
{
    // Before the sheet exists there is nothing to attach the chooser to.
    if (!m_sheetCustomCertificate)
        return;
    // The chooser answers later; the weak pointer keeps a destroyed field from being written, and
    // a null field never gets text.
    const QPointer<QLineEdit> target(field);
    FileChooser::chooseExistingFile(m_sheetCustomCertificate, QString(), [target](std::optional<QString> path) {
        // Nothing changes when the chooser returns no path.
        if (target && path)
            target->setText(*path);
    });
}

// Without the UI a null field is passed, which chooseCertificatePart turns into a no-op.
void MainWindowController::chooseCertificateFile() { chooseCertificatePart(m_certificateUi ? txtCertificateFile() : nullptr); }
void MainWindowController::choosePrivateKeyFile() { chooseCertificatePart(m_certificateUi ? txtPrivateKeyFile() : nullptr); }
void MainWindowController::chooseChainFile() { chooseCertificatePart(m_certificateUi ? txtChainFile() : nullptr); }

void MainWindowController::cancelCertificate()
{
    // Closing hides the sheet; it stays for reuse on the next import.
    if (m_sheetCustomCertificate)
        m_sheetCustomCertificate->close();
}

void MainWindowController::certificateHelp()
{
    // The help page URL is the maker site's base URL with the help path appended as plain text.
    Workspace::openURL(QUrl(Environment::shared().makerWebsiteBaseURL + latin1(kCertificateHelpPath)));
}

// Yes runs the pending changes at once; No leaves the change marked by the caller but not applied.
void MainWindowController::askToApply(const char* message, const QString& informative)
{
    const QPointer<MainWindowController> self(this);
    beginSheet(latin1(message), informative, {latin1(kYesButton), latin1(kNoButton)}, [self](int button, bool) {
        if (self && button == 0)
            self->runApplyChanges();
    });
}

// Steps run in order: the chosen paths exist, the files are read, their contents checked, copies
// staged, then renamed over the destinations; any failure shows an alert over the sheet, which
// stays open.
void MainWindowController::doCertificateImport()
{
    const WebsitePtr website = selectedWebsite();
    // The UI is needed as well, since the paths come from its fields.
    if (!website || website->isGroupValue() || !m_certificateUi)
        return;
    const QString certificate = txtCertificateFile()->text();
    const QString key = txtPrivateKeyFile()->text();
    const QString chain = txtChainFile()->text();
    // A file that is not there changes nothing; the sheet stays open and
    // says which one it is.
    const auto problemWith = [](const QString& path, const char* kind) {
        if (path.isEmpty())
            return latin1(kCertificateFileNotChosenInformative).arg(latin1(kind));
        if (!QFileInfo::exists(path))
            return latin1(kCertificateFileMissingInformative).arg(latin1(kind), path);
        return QString();
    };
    // Only the first problem is reported: with the certificate chosen but the key field empty, the
    // message is the not-chosen one for the private key kind.
    QString missing = problemWith(certificate, kCertificateKind);
    if (missing.isEmpty())
        missing = problemWith(key, kPrivateKeyKind);
    // The chain is optional: an empty field is fine, and only a named chain that does not exist
    // stops the import.
    if (missing.isEmpty() && !chain.isEmpty() && !QFileInfo::exists(chain))
        missing = latin1(kChainFileMissingInformative).arg(chain);
    if (!missing.isEmpty()) {
        showCertificateNotImported(missing);
        return;
    }

    // All files are copied beside their destinations first; only when every
    // copy is there do they replace the website's files, so a failure
    // leaves the previous certificate whole.
    std::vector<ImportedFile> files{{certificate, website->customCertificatePath(), false, {}, {}},
                                    {key, website->customPrivateKeyPath(), true, {}, {}}};
    // Without a chain the list has two entries, and problemWithContents then passes no chain
    // contents.
    const bool withChain = !chain.isEmpty();
    if (withChain)
        files.push_back({chain, website->customChainPath(), false, {}, {}});
    QString failedFile;
    QString reason;
    // Read errors stop before anything is written, so the website's files stay as they were.
    if (!readFiles(files, &failedFile, &reason)) {
        showCertificateNotImported(latin1(kCertificateNotImportedInformative).arg(failedFile, reason));
        return;
    }
    // Files Apache cannot use as they are would stop it at its next start.
    if (const QString problem = problemWithContents(files); !problem.isEmpty()) {
        // The reason is logged with the domain before the user sees it.
        Log::write(QStringLiteral("Not importing the certificate of %1: %2").arg(website->domainName(), problem));
        showCertificateNotImported(problem);
        return;
    }
    bool installed = stageFiles(files, &failedFile, &reason);
    if (installed) {
        // Importing without a chain removes any previous chain, so an old chain does not stay
        // beside the new certificate.
        if (!withChain)
            QFile::remove(website->customChainPath());
        for (const ImportedFile& file : files) {
            // Staged copies are renamed onto their destinations in list order; errno is read
            // straight after the failing call.
            if (std::rename(QFile::encodeName(file.staged).constData(), QFile::encodeName(file.destination).constData()) != 0) {
                failedFile = file.source;
                reason = QString::fromLocal8Bit(std::strerror(errno));
                // Renames after the failing one are not attempted.
                installed = false;
                break;
            }
        }
        // After a full set of renames the staged paths no longer exist and these removals do
        // nothing.
        for (const ImportedFile& file : files)
            QFile::remove(file.staged); // left only after a failed rename
    }
    if (!installed) {
        Log::write(QStringLiteral("Importing the certificate of %1 failed at %2: %3").arg(website->domainName(), failedFile, reason));
        showCertificateNotImported(latin1(kCertificateNotImportedInformative).arg(failedFile, reason));
        return;
    }
    // The website is marked dirty before the sheet closes and the apply question is asked, so
    // answering No still leaves the change recorded.
    ChangeTracker::sharedInstance().markWebsiteDirty(website->guid());
    m_sheetCustomCertificate->close();
    // The second paragraph tells whether a chain was part of the import.
    askToApply(kCertificateImportedMessage, latin1(kCertificateImportedInformative) + QStringLiteral("\n\n")
                                                + latin1(withChain ? kCertificateImportedWithChain : kCertificateImportedWithoutChain));
}

void MainWindowController::showCertificateNotImported(const QString& informative)
{
    // A critical alert attached to the certificate sheet rather than the main window, so it
    // appears over the fields to correct; its handler does nothing.
    Alert alert;
    alert.messageText = latin1(kCertificateNotImportedMessage);
    alert.informativeText = informative;
    alert.style = Alert::Style::Critical;
    Alerts::beginSheet(alert, m_sheetCustomCertificate, [](int, bool) {});
}

void MainWindowController::removeCustomCertificate()
{
    const WebsitePtr website = selectedWebsite();
    if (!website || website->isGroupValue())
        return;
    // No confirmation: the three files are deleted at once, and only applying the change is asked
    // about.
    removeCustomFiles(*website);
    ChangeTracker::sharedInstance().markWebsiteDirty(website->guid());
    askToApply(kCertificateRemovedMessage, latin1(kCertificateRemovedInformative));
}

// Flips the stored flag rather than reading the menu item's checked state.
void MainWindowController::useCertbotSelected()
{
    const WebsitePtr website = selectedWebsite();
    RecordStore* store = WebsiteStore::shared();
    if (!website || website->isGroupValue() || !store)
        return;
    const QPointer<MainWindowController> self(this);
    // The change is made inside the store's save block on the record found by guid in that block's
    // context; when no record is found nothing changes.
    store->saveWithBlock(
        [guid = website->guid()](RecordContext& context) {
            if (const WebsitePtr record = Website::findFirstByAttribute(context, QStringLiteral("guid"), guid))
                record->setUseCertbotValue(!record->useCertbotValue());
        },
        [self, guid = website->guid()](bool) {
            // Runs the same way whatever the save result; the main view's Let's Encrypt state is
            // refreshed only while the controller still exists.
            ChangeTracker::sharedInstance().markWebsiteDirty(guid);
            if (self)
                self->m_mainViewController->setStateForCertbot();
        });
}

} // namespace ltf
