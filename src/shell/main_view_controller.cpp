/*
 * Shows one website record, picked by guid, in a detail form and writes the user's edits back to
 * the shared record store. Selecting a guid replaces the store's key observer on the record's
 * tunnel address and reloads the form. The event filter tracks which editor has focus, so losing
 * focus saves the form; Return and the enabled checkbox save as well. A save copies the form's
 * values together with their guid, then runs from the main dispatch queue inside a store block, so
 * a selection change in between still writes to the record the values were typed for. Folder
 * choosers check the picked folder against the other folder before saving, and IP and port
 * notifications refresh the address fields.
 */
#include "shell/main_view_controller.h"

#include "ui_auto_refresh_sheet.h"
#include "ui_main_view_controller.h"

#include "platform/alerts.h"
#include "platform/analytics.h"
#include "platform/dispatch.h"
#include "platform/environment.h"
#include "platform/file_chooser.h"
#include "platform/notification_center.h"
#include "platform/workspace.h"
#include "server/configurator.h"
#include "server/keys.h"
#include "sharing/keys.h"
#include "sharing/ngrok.h"
#include "shell/app_delegate.h"
#include "shell/item_validator.h"
#include "shell/keys.h"
#include "shell/main_window_actions.h"
#include "shell/sidebar_view_controller.h"
#include "shell/view_helpers.h"
#include "store/change_tracker.h"
#include "store/keys.h"
#include "store/website_store.h"

#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QTextDocument>
#include <QUrl>

namespace ltf {

namespace {

// Turns the Latin-1 constants used for captions, keys, help paths and event names into QStrings.
QString latin1(const char* text) { return QString::fromLatin1(text); }

// An absent stored value differs from every text, the empty one included.
bool differs(const QString& stored, const QString& text)
{
    // So a field that was never set, once saved as "", still counts as a change and gets the
    // record marked dirty.
    return stored.isNull() || stored != text;
}

bool isDirectory(const QString& path)
{
    // An empty field never counts as a folder, so the choosers fall back to the home folder.
    return !path.isEmpty() && QFileInfo(path).isDir();
}

void openMakerPage(const char* path)
{
    // The help path is appended straight to the environment's base address, with no separator
    // added.
    Workspace::openURL(QUrl(Environment::shared().makerWebsiteBaseURL + latin1(path)));
}

WebsitePtr websiteWithGUID(RecordContext& context, const QString& guid)
{
    // No selection yields no record, without querying the context.
    if (guid.isEmpty())
        return nullptr;
    return Website::findFirstByAttribute(context, QStringLiteral("guid"), guid);
}

} // namespace

// The form's values as read when an edit ended, with the record they
// belong to.
struct MainViewController::FormValues {
    // Captured when the values are read, so the save reaches this record even if the selection has
    // moved on by the time it runs.
    QString guid;
    QString domainName;
    QString localPath;
    QString webRoot;
    QString virtualHostDirectives;
    QString directoryDirectives;
    // Holds the checkbox state; false when unset.
    bool enabled = false;
};

MainViewController::MainViewController(QWidget* parent)
    : ParentViewController(parent)
    , ui(std::make_unique<Ui::MainViewController>())
{
    // Must run first: every ui pointer used below is created here.
    ui->setupUi(this);

    // viewDidLoad
    for (ClickableTextLabel* label : {ui->lblLocalURL, ui->lblLANURL, ui->lblPublicURL})
        label->setClickDelegate(this);
    // Both directive areas use the system fixed-width font at kDirectivesFontSize, with
    // kDirectivesInset as the document margin.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSize(kDirectivesFontSize);
    for (QPlainTextEdit* area : {ui->txtVirtualHost, ui->txtDirectory}) {
        area->setFont(fixed);
        area->document()->setDocumentMargin(kDirectivesInset);
        // Only these five editors are filtered, so only they take part in the focus tracking that
        // saves when focus is lost.
        area->installEventFilter(this);
    }
    for (QLineEdit* field : {ui->txtDomainName, ui->txtLocalPath, ui->txtWebRoot}) {
        field->installEventFilter(this);
        // Return saves at once but keeps focus, so m_editingField stays set and a later focus loss
        // saves a second time.
        connect(field, &QLineEdit::returnPressed, this, [this] { saveForm(); });
    }
    // clicked fires only for user clicks, not for setChecked, so loadForm and clearForm never
    // trigger a save through this connection.
    connect(ui->chkEnabled, &QCheckBox::clicked, this, [this] { enabledDidChange(); });
    connect(ui->btnChoosePath, &QPushButton::clicked, this, [this] { chooseLocalPath(); });
    connect(ui->btnChooseWebRoot, &QPushButton::clicked, this, [this] { chooseWebRoot(); });
    connect(ui->btnHTTPS, &QPushButton::clicked, this, [this] { openHTTPSURL(); });
    connect(ui->btnDisconnectPublicURL, &QPushButton::clicked, this, [this] { refreshPublicURL(); });
    connect(ui->btnAutoRefresh, &QPushButton::clicked, this, [this] { autoRefreshWasClicked(); });
    connect(ui->btnHelpWebRoot, &QToolButton::clicked, this, [this] { helpWebRoot(); });
    connect(ui->btnHelpLocalDomain, &QToolButton::clicked, this, [this] { helpLocalDomain(); });
    connect(ui->btnNgrokHelp, &QToolButton::clicked, this, [this] { ngrokHelp(); });

    // Runs the full selection path with the guid held at construction, so the form starts either
    // loaded or cleared and disabled.
    setSelectedGUID(m_selectedGUID);

    NotificationCenter& center = NotificationCenter::defaultCenter();
    // The tokens are kept so the destructor can remove these observers; the same tokens are the
    // only record of them.
    m_observers << center.addObserver(latin1(NOTE_IP_CHANGED), [this](const QVariant&) { refreshIP(); }, this);
    m_observers << center.addObserver(latin1(NOTE_PORT_CHANGED), [this](const QVariant&) { portStatusDidChange(); }, this);
}

MainViewController::~MainViewController()
{
    for (int token : m_observers)
        NotificationCenter::defaultCenter().removeObserver(token);
    // The sheet's parent is the window, not this controller, so it is deleted here; a null
    // QPointer makes this a no-op.
    delete m_sheetAutoRefresh.data();
}

void MainViewController::setSelectedGUID(const QString& guid)
{
    m_selectedGUID = guid;
    // With the mark cleared, the focus-out that follows does not save, so an edit still in
    // progress is kept only if commitPendingEdit ran first.
    m_editingField = nullptr;
    // The shown website's tunnel address is followed as the tunnel service
    // stores or clears it.
    RecordStore* store = WebsiteStore::shared();
    // Zero means no observation; the previous one is removed before a new one is made, so at most
    // one record is observed at a time.
    if (store && m_tunnelObservation)
        store->removeKeyObserver(m_tunnelObservation);
    m_tunnelObservation = 0;
    // Groups are observed too; the callback goes through mocDidSave, which refreshes the public
    // address, the share button and the sidebar row.
    if (const WebsitePtr site = website(); store && site)
        m_tunnelObservation = store->observeKey(site->objectID(), QStringLiteral("ngrokURL"), this,
                                                [this](const QString&) { mocDidSave(); });
    loadForm();
}

WebsitePtr MainViewController::website() const
{
    RecordStore* store = WebsiteStore::shared();
    // Looked up afresh on each call, so the result is null when there is no store, no selection,
    // or the record is gone.
    return store ? websiteWithGUID(store->mainContext(), m_selectedGUID) : nullptr;
}

SidebarViewController* MainViewController::sidebarViewController() const
{
    // Null while this view is not attached to a main window controller.
    return mainWindowController() ? mainWindowController()->sidebarViewController() : nullptr;
}

QWidget* MainViewController::sheetWindow() const
{
    // Sheets attach to the window only while this view is shown; otherwise alerts and choosers
    // receive no parent.
    return isVisible() ? window() : nullptr;
}

// ---- Loading

void MainViewController::loadForm()
{
    const WebsitePtr site = website();
    // Group rows and missing records both get an empty, disabled form.
    if (!site || site->isGroupValue()) {
        clearForm();
        return;
    }
    ui->txtDomainName->setText(site->domainName());
    ui->txtLocalPath->setText(site->localPath());
    ui->txtWebRoot->setText(site->webRoot());
    ui->txtLocalURL->setText(site->localURL());
    ui->txtXIPURL->setText(site->xipURL());
    ui->txtPublicURL->setText(site->publicURL());
    ui->txtVirtualHost->setPlainText(site->virtualHostDirectives());
    ui->txtDirectory->setPlainText(site->directoryDirectives());
    // clearForm may have disabled these controls, so every control is re-enabled here.
    ui->chkEnabled->setEnabled(true);
    ui->chkEnabled->setChecked(site->enabledValue());
    for (QLineEdit* field : {ui->txtDomainName, ui->txtLocalPath, ui->txtWebRoot, ui->txtLocalURL, ui->txtXIPURL, ui->txtPublicURL})
        field->setEnabled(true);
    for (QPlainTextEdit* area : {ui->txtVirtualHost, ui->txtDirectory})
        area->setReadOnly(false);
    for (QPushButton* button : {ui->btnChoosePath, ui->btnChooseWebRoot, ui->btnAutoRefresh, ui->btnHTTPS, ui->btnDisconnectPublicURL})
        button->setEnabled(true);
    // Runs after the fields are filled, because the label states depend on the address text just
    // set.
    updatePublicShareButtonState();
    setClickableLabelStates();
    setStateForCertbot();
}

void MainViewController::clearForm()
{
    for (QLineEdit* field : {ui->txtDomainName, ui->txtLocalPath, ui->txtWebRoot, ui->txtLocalURL, ui->txtXIPURL, ui->txtPublicURL}) {
        field->clear();
        field->setEnabled(false);
    }
    for (QPlainTextEdit* area : {ui->txtVirtualHost, ui->txtDirectory}) {
        area->clear();
        area->setReadOnly(true);
    }
    // setChecked does not emit clicked, so clearing the checkbox saves nothing.
    ui->chkEnabled->setChecked(false);
    ui->chkEnabled->setEnabled(false);
    for (QPushButton* button : {ui->btnChoosePath, ui->btnChooseWebRoot, ui->btnAutoRefresh, ui->btnHTTPS, ui->btnDisconnectPublicURL})
        button->setEnabled(false);
    // All three address fields are now empty, so every label becomes unclickable.
    setClickableLabelStates();
}

void MainViewController::setStateForCertbot()
{
    const WebsitePtr site = website();
    // A missing record or a group falls back to kWebsiteNameCaption, just as a website with
    // useCertbotValue false does.
    const bool certbot = site && !site->isGroupValue() && site->useCertbotValue();
    ui->lblDomainName->setText(latin1(certbot ? kDomainNameCaption : kWebsiteNameCaption));
}

void MainViewController::updatePublicShareButtonState()
{
    const WebsitePtr site = website();
    // A non-empty tunnel address makes the button offer disconnecting; a null or empty one makes
    // it offer sharing, matching the branch refreshPublicURL takes.
    const bool shared = site && !site->ngrokURL().isEmpty();
    ui->btnDisconnectPublicURL->setText(latin1(shared ? kDisconnectButtonTitle : kShareButtonTitle));
    setClickableLabelStates();
}

void MainViewController::setClickableLabelStates()
{
    // Each label is clickable only while its field has text; for example, an empty public address
    // disables the public label.
    ui->lblLocalURL->setClickable(!ui->txtLocalURL->text().isEmpty());
    ui->lblLANURL->setClickable(!ui->txtXIPURL->text().isEmpty());
    ui->lblPublicURL->setClickable(!ui->txtPublicURL->text().isEmpty());
}

// ---- Saving

bool MainViewController::eventFilter(QObject* watched, QEvent* event)
{
    // Focus entering any filtered editor marks it as the one being edited.
    if (event->type() == QEvent::FocusIn)
        m_editingField = qobject_cast<QWidget*>(watched);
    else if (event->type() == QEvent::FocusOut && watched == m_editingField) {
        m_editingField = nullptr;
        saveForm();
    }
    // The event is always passed on and never consumed here.
    return ParentViewController::eventFilter(watched, event);
}

void MainViewController::commitPendingEdit()
{
    // With no editor marked there is nothing pending, and no save happens.
    if (!m_editingField)
        return;
    // The mark is cleared before saving, so the focus-out that may follow does not save the same
    // values a second time.
    m_editingField = nullptr;
    saveForm();
}

void MainViewController::enabledDidChange()
{
    // Saves the whole form, not only the checkbox, so any typed text goes in the same save.
    saveForm();
}

void MainViewController::saveForm()
{
    // The values are read now, while the record they were typed for is
    // still the one shown: a selection change may follow at once.
    FormValues values;
    values.guid = m_selectedGUID;
    values.domainName = ui->txtDomainName->text();
    values.localPath = ui->txtLocalPath->text();
    values.webRoot = ui->txtWebRoot->text();
    values.virtualHostDirectives = ui->txtVirtualHost->toPlainText();
    values.directoryDirectives = ui->txtDirectory->toPlainText();
    values.enabled = ui->chkEnabled->isChecked();
    const WebsitePtr site = website();
    // For a group or a missing record the values are read and then dropped, and nothing is saved.
    if (!site || site->isGroupValue())
        return;
    // The controller may be destroyed before the queued block runs; the guard then skips the save.
    const QPointer<MainViewController> self(this);
    Dispatch::onMain([self, values] {
        if (self)
            self->saveValues(values);
    });
}

void MainViewController::saveValues(const FormValues& values)
{
    RecordStore* store = WebsiteStore::shared();
    // The record is found by the captured guid, not by the current selection.
    const WebsitePtr site = store ? websiteWithGUID(store->mainContext(), values.guid) : nullptr;
    if (!site)
        return;

    // Names are compared as they will be stored.
    const bool nameChanged = differs(site->domainName(), Website::normalizedName(values.domainName));
    const bool pathChanged = differs(site->localPath(), values.localPath);
    // Example: a save that enables the site sets the restart flag below, while one that only
    // disables it does not.
    const bool enabledChanged = site->enabledValue() != values.enabled;
    // A new name, folder or an enabled website changes the machine's
    // synced folders, which only a reload picks up.
    if (nameChanged || pathChanged || (enabledChanged && values.enabled))
        Configurator::sharedInstance().setNeedsToDoAFullRestart(true);
    // Decides only whether the record is marked dirty; the block below always writes all six
    // fields.
    const bool changed = nameChanged || pathChanged || enabledChanged || differs(site->webRoot(), values.webRoot)
        || differs(site->virtualHostDirectives(), values.virtualHostDirectives)
        || differs(site->directoryDirectives(), values.directoryDirectives);

    const QPointer<MainViewController> self(this);
    store->saveWithBlock(
        [values](RecordContext& context) {
            // The write block finds the record again in its own context and stores the domain name
            // exactly as typed.
            const WebsitePtr record = websiteWithGUID(context, values.guid);
            if (!record)
                return;
            record->setDomainName(values.domainName);
            record->setLocalPath(values.localPath);
            record->setWebRoot(values.webRoot);
            record->setVirtualHostDirectives(values.virtualHostDirectives);
            record->setDirectoryDirectives(values.directoryDirectives);
            record->setEnabledValue(values.enabled);
        },
        [self, values, changed](bool) {
            // The record is marked dirty whether or not the save succeeded, and even if the
            // controller is gone.
            if (changed)
                ChangeTracker::sharedInstance().markWebsiteDirty(values.guid);
            // The field shows the name as stored, unless the user is
            // already typing another one.
            if (!self || self->m_selectedGUID != values.guid)
                return;
            if (const WebsitePtr record = self->website(); record && self->ui->txtDomainName->text() == values.domainName)
                self->ui->txtDomainName->setText(record->domainName());
        });
}

// ---- Folders

void MainViewController::saveChosenFolder(const QString& guid, const QString& key, const QString& path, bool needsFullRestart)
{
    RecordStore* store = WebsiteStore::shared();
    if (!store)
        return;
    const QPointer<MainViewController> self(this);
    store->saveWithBlock(
        [guid, key, path](RecordContext& context) {
            // key names the attribute to set, either "localPath" or "webRoot", as passed by the
            // chooser.
            if (const WebsitePtr record = websiteWithGUID(context, guid))
                record->setValue(key, path);
        },
        [self, guid, needsFullRestart](bool) {
            // Sets the restart flag, reloads the form and marks the record dirty regardless of the
            // save's success flag.
            if (needsFullRestart)
                Configurator::sharedInstance().setNeedsToDoAFullRestart(true);
            if (self)
                self->loadForm();
            ChangeTracker::sharedInstance().markWebsiteDirty(guid);
        });
}

void MainViewController::chooseFolder(const QString& startFolder, Check check, const QString& key, bool needsFullRestart)
{
    // The guid is captured when the chooser opens; the answer may arrive after the selection has
    // changed.
    const QString guid = m_selectedGUID;
    const QPointer<MainViewController> self(this);
    FileChooser::chooseFolder(sheetWindow(), startFolder, [self, guid, check, key, needsFullRestart](std::optional<QString> path) {
        // No path means the chooser was cancelled.
        if (!self || !path)
            return;
        RecordStore* store = WebsiteStore::shared();
        const WebsitePtr site = store ? websiteWithGUID(store->mainContext(), guid) : nullptr;
        // check is one of the validate methods, called on the live controller; the folder is saved
        // only if it returns true.
        if (site && (self->*check)(site, *path))
            self->saveChosenFolder(guid, key, *path, needsFullRestart);
    });
}

void MainViewController::chooseLocalPath()
{
    endEditing(window());
    // Starts in the field's folder when it is a directory; otherwise in the home folder.
    const QString start = isDirectory(ui->txtLocalPath->text()) ? ui->txtLocalPath->text() : QDir::homePath();
    // The folder is synced into the machine: only a reload mounts it.
    chooseFolder(start, &MainViewController::validateLocalPath, QStringLiteral("localPath"), true);
}

void MainViewController::chooseWebRoot()
{
    endEditing(window());
    QString start = QDir::homePath();
    if (isDirectory(ui->txtLocalPath->text()))
        start = ui->txtLocalPath->text();
    // The web root field takes precedence over the local path when both are directories.
    if (isDirectory(ui->txtWebRoot->text()))
        start = ui->txtWebRoot->text();
    chooseFolder(start, &MainViewController::validateWebRoot, QStringLiteral("webRoot"), false);
}

bool MainViewController::validateLocalPath(const WebsitePtr& site, const QString& localPath)
{
    if (!site)
        return false;
    const QString webRoot = site->webRoot();
    // A relative web root lies inside any folder.
    if (webRoot.isEmpty() || Website::isInsideFolder(Website::documentRootFor(localPath, webRoot), localPath))
        return true;
    Alert alert;
    alert.messageText = latin1(kInvalidLocalPathMessage);
    alert.informativeText = latin1(kInvalidLocalPathInformative);
    alert.buttons = {latin1(kChooseAnotherLocalPathButton), latin1(kClearWebRootButton)};
    // Index 1 is kClearWebRootButton; any other answer rejects the folder.
    if (Alerts::runModal(alert).buttonIndex != 1)
        return false;
    RecordStore* store = WebsiteStore::shared();
    if (!store)
        return false;
    const QPointer<MainViewController> self(this);
    // The cleared web root is saved in its own block; after returning true, the caller saves the
    // new local path in a second one.
    store->saveWithBlock(
        [guid = site->guid()](RecordContext& context) {
            if (const WebsitePtr record = websiteWithGUID(context, guid))
                record->setWebRoot(QString(""));
        },
        [self](bool) {
            if (self)
                self->loadForm();
        });
    return true;
}

bool MainViewController::validateWebRoot(const WebsitePtr& site, const QString& webRootPath)
{
    if (!site)
        return false;
    const QString localPath = site->localPath();
    // With an empty local path any web root is accepted; otherwise the web root must lie inside
    // the local folder.
    if (localPath.isEmpty() || Website::isInsideFolder(webRootPath, localPath))
        return true;
    Alert alert;
    alert.messageText = latin1(kInvalidWebRootMessage);
    alert.informativeText = latin1(kInvalidWebRootInformative);
    alert.buttons = {latin1(kOKButton)};
    // The sheet does not block, and the method returns false, so a rejected web root is never
    // saved.
    Alerts::beginSheet(alert, sheetWindow(), [](int, bool) {});
    return false;
}

// ---- Addresses

void MainViewController::openLocalURL()
{
    const WebsitePtr site = website();
    if (site && site->isValid() && !site->isGroupValue())
        Workspace::openURL(QUrl(site->localURL()));
}

void MainViewController::openLANURL()
{
    const WebsitePtr site = website();
    if (site && site->isValid() && !site->isGroupValue())
        Workspace::openURL(QUrl(site->xipURL()));
}

void MainViewController::openPublicURL()
{
    const WebsitePtr site = website();
    if (site && site->isValid() && !site->isGroupValue())
        Workspace::openURL(QUrl(site->publicURL().replace(QStringLiteral("https://"), QStringLiteral("http://"))));
}

void MainViewController::clickableLabelWasClicked(ClickableTextLabel* label)
{
    if (label == ui->lblLocalURL)
        openLocalURL();
    else if (label == ui->lblLANURL)
        openLANURL();
    else if (label == ui->lblPublicURL)
        openPublicURL();
}

void MainViewController::openHTTPSURL()
{
    const WebsitePtr site = website();
    // A non-empty result opens the HTTPS address at once; an empty one first asks whether to bind
    // the ports.
    if (!Configurator::sharedInstance().launchdPortsScriptIsValid().isEmpty()) {
        if (site)
            Workspace::openURL(QUrl(site->httpsURL()));
    } else {
        Alert alert;
        alert.messageText = latin1(kEnableHTTPSMessage);
        alert.informativeText = latin1(kEnableHTTPSInformative);
        alert.buttons = {latin1(kYesButton), latin1(kNoButton)};
        const QString guid = m_selectedGUID;
        // Button 0 is kYesButton; the record is found again by the captured guid when the user
        // answers.
        Alerts::beginSheet(alert, sheetWindow(), [guid](int button, bool) {
            AppDelegate* delegate = AppDelegate::shared();
            RecordStore* store = WebsiteStore::shared();
            if (button != 0 || !delegate || !store)
                return;
            delegate->bindPortsAndOpenWebsite(websiteWithGUID(store->mainContext(), guid));
        });
    }
    // Recorded on every click, in both branches, even when no record is selected.
    Analytics::record(latin1(kHTTPSClickedEvent));
}

void MainViewController::refreshPublicURL()
{
    const WebsitePtr site = website();
    if (!site || site->isGroupValue())
        return;
    // The same button starts a tunnel when there is none and offers to disconnect when there is
    // one.
    if (site->ngrokURL().isEmpty()) {
        NGROK::sharedInstance().startTunnel(site);
        Analytics::record(latin1(kStartNGROKEvent));
        return;
    }
    Alert alert;
    alert.messageText = latin1(kDisconnectPublicURLMessage);
    alert.informativeText = latin1(kDisconnectPublicURLInformative);
    alert.buttons = {latin1(kYesButton), latin1(kNoButton)};
    // The guid is captured so that the answer applies to this record even if the selection changes
    // while the sheet is open.
    Alerts::beginSheet(alert, sheetWindow(), [guid = site->guid()](int button, bool) {
        RecordStore* store = WebsiteStore::shared();
        if (button != 0 || !store)
            return;
        if (const WebsitePtr record = websiteWithGUID(store->mainContext(), guid))
            NGROK::sharedInstance().stopTunnelForWebsite(record, [] {});
        // Recorded on Yes even if the record has since gone.
        Analytics::record(latin1(kStopNGROKEvent));
    });
}

// ---- Keeping current

void MainViewController::mocDidSave()
{
    const QPointer<MainViewController> self(this);
    // Deferred to the main queue and guarded, because the key observer may fire after the
    // controller is gone.
    Dispatch::onMain([self] {
        if (!self)
            return;
        const WebsitePtr site = self->website();
        const QString publicURL = site ? site->publicURL() : QString();
        // A missing record and a null address both end up as an empty field.
        self->ui->txtPublicURL->setText(publicURL.isNull() ? QString("") : publicURL);
        // The sidebar row is reloaded so it reflects the stored tunnel state too.
        if (SidebarViewController* sidebar = self->sidebarViewController(); sidebar && site)
            sidebar->reloadSidebarRowWithGUID(site->guid());
        self->updatePublicShareButtonState();
        self->setClickableLabelStates();
    });
}

void MainViewController::refreshIP()
{
    const QPointer<MainViewController> self(this);
    // Only the LAN address depends on the IP, so only that field is refreshed.
    Dispatch::onMain([self] {
        if (!self)
            return;
        if (const WebsitePtr site = self->website(); site && !site->isGroupValue())
            self->ui->txtXIPURL->setText(site->xipURL());
    });
}

void MainViewController::portStatusDidChange()
{
    // Runs without deferral; both addresses are refreshed because each one includes the port.
    const WebsitePtr site = website();
    if (!site || site->isGroupValue())
        return;
    ui->txtLocalURL->setText(site->localURL());
    ui->txtXIPURL->setText(site->xipURL());
}

// ---- Live refresh and help

void MainViewController::autoRefreshWasClicked()
{
    // The sheet and its connections are built once, on the first click, and reused for every later
    // click.
    if (!m_sheetAutoRefresh) {
        m_sheetAutoRefresh = new QDialog(window());
        m_autoRefreshUi = std::make_unique<Ui::AutoRefreshSheet>();
        m_autoRefreshUi->setupUi(m_sheetAutoRefresh);
        connect(m_autoRefreshUi->btnClose, &QPushButton::clicked, this, [this] { closeAutoRefreshSheet(); });
        connect(m_autoRefreshUi->btnHelp, &QPushButton::clicked, this, [this] { autoRefreshHelp(); });
    }
    // Opened window-modal each time, so the main window is blocked while the sheet is shown.
    m_sheetAutoRefresh->setWindowModality(Qt::WindowModal);
    m_sheetAutoRefresh->open();
    Analytics::record(latin1(kAutoRefreshEvent));
}

void MainViewController::closeAutoRefreshSheet()
{
    if (m_sheetAutoRefresh)
        m_sheetAutoRefresh->close();
}

void MainViewController::autoRefreshHelp() { openMakerPage(kAutoRefreshHelpPath); }
void MainViewController::helpWebRoot() { openMakerPage(kWebRootHelpPath); }
void MainViewController::helpLocalDomain() { openMakerPage(kLocalDomainHelpPath); }
void MainViewController::ngrokHelp() { openMakerPage(kNgrokHelpPath); }

bool MainViewController::validateMenuItem(QAction* item) const
{
    // The item is judged against the current record, which may be null.
    return ItemValidator::validateMenuItem(item, website());
}

bool MainViewController::validateToolbarItem(QAction* item) const
{
    return ItemValidator::validateToolbarItem(item, website());
}

} // namespace ltf
