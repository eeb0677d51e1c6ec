/*
 * Drives the detail form of the selected website: it loads stored values into line edits,
 * directive areas, address fields and a checkbox, and writes the user's edits back to the website
 * store. The selection is held as a GUID; setSelectedGUID saves pending edits for the old record
 * first, then observes the shown keys of the new one and fills or clears the form. Edits are saved
 * when a field loses focus or Return is pressed: saveForm reads the text and GUID,
 * Dispatch::onMain defers to saveValue, which compares them with the stored value and saves
 * through saveWithBlock before reloading the form. Store saves, key observations and notifications
 * keep addresses, tunnel state and warnings current, and edits still pending when a record is
 * deleted are shown in an alert. Other actions choose folders, open addresses, start or stop the
 * public tunnel and open help pages.
 */
#include "shell/window/main_view_controller.h"

#include "ui_auto_refresh_sheet.h"
#include "ui_main_view_controller.h"

#include "platform/alerts.h"
#include "platform/analytics.h"
#include "platform/dispatch.h"
#include "platform/environment.h"
#include "platform/file_chooser.h"
#include "platform/fixed_font.h"
#include "platform/notification_center.h"
#include "platform/plain_text.h"
#include "platform/shared_instance.h"
#include "platform/window_keys.h"
#include "platform/workspace.h"
#include "server/configurator.h"
#include "server/keys.h"
#include "sharing/bonjour_advertiser.h"
#include "sharing/keys.h"
#include "sharing/ngrok.h"
#include "sharing/refresh_manager.h"
#include "shell/app_delegate.h"
#include "shell/item_validator.h"
#include "shell/keys.h"
#include "shell/main_window_actions.h"
#include "shell/sidebar/sidebar_view_controller.h"
#include "shell/window/view_helpers.h"
#include "store/change_tracker.h"
#include "store/keys.h"
#include "store/website_store.h"

#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QStyle>
#include <QTextDocument>
#include <QUrl>

namespace ltf {

namespace {

QString latin1(const char* text) { return QString::fromLatin1(text); }

// An absent stored value differs from every text, the empty one included.
bool differs(const QString& stored, const QString& text)
{
    // For example a null stored value and typed text "a" differ, as do "a" and "b"; "a" and "a" do
    // not, so saveValue skips the save.
    return stored.isNull() || stored != text;
}

bool isDirectory(const QString& path)
{
    // An empty path is rejected before any file system lookup.
    return !path.isEmpty() && QFileInfo(path).isDir();
}

void openMakerPage(const char* path)
{
    Workspace::openURL(QUrl(Environment::shared().makerWebsiteBaseURL + latin1(path)));
}

WebsitePtr websiteWithGUID(RecordContext& context, const QString& guid)
{
    // An empty GUID means no selection and yields null without a store query.
    if (guid.isEmpty())
        return nullptr;
    return Website::findFirstByAttribute(context, QStringLiteral("guid"), guid);
}

const QString kDomainNameKey = QStringLiteral("domainName");
const QString kLocalPathKey = QStringLiteral("localPath");
const QString kEnabledKey = QStringLiteral("enabled");
const QString kNgrokURLKey = QStringLiteral("ngrokURL");

// The stored keys the form shows, directly or through an address.
const char* const kShownKeys[] = {"domainName", "localPath", "webRoot", "virtualHostDirectives", "directoryDirectives",
                                  "enabled", "useCertbot", "ngrokURL"};

// The value of a stored text key as the form shows it; absent: null.
QString storedText(const Website& site, const QString& key)
{
    // Three keys go through the website's own accessors; every other key reads the raw value, and
    // an absent one gives a null QString.
    if (key == kDomainNameKey)
        return site.domainName();
    if (key == QLatin1String("virtualHostDirectives"))
        return site.virtualHostDirectives();
    if (key == QLatin1String("directoryDirectives"))
        return site.directoryDirectives();
    return site.value(key).toString();
}

QString textOf(const QWidget* field)
{
    // Widgets of other types give a null QString.
    if (const auto* line = qobject_cast<const QLineEdit*>(field))
        return line->text();
    if (const auto* area = qobject_cast<const QPlainTextEdit*>(field))
        return area->toPlainText();
    return QString();
}

// Whether the user changed the field since it last showed a stored value.
bool isModified(const QWidget* field)
{
    // Line edits count typed changes and the directive areas count changes to their document; any
    // other widget counts as unmodified.
    if (const auto* line = qobject_cast<const QLineEdit*>(field))
        return line->isModified();
    if (const auto* area = qobject_cast<const QPlainTextEdit*>(field))
        return area->document()->isModified();
    return false;
}

void setModified(QWidget* field, bool modified)
{
    if (auto* line = qobject_cast<QLineEdit*>(field))
        line->setModified(modified);
    else if (auto* area = qobject_cast<QPlainTextEdit*>(field))
        area->document()->setModified(modified);
}

// Whether the form lays the directives out: a very long text, or a very
// long line, would hold the window for a minute.
bool fitsTheForm(const QString& text)
{
    // Too much text in total fails before any line is measured.
    if (text.size() > kDirectivesShownLengthLimit)
        return false;
    // Measures each line between newlines; for "ab\ncd" the lengths are 2 and 2, and a trailing
    // newline adds a last line of length 0.
    for (qsizetype start = 0; start <= text.size();) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        if (end - start > kDirectivesShownLineLimit)
            return false;
        start = end + 1;
    }
    return true;
}

// The property of a text area that holds directives too long to show.
constexpr const char* kTooLongProperty = "ltfTooLong";

bool showsTooLongText(const QWidget* field)
{
    return field->property(kTooLongProperty).toBool();
}

// Shows a stored value; an equal text is left as it is, cursor and all.
// Directives too long for the form are not shown: the area says so and
// takes no edits, so the stored text stays whole.
void showText(QWidget* field, const QString& text)
{
    // Equal text is not set again, so a refresh while the user is in the field keeps the cursor
    // and selection.
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
        if (line->text() != text)
            line->setText(text);
    } else if (auto* area = qobject_cast<QPlainTextEdit*>(field)) {
        const bool fits = fitsTheForm(text);
        // Remembered on the area, so fillForm can reapply read-only to an area it did not refill.
        area->setProperty(kTooLongProperty, !fits);
        area->setPlaceholderText(fits ? QString() : QString::fromLatin1(kDirectivesTooLongFormat).arg(text.size()));
        // Directives that are too long are not shown, and the area becomes read-only, so the
        // stored text is never replaced by an empty area.
        area->setReadOnly(!fits);
        const QString shown = fits ? text : QString();
        if (area->toPlainText() != shown)
            area->setPlainText(shown);
    }
    // The field now counts as unchanged, so saveForm and recordWasDeleted skip it until the user
    // types.
    setModified(field, false);
}

// One typed text that could not be stored, whole, after its field's
// caption (on a line of its own when the text has several).
QString lostLine(const QString& caption, const QString& text)
{
    // For example "Folder: /a" for one line, while text with two lines starts on the line after
    // the caption.
    return caption + (text.contains(QLatin1Char('\n')) ? QLatin1Char('\n') : QLatin1Char(' ')) + text;
}

} // namespace

MainViewController::MainViewController(QWidget* parent)
    : ParentViewController(parent)
    , ui(std::make_unique<Ui::MainViewController>())
{
    ui->setupUi(this);

    // viewDidLoad
    for (ClickableTextLabel* label : {ui->lblLocalURL, ui->lblLANURL, ui->lblPublicURL})
        label->setClickDelegate(this);
    // Fixed-width font for the directives; the event filter gives the areas Ctrl+Tab navigation
    // and save on focus-out.
    for (QPlainTextEdit* area : {ui->txtVirtualHost, ui->txtDirectory}) {
        area->setFont(fixedFont(kDirectivesFontSize));
        area->document()->setDocumentMargin(kDirectivesInset);
        area->installEventFilter(this);
    }
    // The filter tracks focus for saving; Return in a line edit saves at once, without waiting for
    // focus to leave.
    for (QLineEdit* field : {ui->txtDomainName, ui->txtLocalPath, ui->txtWebRoot}) {
        field->installEventFilter(this);
        connect(field, &QLineEdit::returnPressed, this, [this, field] { saveForm(field); });
    }
    connect(ui->chkEnabled, &QCheckBox::clicked, this, [this] { enabledDidChange(); });
    connect(ui->btnChoosePath, &QPushButton::clicked, this, [this] { chooseLocalPath(); });
    connect(ui->btnChooseWebRoot, &QPushButton::clicked, this, [this] { chooseWebRoot(); });
    connect(ui->btnHTTPS, &QPushButton::clicked, this, [this] { openHTTPSURL(); });
    connect(ui->btnDisconnectPublicURL, &QPushButton::clicked, this, [this] { refreshPublicURL(); });
    connect(ui->btnAutoRefresh, &QPushButton::clicked, this, [this] { autoRefreshWasClicked(); });
    connect(ui->btnHelpWebRoot, &QToolButton::clicked, this, [this] { helpWebRoot(); });
    connect(ui->btnHelpLocalDomain, &QToolButton::clicked, this, [this] { helpLocalDomain(); });
    connect(ui->btnNgrokHelp, &QToolButton::clicked, this, [this] { ngrokHelp(); });

    // A warning icon inside the LAN address field, hidden until showLANAnnouncementProblem finds a
    // problem.
    m_lanAnnouncementWarning = ui->txtXIPURL->addAction(style()->standardIcon(QStyle::SP_MessageBoxWarning),
                                                        QLineEdit::TrailingPosition);
    m_lanAnnouncementWarning->setObjectName(QStringLiteral("actLANAnnouncementProblem"));
    m_lanAnnouncementWarning->setVisible(false);
    ui->lblAliasProblem->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    // The GUID compares equal to itself, so nothing is committed, and the form starts filled or
    // cleared for the current selection.
    setSelectedGUID(m_selectedGUID);

    NotificationCenter& center = NotificationCenter::defaultCenter();
    // Each token is kept in m_observers and removed in the destructor, so no notification reaches
    // a destroyed view.
    m_observers << center.addObserver(latin1(NOTE_IP_CHANGED), [this](const QVariant&) { refreshIP(); }, this);
    m_observers << center.addObserver(latin1(NotificationLANAnnouncementsDidChange),
                                      [this](const QVariant&) { showLANAnnouncementProblem(); }, this);
    m_observers << center.addObserver(latin1(NOTE_PORT_CHANGED), [this](const QVariant&) { portStatusDidChange(); }, this);
    // Another website's name can free or take this one's.
    m_observers << center.addObserver(latin1(NotificationWebsitesDidUpdate), [this](const QVariant&) { refreshAddresses(); }, this);
    // Every store save reaches storeDidSave, which watches for deletion of the shown record.
    if (RecordStore* store = WebsiteStore::shared())
        connect(store, &RecordStore::didSave, this, &MainViewController::storeDidSave);
}

MainViewController::~MainViewController()
{
    for (int token : m_observers)
        NotificationCenter::defaultCenter().removeObserver(token);
    // The sheet is a child of the window rather than of this view, so it is deleted here, with the
    // view that built it.
    delete m_sheetAutoRefresh.data();
}

void MainViewController::setSelectedGUID(const QString& guid)
{
    // Compared before m_selectedGUID changes, so the pending edits are saved under the old GUID,
    // which saveForm reads at call time.
    const bool sameRecord = guid == m_selectedGUID;
    // An edit belongs to the record it was typed for.
    if (!sameRecord)
        commitPendingEdit();
    m_selectedGUID = guid;
    observeRecord();
    const WebsitePtr site = website();
    if (!site || site->isGroupValue())
        clearForm();
    else
        fillForm(*site, sameRecord);
}

void MainViewController::observeRecord()
{
    RecordStore* store = WebsiteStore::shared();
    // Removes the previous record's observers, so only the current record triggers
    // recordDidChange.
    for (int token : std::as_const(m_recordObservations))
        if (store)
            store->removeKeyObserver(token);
    m_recordObservations.clear();
    const WebsitePtr site = website();
    // 0 stands for no record; storeDidSave tests deletion only against a non-zero ID.
    m_recordID = site ? site->objectID() : 0;
    if (!store || !site)
        return;
    // Every road that changes the record (a script, a recipe, the tunnel
    // service, this form) shows here at once.
    for (const char* key : kShownKeys)
        m_recordObservations << store->observeKey(site->objectID(), latin1(key), this,
                                                  [this](const QString& changed) { recordDidChange(changed); });
}

void MainViewController::recordDidChange(const QString& key)
{
    // A tunnel change also updates the public address, the share button and the sidebar row.
    if (key == kNgrokURLKey)
        mocDidSave();
    loadForm();
}

WebsitePtr MainViewController::website() const
{
    RecordStore* store = WebsiteStore::shared();
    // Looked up again on every call, so a record deleted by a save yields null here at once.
    return store ? websiteWithGUID(store->mainContext(), m_selectedGUID) : nullptr;
}

SidebarViewController* MainViewController::sidebarViewController() const
{
    return mainWindowController() ? mainWindowController()->sidebarViewController() : nullptr;
}

QWidget* MainViewController::sheetWindow() const
{
    // Null while the view is hidden, so alerts and file choosers are not given a window the user
    // cannot see.
    return isVisible() ? window() : nullptr;
}

// ---- Loading

QList<MainViewController::Field> MainViewController::editableFields() const
{
    // Each entry pairs the widget, its stored key and its caption label; the caption starts each
    // line of lost text.
    return {{ui->txtDomainName, "domainName", ui->lblDomainName},
            {ui->txtLocalPath, "localPath", ui->lblLocalPath},
            {ui->txtWebRoot, "webRoot", ui->lblWebRoot},
            {ui->txtVirtualHost, "virtualHostDirectives", ui->lblVirtualHost},
            {ui->txtDirectory, "directoryDirectives", ui->lblDirectory}};
}

std::optional<MainViewController::Field> MainViewController::fieldFor(const QWidget* widget) const
{
    // Looks the widget up among the five editable fields; any other widget yields nullopt, so
    // saveForm ignores it.
    for (const Field& field : editableFields())
        if (field.widget == widget)
            return field;
    return std::nullopt;
}

void MainViewController::loadForm()
{
    // Always keeps edits: a reload of the same record must not overwrite what the user is typing.
    const WebsitePtr site = website();
    if (!site || site->isGroupValue())
        clearForm();
    else
        fillForm(*site, true);
}

void MainViewController::fillForm(const Website& site, bool keepingEdits)
{
    // Remembered for the alert about lost edits, which may come after the record is gone.
    m_shownName = site.domainName();
    // When keeping edits, a field the user changed keeps its text; every other field shows the
    // stored value.
    for (const Field& field : editableFields())
        if (!keepingEdits || !isModified(field.widget))
            showText(field.widget, storedText(site, latin1(field.key)));
    showAddresses(site);
    ui->chkEnabled->setEnabled(true);
    ui->chkEnabled->setChecked(site.enabledValue());
    for (QLineEdit* field : {ui->txtDomainName, ui->txtLocalPath, ui->txtWebRoot, ui->txtLocalURL, ui->txtXIPURL, ui->txtPublicURL})
        field->setEnabled(true);
    // A modified area skipped above keeps the read-only state from the last text it showed.
    for (QPlainTextEdit* area : {ui->txtVirtualHost, ui->txtDirectory})
        area->setReadOnly(showsTooLongText(area));
    for (QPushButton* button : {ui->btnChoosePath, ui->btnChooseWebRoot, ui->btnAutoRefresh, ui->btnHTTPS, ui->btnDisconnectPublicURL})
        button->setEnabled(true);
    // Last, because these read the address fields and the record that were just shown.
    updatePublicShareButtonState();
    setStateForCertbot();
    showAliasProblems(&site);
}

void MainViewController::showAddresses(const Website& site)
{
    ui->txtLocalURL->setText(site.localURL());
    ui->txtXIPURL->setText(site.xipURL());
    ui->txtPublicURL->setText(site.publicURL());
    // The address labels become links only when their address field is not empty.
    setClickableLabelStates();
    showLANAnnouncementProblem();
}

void MainViewController::refreshAddresses()
{
    // Groups and missing records leave the address fields as they are.
    if (const WebsitePtr site = website(); site && !site->isGroupValue())
        showAddresses(*site);
}

void MainViewController::clearForm()
{
    // Disabled after clearing, so there is nowhere to type while nothing is selected.
    for (QLineEdit* field : {ui->txtDomainName, ui->txtLocalPath, ui->txtWebRoot, ui->txtLocalURL, ui->txtXIPURL, ui->txtPublicURL}) {
        field->clear();
        field->setEnabled(false);
    }
    for (QPlainTextEdit* area : {ui->txtVirtualHost, ui->txtDirectory}) {
        area->clear();
        area->setPlaceholderText(QString());
        area->setProperty(kTooLongProperty, false);
        // Read-only with no record; the too-long flag is reset so the next fillForm starts clean.
        area->setReadOnly(true);
    }
    ui->chkEnabled->setChecked(false);
    ui->chkEnabled->setEnabled(false);
    for (QPushButton* button : {ui->btnChoosePath, ui->btnChooseWebRoot, ui->btnAutoRefresh, ui->btnHTTPS, ui->btnDisconnectPublicURL})
        button->setEnabled(false);
    setClickableLabelStates();
    showLANAnnouncementProblem();
    showAliasProblems(nullptr);
}

void MainViewController::editName()
{
    // A disabled name field means no website is selected, so nothing takes focus.
    if (!ui->txtDomainName->isEnabled())
        return;
    ui->txtDomainName->setFocus(Qt::OtherFocusReason);
    ui->txtDomainName->selectAll();
}

void MainViewController::setStateForCertbot()
{
    const WebsitePtr site = website();
    // Only a website using Certbot gets the domain caption; no record, a group or no Certbot gets
    // the website caption.
    const bool certbot = site && !site->isGroupValue() && site->useCertbotValue();
    ui->lblDomainName->setText(latin1(certbot ? kDomainNameCaption : kWebsiteNameCaption));
}

void MainViewController::updatePublicShareButtonState()
{
    const WebsitePtr site = website();
    // A non-empty tunnel address means the website is shared, so the button offers to disconnect.
    const bool shared = site && !site->ngrokURL().isEmpty();
    ui->btnDisconnectPublicURL->setText(latin1(shared ? kDisconnectButtonTitle : kShareButtonTitle));
    setClickableLabelStates();
}

void MainViewController::setClickableLabelStates()
{
    ui->lblLocalURL->setClickable(!ui->txtLocalURL->text().isEmpty());
    ui->lblLANURL->setClickable(!ui->txtXIPURL->text().isEmpty());
    ui->lblPublicURL->setClickable(!ui->txtPublicURL->text().isEmpty());
}

// ---- Saving

bool MainViewController::eventFilter(QObject* watched, QEvent* event)
{
    // In the directive areas Tab indents; Ctrl+Tab and Ctrl+Shift+Tab move
    // on, as in other forms.
    if (event->type() == QEvent::KeyPress && qobject_cast<QPlainTextEdit*>(watched)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Tab or Backtab with Ctrl held moves focus; without Ctrl the area handles the key and
        // indents.
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) && key->modifiers().testFlag(Qt::ControlModifier)) {
            // Moves forward for Ctrl+Tab without Shift; Ctrl+Backtab or Ctrl+Shift+Tab moves back.
            focusNextPrevChild(key->key() == Qt::Key_Tab && !key->modifiers().testFlag(Qt::ShiftModifier));
            // The event is consumed, so no tab character reaches the text.
            return true;
        }
    }
    // Only focus leaving the field that last took focus triggers a save.
    if (event->type() == QEvent::FocusIn)
        m_editingField = qobject_cast<QWidget*>(watched);
    else if (event->type() == QEvent::FocusOut && watched == m_editingField) {
        m_editingField = nullptr;
        saveForm(static_cast<QWidget*>(watched));
    }
    return ParentViewController::eventFilter(watched, event);
}

void MainViewController::commitPendingEdit()
{
    // Fields the user did not change return early in saveForm, so this saves only real edits.
    for (const Field& field : editableFields())
        saveForm(field.widget);
}

void MainViewController::enabledDidChange()
{
    const WebsitePtr site = website();
    // The checkbox is enabled only for a website, but the record may be gone by the time the click
    // arrives.
    if (!site || site->isGroupValue())
        return;
    const QPointer<MainViewController> self(this);
    const bool enabled = ui->chkEnabled->isChecked();
    // For example "Enabled: on" after the checkbox caption, shown if the record is gone when the
    // save runs.
    const QString lost = lostLine(ui->chkEnabled->text() + QLatin1Char(':'), enabled ? QStringLiteral("on") : QStringLiteral("off"));
    // The GUID and name are taken now, so a selection change before the deferred call still saves
    // to this record.
    Dispatch::onMain([self, guid = m_selectedGUID, enabled, name = m_shownName, lost] {
        if (self)
            self->saveValue(guid, kEnabledKey, enabled, {name, lost});
    });
}

void MainViewController::saveForm(QWidget* widget)
{
    // Looked up now; the deferred save finds the record again by GUID.
    const std::optional<Field> field = fieldFor(widget);
    const WebsitePtr site = website();
    // A field the user did not change already shows the stored value.
    if (!field || !isModified(widget) || !site || site->isGroupValue())
        return;
    // Cleared before the deferred save, so a second focus change or Return does not queue the same
    // text twice.
    setModified(widget, false);
    // The text is read now, for the record shown now: a selection change
    // may follow at once.
    const QPointer<MainViewController> self(this);
    const QString text = textOf(widget);
    const LostEdit lost{m_shownName, lostLine(field->caption->text(), text)};
    // The key is captured as text, so the lambda keeps nothing pointing into the Field.
    Dispatch::onMain([self, guid = m_selectedGUID, key = latin1(field->key), text, lost] {
        if (self)
            self->saveValue(guid, key, text, lost);
    });
}

void MainViewController::saveValue(const QString& guid, const QString& key, const QVariant& value, const LostEdit& lost)
{
    RecordStore* store = WebsiteStore::shared();
    // Uses the captured GUID, not the selection, because the user may already have moved on.
    const WebsitePtr site = store ? websiteWithGUID(store->mainContext(), guid) : nullptr;
    // Deleted meanwhile (by a script): the user hears of it.
    if (!site) {
        // A record deleted meanwhile gets an alert with the typed value instead of a silent drop.
        reportLostEdits(lost.name, {lost.line});
        return;
    }

    bool changed = false;
    // Only a real difference leads to a save, a restart request and a dirty mark.
    if (key == kEnabledKey)
        changed = site->enabledValue() != value.toBool();
    else if (key == kDomainNameKey) // compared as it will be stored
        changed = differs(site->domainName(), Website::normalizedName(value.toString()));
    else
        changed = differs(storedText(*site, key), value.toString());
    // A new name, folder or an enabled website changes the machine's
    // synced folders, which only a reload picks up.
    if (changed && (key == kDomainNameKey || key == kLocalPathKey || (key == kEnabledKey && value.toBool())))
        Configurator::sharedInstance().setNeedsToDoAFullRestart(true);

    // The field shows the value as stored (the name after its rules),
    // unless the user is already typing another one.
    const QPointer<MainViewController> self(this);
    // Reloads only if the same record is still selected; otherwise the form belongs to another
    // record.
    auto showStored = [self, guid] {
        if (self && self->m_selectedGUID == guid)
            self->loadForm();
    };
    // An unchanged value still reloads, so the field goes back to the stored form, such as a name
    // after normalizing.
    if (!changed) {
        showStored();
        return;
    }
    // The record is found again by GUID in the save's own context; one deleted by then is not
    // written.
    store->saveWithBlock(
        [guid, key, value](RecordContext& context) {
            const WebsitePtr record = websiteWithGUID(context, guid);
            if (!record)
                return;
            if (key == kDomainNameKey)
                record->setDomainName(value.toString());
            else if (key == kEnabledKey)
                record->setEnabledValue(value.toBool());
            else
                record->setValue(key, value);
        },
        [guid, showStored](bool) {
            // Runs without looking at the save's result: the website is marked dirty and the form
            // reloads.
            ChangeTracker::sharedInstance().markWebsiteDirty(guid);
            showStored();
        });
}

// ---- Folders

void MainViewController::saveChosenFolder(const QString& guid, const QString& key, const QString& path, bool needsFullRestart)
{
    // No store means the chosen folder is not saved.
    RecordStore* store = WebsiteStore::shared();
    if (!store)
        return;
    const QPointer<MainViewController> self(this);
    store->saveWithBlock(
        [guid, key, path](RecordContext& context) {
            if (const WebsitePtr record = websiteWithGUID(context, guid))
                record->setValue(key, path);
        },
        [self, guid, needsFullRestart](bool) {
            // The restart flag is set after the save, and only for folders that need a reload of
            // the machine.
            if (needsFullRestart)
                Configurator::sharedInstance().setNeedsToDoAFullRestart(true);
            if (self)
                self->loadForm();
            ChangeTracker::sharedInstance().markWebsiteDirty(guid);
        });
}

void MainViewController::chooseFolder(const QString& startFolder, Check check, const QString& key, bool needsFullRestart)
{
    // Everything the callback needs is copied now, since the chooser answers later and the
    // selection may change.
    const QString guid = m_selectedGUID;
    const QPointer<MainViewController> self(this);
    const QString name = m_shownName;
    // Any key other than the local path takes the web root's caption.
    const QString caption = (key == kLocalPathKey ? ui->lblLocalPath : ui->lblWebRoot)->text();
    FileChooser::chooseFolder(sheetWindow(), startFolder,
                              [self, guid, check, key, needsFullRestart, name, caption](std::optional<QString> path) {
        if (!self || !path)
            return;
        RecordStore* store = WebsiteStore::shared();
        const WebsitePtr site = store ? websiteWithGUID(store->mainContext(), guid) : nullptr;
        // A record deleted while the chooser was open gets an alert with the chosen path instead
        // of a save.
        if (!site)
            self->reportLostEdits(name, {lostLine(caption, *path)});
        else if ((self->*check)(site, *path))
            self->saveChosenFolder(guid, key, *path, needsFullRestart);
    });
}

void MainViewController::chooseLocalPath()
{
    endEditing(window());
    // Starts in the current local path when it is an existing folder, otherwise in the home
    // folder.
    const QString start = isDirectory(ui->txtLocalPath->text()) ? ui->txtLocalPath->text() : QDir::homePath();
    // The folder is synced into the machine: only a reload mounts it.
    chooseFolder(start, &MainViewController::validateLocalPath, QStringLiteral("localPath"), true);
}

void MainViewController::chooseWebRoot()
{
    endEditing(window());
    // Later checks win: the web root is preferred, then the local path, then home; with both set
    // to existing folders the chooser opens in the web root.
    QString start = QDir::homePath();
    if (isDirectory(ui->txtLocalPath->text()))
        start = ui->txtLocalPath->text();
    if (isDirectory(ui->txtWebRoot->text()))
        start = ui->txtWebRoot->text();
    chooseFolder(start, &MainViewController::validateWebRoot, QStringLiteral("webRoot"), false);
}

bool MainViewController::validateLocalPath(const WebsitePtr& site, const QString& localPath)
{
    if (!site)
        return false;
    // The stored web root is joined to the new local path to check that the document root stays
    // inside it.
    const QString webRoot = site->webRoot();
    // A relative web root lies inside any folder.
    if (webRoot.isEmpty() || Website::isInsideFolder(Website::documentRootFor(localPath, webRoot), localPath))
        return true;
    Alert alert;
    alert.messageText = latin1(kInvalidLocalPathMessage);
    alert.informativeText = latin1(kInvalidLocalPathInformative);
    alert.buttons = {latin1(kChooseAnotherLocalPathButton), latin1(kClearWebRootButton)};
    // Index 1 is the clear-web-root button; any other answer rejects the chosen path.
    if (Alerts::runModal(alert).buttonIndex != 1)
        return false;
    RecordStore* store = WebsiteStore::shared();
    if (!store)
        return false;
    const QPointer<MainViewController> self(this);
    // The web root is cleared by its own save, separate from the one that stores the new local
    // path.
    store->saveWithBlock(
        [guid = site->guid()](RecordContext& context) {
            if (const WebsitePtr record = websiteWithGUID(context, guid))
                record->setWebRoot(QString(""));
        },
        [self](bool) {
            if (self)
                self->loadForm();
        });
    // The local path is accepted now, before the web root save completes.
    return true;
}

bool MainViewController::validateWebRoot(const WebsitePtr& site, const QString& webRootPath)
{
    if (!site)
        return false;
    // An empty local path accepts any web root; otherwise the web root must lie inside it.
    const QString localPath = site->localPath();
    if (localPath.isEmpty() || Website::isInsideFolder(webRootPath, localPath))
        return true;
    Alert alert;
    alert.messageText = latin1(kInvalidWebRootMessage);
    alert.informativeText = latin1(kInvalidWebRootInformative);
    alert.buttons = {latin1(kOKButton)};
    // The sheet does not block, so the result is false at once and the path is not saved.
    Alerts::beginSheet(alert, sheetWindow(), [](int, bool) {});
    return false;
}

// ---- Addresses

void MainViewController::openLocalURL()
{
    const WebsitePtr site = website();
    // Each opener checks the record is valid and not a group before using its address.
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
    // Any other label does nothing.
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
    // When the check yields a non-empty text, the HTTPS address opens directly; otherwise the user
    // is asked whether to bind the ports.
    if (!Configurator::sharedInstance().launchdPortsScriptIsValid().isEmpty()) {
        if (site)
            Workspace::openURL(QUrl(site->httpsURL()));
    } else {
        Alert alert;
        alert.messageText = latin1(kEnableHTTPSMessage);
        alert.informativeText = latin1(kEnableHTTPSInformative).arg(latin1(kUnbindPortsTitle), latin1(kMachineMenuTitle));
        alert.buttons = {latin1(kYesButton), latin1(kNoButton)};
        const QString guid = m_selectedGUID;
        // Only the GUID is captured, and the record is looked up again when the user answers;
        // button 0 is Yes.
        Alerts::beginSheet(alert, sheetWindow(), [guid](int button, bool) {
            AppDelegate* delegate = AppDelegate::shared();
            RecordStore* store = WebsiteStore::shared();
            if (button != 0 || !delegate || !store)
                return;
            delegate->bindPortsAndOpenWebsite(websiteWithGUID(store->mainContext(), guid));
        });
    }
    // Recorded whichever branch was taken.
    Analytics::record(latin1(kHTTPSClickedEvent));
}

void MainViewController::refreshPublicURL()
{
    const WebsitePtr site = website();
    if (!site || site->isGroupValue())
        return;
    // No tunnel address yet: start one without asking; otherwise confirm the disconnect first.
    if (site->ngrokURL().isEmpty()) {
        NGROK::sharedInstance().startTunnel(site);
        Analytics::record(latin1(kStartNGROKEvent));
        return;
    }
    Alert alert;
    alert.messageText = latin1(kDisconnectPublicURLMessage);
    alert.informativeText = latin1(kDisconnectPublicURLInformative);
    alert.buttons = {latin1(kYesButton), latin1(kNoButton)};
    // The answer comes later, so the record is found again by GUID and stopped only if it still
    // exists.
    Alerts::beginSheet(alert, sheetWindow(), [guid = site->guid()](int button, bool) {
        RecordStore* store = WebsiteStore::shared();
        if (button != 0 || !store)
            return;
        if (const WebsitePtr record = websiteWithGUID(store->mainContext(), guid))
            NGROK::sharedInstance().stopTunnelForWebsite(record, [] {});
        Analytics::record(latin1(kStopNGROKEvent));
    });
}

// ---- Keeping current

void MainViewController::storeDidSave(const ChangeSet& changes)
{
    // A deletion of the shown record takes priority; any other save may change addresses, so they
    // are refreshed.
    if (m_recordID != 0 && changes.deleted.contains(m_recordID))
        recordWasDeleted();
    else
        refreshAddresses();
}

void MainViewController::recordWasDeleted()
{
    // The form takes no more edits for it; what was typed and not yet
    // stored is shown to the user, never dropped without a word.
    m_recordID = 0;
    // Collects the captions and texts of modified fields before clearForm empties them.
    QStringList typed;
    for (const Field& field : editableFields()) {
        if (isModified(field.widget))
            typed << lostLine(field.caption->text(), textOf(field.widget));
        // Marked unchanged, so no later focus change tries to save them.
        setModified(field.widget, false);
    }
    clearForm();
    // Uses the name shown before deletion, since the record can no longer be read.
    if (!typed.isEmpty())
        reportLostEdits(m_shownName, typed);
}

void MainViewController::reportLostEdits(const QString& name, const QStringList& lines)
{
    Alert alert;
    alert.messageText = latin1(kWebsiteGoneMessageFormat).arg(name);
    alert.informativeText = latin1(kWebsiteGoneInformative);
    // One entry per field, separated by a blank line, in the order of editableFields.
    alert.copyableText = lines.join(QStringLiteral("\n\n"));
    alert.buttons = {latin1(kOKButton)};
    Alerts::beginSheet(alert, sheetWindow(), [](int, bool) {});
}

void MainViewController::mocDidSave()
{
    const QPointer<MainViewController> self(this);
    // Deferred to the main loop; the QPointer skips the update if the view is gone by then.
    Dispatch::onMain([self] {
        if (!self)
            return;
        const WebsitePtr site = self->website();
        const QString publicURL = site ? site->publicURL() : QString();
        // A missing record or address leaves the field empty.
        self->ui->txtPublicURL->setText(publicURL.isNull() ? QString("") : publicURL);
        if (SidebarViewController* sidebar = self->sidebarViewController(); sidebar && site)
            sidebar->reloadSidebarRowWithGUID(site->guid());
        self->updatePublicShareButtonState();
        self->setClickableLabelStates();
    });
}

void MainViewController::refreshIP()
{
    const QPointer<MainViewController> self(this);
    // Updates only the LAN address, on the main loop.
    Dispatch::onMain([self] {
        if (!self)
            return;
        if (const WebsitePtr site = self->website(); site && !site->isGroupValue())
            self->ui->txtXIPURL->setText(site->xipURL());
    });
}

void MainViewController::portStatusDidChange()
{
    // A port change can alter every address, so all three are shown again.
    refreshAddresses();
}

void MainViewController::showLANAnnouncementProblem()
{
    const WebsitePtr site = website();
    // Asks only when an advertiser instance exists; otherwise there is no problem to show.
    const QString problem = site && SharedInstance<BonjourAdvertiser>::exists()
        ? BonjourAdvertiser::sharedInstance().announcementProblem(site->guid())
        : QString();
    ui->txtXIPURL->setToolTip(plainToolTip(problem));
    m_lanAnnouncementWarning->setToolTip(plainToolTip(problem));
    // The warning icon appears only with a problem; the same text is the tooltip of both field and
    // icon.
    m_lanAnnouncementWarning->setVisible(!problem.isEmpty());
}

void MainViewController::showAliasProblems(const Website* site)
{
    // No record gives an empty list, which hides the warning and clears the tooltips.
    const QStringList problems = site ? Configurator::aliasProblems(site->virtualHostDirectives()) : QStringList();
    const QString tip = problems.isEmpty() ? QString() : latin1(kAliasProblemsFormat).arg(problems.join(QLatin1Char('\n')));
    ui->lblAliasProblem->setToolTip(plainToolTip(tip));
    ui->txtVirtualHost->setToolTip(plainToolTip(tip));
    ui->lblAliasProblem->setVisible(!problems.isEmpty());
}

// ---- Live refresh and help

void MainViewController::autoRefreshWasClicked()
{
    // The sheet and its form are built on the first click and reused after that.
    if (!m_sheetAutoRefresh) {
        m_sheetAutoRefresh = new QDialog(window());
        m_autoRefreshUi = std::make_unique<Ui::AutoRefreshSheet>();
        m_autoRefreshUi->setupUi(m_sheetAutoRefresh);
        connect(m_autoRefreshUi->btnClose, &QPushButton::clicked, this, [this] { closeAutoRefreshSheet(); });
        connect(m_autoRefreshUi->btnHelp, &QPushButton::clicked, this, [this] { autoRefreshHelp(); });
        closeOnEscape(m_sheetAutoRefresh, m_autoRefreshUi->btnClose);
    }
    // Without its server there is no script to add: the sheet says why.
    const QString unavailable =
        SharedInstance<RefreshManager>::exists() ? RefreshManager::sharedInstance().unavailableReason() : QString();
    // Exactly one of the two labels is visible: the explanation when the manager gives no reason,
    // otherwise the reason.
    m_autoRefreshUi->lblExplanation->setVisible(unavailable.isEmpty());
    m_autoRefreshUi->lblUnavailable->setText(unavailable);
    m_autoRefreshUi->lblUnavailable->setVisible(!unavailable.isEmpty());
    // Window-modal and opened with open(), so this returns at once and only the main window is
    // blocked.
    m_sheetAutoRefresh->setWindowModality(Qt::WindowModal);
    m_sheetAutoRefresh->open();
    Analytics::record(latin1(kAutoRefreshEvent));
}

void MainViewController::closeAutoRefreshSheet()
{
    // The QPointer is null if the sheet has been deleted, so closing does nothing then.
    if (m_sheetAutoRefresh)
        m_sheetAutoRefresh->close();
}

// Each help button opens a page under the maker's website base address.
void MainViewController::autoRefreshHelp() { openMakerPage(kAutoRefreshHelpPath); }
void MainViewController::helpWebRoot() { openMakerPage(kWebRootHelpPath); }
void MainViewController::helpLocalDomain() { openMakerPage(kLocalDomainHelpPath); }
void MainViewController::ngrokHelp() { openMakerPage(kNgrokHelpPath); }

bool MainViewController::validateMenuItem(QAction* item) const
{
    // Menu items are validated against the record selected now, or null when there is none.
    return ItemValidator::validateMenuItem(item, website());
}

bool MainViewController::validateToolbarItem(QAction* item) const
{
    return ItemValidator::validateToolbarItem(item, website());
}

} // namespace ltf
