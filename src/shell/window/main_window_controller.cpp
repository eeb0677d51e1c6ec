/*
 * Builds and runs the application's main window. The constructor loads the designer form, creates
 * the main and sidebar view controllers, fills the toolbar around the status pill and builds the
 * menus, then registers the window and the pill's progress handler with process-wide accessors
 * that the destructor clears. The sidebar reports each selection through setSelectedGUID, which
 * swaps the detail view and re-enables the toolbar and the window's own menu items. Creating and
 * deleting records write through the shared store's saveWithBlock and finish in completions that
 * reload the sidebar. Those completions hold a QPointer, so they do nothing to a destroyed
 * controller. Saving commits the pending edit, saves the main context, and then either applies the
 * changes after a delay or offers to power the machine on.
 */
#include "shell/window/main_window_controller.h"

#include "ui_custom_certificate_sheet.h"
#include "ui_main_window_controller.h"

#include "platform/alerts.h"
#include "platform/analytics.h"
#include "platform/defaults.h"
#include "platform/dispatch.h"
#include "platform/environment.h"
#include "platform/keyboard_modifiers.h"
#include "platform/notification_center.h"
#include "platform/workspace.h"
#include "recipes/recipe_manager.h"
#include "server/configurator.h"
#include "server/keys.h"
#include "server/main_window_access.h"
#include "server/status_pill_access.h"
#include "server/vagrant_file_template_helper.h"
#include "server/vagrant_helper.h"
#include "sharing/ngrok.h"
#include "shell/app_delegate.h"
#include "shell/item_validator.h"
#include "shell/keys.h"
#include "shell/sidebar/sidebar_outline_view.h"
#include "shell/sidebar/sidebar_view_controller.h"
#include "shell/window/group_selected_view_controller.h"
#include "shell/window/main_view_controller.h"
#include "shell/window/no_websites_view_controller.h"
#include "shell/window/status_pill.h"
#include "shell/window/view_helpers.h"
#include "store/application_extras.h"
#include "store/change_tracker.h"
#include "store/keys.h"
#include "store/website_store.h"

#include <QAction>
#include <QFile>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QToolBar>

#include <algorithm>

namespace ltf {

namespace {

// Converts the Latin-1 C-string constants used here as event names, default keys, titles and sheet
// texts into QString.
QString latin1(const char* text) { return QString::fromLatin1(text); }

// Reads the modifier state at the moment of the call. newWebsite and
// newWebsiteWithinCurrentSelection use it to make a group instead of a website.
bool optionHeld()
{
    return KeyboardModifiers::current().testFlag(Qt::AltModifier);
}

// Whether the store holds a website or a group (one record is read).
bool storeHoldsAnyRecord()
{
    RecordStore* store = WebsiteStore::shared();
    if (!store)
        return false;
    FetchRequest request;
    request.entity = Website::entityName();
    // A limit of one is enough because only emptiness is tested. A missing store counts as holding
    // nothing.
    request.limit = 1;
    return !store->mainContext().fetch(request).empty();
}

// Whether the last apply served the website: the Vagrantfile it wrote
// syncs the website's folder into the machine.
bool wasServed(const Website& website, const QString& vagrantfile)
{
    // A record with no local path counts as not served, and syncsFolder is not asked about it.
    return !website.localPath().isEmpty() && VagrantFileTemplateHelper::syncsFolder(vagrantfile, website.localPath());
}

QString lastVagrantfile()
{
    // Reads the Vagrantfile in the project directory. A missing or unreadable file yields an empty
    // string, which deleteWebsite passes on to wasServed.
    QFile file(ApplicationExtras::vagrantProjectDirectory() + QLatin1Char('/') + QLatin1String(kVagrantfileName));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The guids of every record below the group, at every depth.
void collectDescendants(const WebsitePtr& group, Websites& into)
{
    // Appends the child records themselves, depth first, and never the group passed in. For group
    // A holding group B, which holds website C, the list reads B, then C.
    for (const WebsitePtr& child : group->childWebsites()) {
        into.push_back(child);
        if (child->isGroupValue())
            collectDescendants(child, into);
    }
}

} // namespace

MainWindowController::MainWindowController(AppDelegate* delegate)
    : m_window(std::make_unique<QMainWindow>())
    , ui(std::make_unique<Ui::MainWindowController>())
    , m_delegate(delegate)
{
    ui->setupUi(m_window.get());
    // awakeFromNib needs the form's widgets from setupUi. buildToolbar must run before the handler
    // below is installed, because that lambda copies m_statusPill and would otherwise capture
    // null.
    awakeFromNib();
    buildToolbar(delegate);
    buildMenus(delegate);
    setupToolbarItems();

    // Long operations below the shell drive the pill's progress bar.
    StatusPillAccess::setProgressHandler([pill = m_statusPill](double progress, bool animated, double duration, bool hide) {
        pill->setProgress(progress, animated, duration, hide);
    });
    MainWindowAccess::setWindow(m_window.get());
}

MainWindowController::~MainWindowController()
{
    // Both accessors are reset so that nothing outside the shell calls into this pill or window
    // after they are destroyed.
    StatusPillAccess::setProgressHandler(nullptr);
    MainWindowAccess::setWindow(nullptr);
}

QWidget* MainWindowController::sidebarView() const { return ui->sidebarView; }
QWidget* MainWindowController::mainView() const { return ui->mainView; }
QToolBar* MainWindowController::toolbar() const { return ui->toolbar; }
QAction* MainWindowController::toolbarNew() const { return ui->toolbarNew; }
QAction* MainWindowController::toolbarDelete() const { return ui->toolbarDelete; }
QAction* MainWindowController::toolbarSave() const { return ui->toolbarSave; }
QAction* MainWindowController::toolbarTerminal() const { return ui->toolbarTerminal; }
QAction* MainWindowController::toolbarAccess() const { return ui->toolbarAccess; }
QAction* MainWindowController::toolbarError() const { return ui->toolbarError; }
QAction* MainWindowController::toolbarHome() const { return ui->toolbarHome; }

// Linear search over the items made by addMenuAction. Shared actions such as the toolbar's or the
// delegate's are not in that list, so their names return null.
QAction* MainWindowController::menuAction(const QString& name) const
{
    for (QAction* action : m_windowActions)
        if (action->objectName() == name)
            return action;
    return nullptr;
}

// ---- Set-up

void MainWindowController::awakeFromNib()
{
    // 2.
    //    (The views of no websites and of a group are made when first shown.)
    m_mainViewController = adopt(new MainViewController(m_window.get()));
    // 3.
    m_sidebarViewController = new SidebarViewController();
    m_sidebarViewController->setMainWindowController(this);
    pinEdgesTo(m_sidebarViewController, ui->sidebarView);
    // The split starts at 220 and 760 pixels. Stretch factor 1 on index 1 gives any extra width
    // from a resize to the detail area, while the sidebar keeps its width.
    ui->splitView->setSizes({220, 760});
    ui->splitView->setStretchFactor(1, 1);
    // 4.
    m_sidebarViewController->reloadSidebarWithGuidToSelect();
    // 5. Counted on the store's queue: it reads every record, which the
    //    first window and its first paint need not wait for.
    auto record = [](qsizetype count) {
        Analytics::record(latin1(kNumberOfSitesEvent), {{QStringLiteral("count"), QString::number(count)}});
    };
    if (RecordStore* store = WebsiteStore::shared()) {
        // The count sits in shared storage because the first block fills it on the store's context
        // and the completion reads it afterwards. Both lambdas hold the shared_ptr, which keeps it
        // alive between them.
        auto count = std::make_shared<qsizetype>(0);
        store->saveWithBlock([count](RecordContext& context) { *count = qsizetype(Website::findAll(context).size()); },
                             [count, record](bool) { record(*count); });
    } else {
        // With no store, a count of zero is still recorded. It is deferred to the main queue, so
        // both paths report asynchronously.
        Dispatch::onMain([record] { record(0); });
    }
}

void MainWindowController::windowDidLoad()
{
    ensureMinimumWindowSize();
    // windowDidLoad runs only after the first show, so this question can be attached to the
    // visible window as a sheet.
    repairLaunchdPortBindings();
}

void MainWindowController::buildToolbar(AppDelegate* delegate)
{
    QStyle* style = m_window->style();
    const struct {
        QAction* action;
        QStyle::StandardPixmap icon;
    } items[] = {
        {ui->toolbarNew, QStyle::SP_FileIcon},           {ui->toolbarDelete, QStyle::SP_TrashIcon},
        {ui->toolbarSave, QStyle::SP_DialogSaveButton},  {ui->toolbarTerminal, QStyle::SP_ComputerIcon},
        {ui->toolbarAccess, QStyle::SP_FileDialogDetailedView}, {ui->toolbarError, QStyle::SP_MessageBoxWarning},
        {ui->toolbarHome, QStyle::SP_DirHomeIcon},
    };
    // The icons come from the window's current style, so they follow the platform theme.
    for (const auto& item : items)
        item.action->setIcon(style->standardIcon(item.icon));

    using V = ItemValidator;
    // ItemValidator reads each tag when it decides whether the action is enabled for the selected
    // record.
    V::setTag(ui->toolbarNew, V::TagAlways);
    V::setTag(ui->toolbarDelete, V::TagRecord);
    V::setTag(ui->toolbarSave, V::TagAlways);
    V::setTag(ui->toolbarTerminal, V::TagComponents);
    V::setTag(ui->toolbarAccess, V::TagAlways);
    V::setTag(ui->toolbarError, V::TagAlways);
    V::setTag(ui->toolbarHome, V::TagComponents);

    connect(ui->toolbarNew, &QAction::triggered, this, [this] { newWebsite(); });
    connect(ui->toolbarDelete, &QAction::triggered, this, [this] { deleteWebsite(); });
    connect(ui->toolbarSave, &QAction::triggered, this, [this] { saveChanges(); });
    connect(ui->toolbarTerminal, &QAction::triggered, this, [this] { openTerminal(); });
    // The log and home actions go straight to the delegate and do not depend on this controller's
    // selection.
    connect(ui->toolbarAccess, &QAction::triggered, delegate, &AppDelegate::showAccessLog);
    connect(ui->toolbarError, &QAction::triggered, delegate, &AppDelegate::showErrorLog);
    connect(ui->toolbarHome, &QAction::triggered, delegate, &AppDelegate::openStartPage);

    QToolBar* toolbar = ui->toolbar;
    toolbar->addAction(ui->toolbarNew);
    toolbar->addAction(ui->toolbarDelete);
    toolbar->addAction(ui->toolbarSave);
    // One expanding spacer on each side centres the status pill between the left and right groups
    // of actions.
    auto* spacerLeft = new QWidget(toolbar);
    spacerLeft->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacerLeft);
    m_statusPill = new StatusPillContainer(toolbar);
    toolbar->addWidget(m_statusPill);
    auto* spacerRight = new QWidget(toolbar);
    spacerRight->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacerRight);
    toolbar->addAction(ui->toolbarTerminal);
    toolbar->addAction(ui->toolbarAccess);
    toolbar->addAction(ui->toolbarError);
    toolbar->addAction(ui->toolbarHome);
}

QAction* MainWindowController::addMenuAction(QMenu* menu, const char* name, const char* title, int tag,
                                             void (MainWindowController::*action)())
{
    // The object name set here is what menuAction and validateMenuItem look up. The
    // pointer-to-member lets one helper connect every window action. Recording the item in
    // m_windowActions lets setupToolbarItems enable it for shortcuts.
    auto* item = menu->addAction(latin1(title));
    item->setObjectName(latin1(name));
    ItemValidator::setTag(item, tag);
    connect(item, &QAction::triggered, this, [this, action] { (this->*action)(); });
    m_windowActions << item;
    return item;
}

void MainWindowController::buildMenus(AppDelegate* delegate)
{
    using V = ItemValidator;
    QMenuBar* bar = ui->menuBar;

    // The delegate's application menu is added first, so it comes before File in the bar.
    delegate->addApplicationMenu(bar);

    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    // The toolbar's New, Save and Delete actions are reused in File, so a menu choice and a
    // toolbar click share one handler and one enabled state.
    file->addAction(ui->toolbarNew);
    addMenuAction(file, "mnuNewGroup", "New Group", V::TagAlways, &MainWindowController::newGroup)
        ->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+N")));
    addMenuAction(file, "mnuNewWebsiteInGroup", "New Website in Group", V::TagGroup,
                  &MainWindowController::newWebsiteWithinCurrentSelection);
    addMenuAction(file, "mnuNewGroupInGroup", "New Group in Group", V::TagGroup,
                  &MainWindowController::newGroupWithinCurrentSelection);
    file->addSeparator();
    file->addAction(ui->toolbarSave);
    file->addSeparator();
    file->addAction(ui->toolbarDelete);

    QMenu* website = bar->addMenu(QStringLiteral("&Website"));
    m_websiteMenu = website;
    addMenuAction(website, "mnuRevealInFinder", "Show in File Manager", V::TagWebsite, &MainWindowController::revealInFinder);
    addMenuAction(website, "mnuRenameGroup", "Rename Group", V::TagGroup, &MainWindowController::renameGroup);
    website->addSeparator();
    buildInstallMenuItems(website);

    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    addMenuAction(view, "mnuShowFavIcons", "Show Favicons", V::TagAlways, &MainWindowController::toggleShowFavIcons)
        ->setCheckable(true);
    addMenuAction(view, "mnuShowStatusIcons", "Show Status Icons", V::TagAlways, &MainWindowController::toggleShowStatusIcons)
        ->setCheckable(true);

    // The leading ampersand makes the first character of the machine menu's title its mnemonic.
    QMenu* machine = bar->addMenu(QLatin1Char('&') + latin1(kMachineMenuTitle));
    machine->addAction(delegate->mnuBind());
    machine->addAction(delegate->mnuUnbind());
    machine->addSeparator();
    // In the delegate's list, a null entry stands for a separator.
    for (QAction* action : delegate->machineMenuActions()) {
        if (action)
            machine->addAction(action);
        else
            machine->addSeparator();
    }

    // Every item is validated against the sidebar's selection as its menu
    // opens and before a shortcut fires (the delegate's items do not look
    // at the website).  The two display toggles show their setting.
    const ItemValidator::WebsiteProvider selection = [this] { return selectedWebsite(); };
    for (QMenu* menu : {file, website, view, machine})
        ItemValidator::validateMenu(menu, selection);
    ItemValidator::validateToolbar(ui->toolbar, selection);
    // The View menu also runs this controller's validateMenuItem as it opens, which sets the two
    // toggles' check marks from the stored defaults.
    connect(view, &QMenu::aboutToShow, this, [this, view] {
        for (QAction* action : view->actions())
            if (!action->isSeparator())
                validateMenuItem(action);
    });
}

void MainWindowController::showWindow()
{
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    ensureMinimumWindowSize();
    // This check runs on every show, so an empty store opens to the empty view whatever was shown
    // before.
    if (!storeHoldsAnyRecord())
        showNoWebsitesView();
    // The flag makes windowDidLoad run on the first show only.
    if (!m_windowDidLoad) {
        m_windowDidLoad = true;
        windowDidLoad();
    }
}

void MainWindowController::commitPendingEdit()
{
    m_mainViewController->commitPendingEdit();
}

void MainWindowController::ensureMinimumWindowSize()
{
    // Width and height are corrected separately. The height check re-reads the size, so a window
    // smaller than both minimums becomes minimum width first and then minimum height, and the
    // first resize is kept.
    const QSize size = m_window->size();
    if (size.width() < kMainWindowMinimumWidth)
        m_window->resize(kMainWindowMinimumWidth, size.height());
    if (m_window->height() < kMainWindowMinimumHeight)
        m_window->resize(m_window->width(), kMainWindowMinimumHeight);
}

// ---- Selection and views

WebsitePtr MainWindowController::recordWithGUID(const QString& guid) const
{
    RecordStore* store = WebsiteStore::shared();
    // An empty guid or a missing store gives null. setSelectedGUID treats null as no record and
    // shows the empty view.
    if (!store || guid.isEmpty())
        return nullptr;
    // The lookup runs on the main context, so it sees that context's records and none of a store
    // block's unsaved work.
    return Website::findFirstByAttribute(store->mainContext(), QStringLiteral("guid"), guid);
}

WebsitePtr MainWindowController::selectedWebsite() const
{
    return m_sidebarViewController ? m_sidebarViewController->selectedWebsite() : nullptr;
}

void MainWindowController::setSelectedGUID(const QString& guid)
{
    // The guid is stored before the views change, because showGroupSelectedView and
    // setupToolbarItems read m_selectedGUID to find the record.
    m_selectedGUID = guid;
    m_mainViewController->setSelectedGUID(guid);
    const WebsitePtr record = recordWithGUID(guid);
    // There are three cases. A group shows the group view. An empty or unknown guid shows the
    // empty view. A website shows the form.
    if (record && record->isGroupValue())
        showGroupSelectedView();
    else if (!record)
        showNoWebsitesView();
    else
        showMainView();
    setupToolbarItems();
}

void MainWindowController::showMainView()
{
    showViewController(m_mainViewController);
}

void MainWindowController::showNoWebsitesView()
{
    // Made the first time it is needed and kept afterwards.
    if (!m_noWebsitesViewController)
        m_noWebsitesViewController = adopt(new NoWebsitesViewController(m_window.get()));
    showViewController(m_noWebsitesViewController);
}

void MainWindowController::showGroupSelectedView()
{
    if (!m_groupSelectedViewController)
        m_groupSelectedViewController = adopt(new GroupSelectedViewController(m_window.get()));
    // The group is set again on every show, so the reused view always reflects the current
    // selection.
    m_groupSelectedViewController->setGroup(recordWithGUID(m_selectedGUID));
    showViewController(m_groupSelectedViewController);
}

template <class Controller>
Controller* MainWindowController::adopt(Controller* controller)
{
    // Each detail view gets this controller and starts hidden, so it draws nothing until
    // showViewController places it.
    controller->setMainWindowController(this);
    controller->hide();
    return controller;
}

void MainWindowController::showViewController(QWidget* controller)
{
    QLayout* layout = ui->mainView->layout();
    // Item 0 of the main view's layout is taken as the view currently shown. Returning when it is
    // already the target avoids removing and re-adding the same widget.
    QWidget* shown = layout && layout->count() > 0 ? layout->itemAt(0)->widget() : nullptr;
    if (shown == controller)
        return;
    if (shown) {
        layout->removeWidget(shown);
        shown->hide();
        // The outgoing view is hidden and reparented to the window, so it stays owned and can be
        // shown again without being rebuilt.
        shown->setParent(m_window.get());
    }
    pinEdgesTo(controller, ui->mainView);
}

void MainWindowController::setupToolbarItems()
{
    const struct {
        QAction* item;
        const char* toolTip;
    } items[] = {
        {ui->toolbarNew, "New Website"},
        {ui->toolbarDelete, "Delete Item"},
        {ui->toolbarSave, "Save Changes"},
        {ui->toolbarTerminal, "Open Terminal"},
        {ui->toolbarAccess, "View Web Server Access Log"},
        {ui->toolbarError, "View Web Server Error Log"},
        {ui->toolbarHome, "Open Home Page"},
    };
    // Enabling here uses the record found from m_selectedGUID. validateToolbarItem uses the
    // sidebar's selection instead.
    const WebsitePtr record = recordWithGUID(m_selectedGUID);
    for (const auto& entry : items) {
        entry.item->setToolTip(latin1(entry.toolTip));
        // The tooltips are set again on each call together with the enabled state, which is
        // re-evaluated for the current record.
        entry.item->setEnabled(ItemValidator::validateToolbarItem(entry.item, record));
    }
    // Shortcuts reach the window's items without their menu being opened.
    for (QAction* action : m_windowActions)
        action->setEnabled(validateMenuItem(action));
}

bool MainWindowController::validateMenuItem(QAction* item) const
{
    const QString name = item->objectName();
    // The check marks are refreshed as a side effect of validation. This is possible in a const
    // method because they live on the QAction, not on this object.
    if (name == QStringLiteral("mnuShowFavIcons"))
        item->setChecked(Defaults::standard().boolForKey(latin1(kUserDefaultsShowFavIcons)));
    else if (name == QStringLiteral("mnuShowStatusIcons"))
        item->setChecked(Defaults::standard().boolForKey(latin1(kUserDefaultsShowStatusIcons)));
    // Whether the item is enabled is decided by ItemValidator against the sidebar's current
    // selection.
    return ItemValidator::validateMenuItem(item, selectedWebsite());
}

bool MainWindowController::validateToolbarItem(QAction* item) const
{
    return ItemValidator::validateToolbarItem(item, selectedWebsite());
}

// ---- Sheets

QWidget* MainWindowController::sheetWindow() const
{
    // While the window is hidden, null is passed to Alerts rather than the window.
    return m_window->isVisible() ? m_window.get() : nullptr;
}

void MainWindowController::beginSheet(const QString& message, const QString& informative, const QStringList& buttons,
                                      std::function<void(int button, bool suppressed)> completion, bool suppressionButton,
                                      int defaultButton)
{
    // Packs the arguments into an Alert. Callers' completions treat button 0 as the first listed
    // button and receive the state of the suppression box.
    Alert alert;
    alert.messageText = message;
    alert.informativeText = informative;
    alert.buttons = buttons;
    alert.showsSuppressionButton = suppressionButton;
    alert.defaultButton = defaultButton;
    Alerts::beginSheet(alert, sheetWindow(), std::move(completion));
}

// ---- New websites and groups

void MainWindowController::newWebsite()
{
    // Alt turns this into New Group. A selected group gets the new website as its child. Otherwise
    // the website becomes a sibling inside the selection's parent group, or goes to the top level
    // when there is no group parent or no selection.
    if (optionHeld()) {
        newGroup();
        return;
    }
    const WebsitePtr selected = selectedWebsite();
    if (selected && selected->isGroupValue()) {
        newWebsiteWithinCurrentSelection();
        return;
    }
    const WebsitePtr parent = selected ? selected->parentWebsite() : nullptr;
    createRecord(false, parent && parent->isGroupValue() ? parent : nullptr);
}

void MainWindowController::newWebsiteWithinCurrentSelection()
{
    // Does nothing unless a group is selected. Alt makes the new child a group instead.
    if (optionHeld()) {
        newGroupWithinCurrentSelection();
        return;
    }
    const WebsitePtr selected = selectedWebsite();
    if (selected && selected->isGroupValue())
        createRecord(false, selected);
}

void MainWindowController::newGroup()
{
    // Same placement rules as newWebsite, without the Alt switch.
    const WebsitePtr selected = selectedWebsite();
    if (selected && selected->isGroupValue()) {
        newGroupWithinCurrentSelection();
        return;
    }
    const WebsitePtr parent = selected ? selected->parentWebsite() : nullptr;
    createRecord(true, parent && parent->isGroupValue() ? parent : nullptr);
}

void MainWindowController::newGroupWithinCurrentSelection()
{
    const WebsitePtr selected = selectedWebsite();
    if (selected && selected->isGroupValue())
        createRecord(true, selected);
}

void MainWindowController::createRecord(bool isGroup, const WebsitePtr& parentGroup)
{
    RecordStore* store = WebsiteStore::shared();
    if (!store)
        return;
    // The event is recorded before the save and even if the block fails.
    Analytics::record(latin1(isGroup ? kNewGroupEvent : kNewWebsiteEvent));
    // Only the parent's guid is passed into the store block. The block looks the parent up again
    // in its own context instead of using the main context's record.
    const QString parentGUID = parentGroup ? parentGroup->guid() : QString();
    // The guid is shared: the store block writes the new record's guid and both later lambdas read
    // it.
    auto guid = std::make_shared<QString>();
    const QPointer<MainWindowController> self(this);
    store->saveWithBlock(
        [isGroup, parentGUID, guid](RecordContext& context) {
            const WebsitePtr record = Website::create(context);
            record->setIsGroupValue(isGroup);
            *guid = record->guid();
            if (isGroup)
                record->setDomainName(latin1(kNewGroupName));
            // Without a parent guid the record stays at the top level. A guid that no longer
            // matches any record also leaves it there.
            if (parentGUID.isEmpty())
                return;
            if (const WebsitePtr parent = Website::findFirstByAttribute(context, QStringLiteral("guid"), parentGUID)) {
                // Both sides of the parent–child relationship are set on the block's records.
                record->setParent(parent);
                parent->addChildrenObject(record);
            }
        },
        [self, isGroup, guid](bool) {
            // A new website requests a full restart even if the window is gone. A new group does
            // not.
            if (!isGroup)
                Configurator::sharedInstance().setNeedsToDoAFullRestart(true);
            if (!self)
                return;
            // The reload selects the new record. The rename step below checks that this selection
            // took effect.
            self->m_sidebarViewController->reloadSidebarWithGuidToSelect(*guid);
            // Once the rebuild has selected it (queued before this), the
            // user types the new record's name: a website's in the form, a
            // group's in its row.
            QMetaObject::invokeMethod(
                self.data(), [self, guid, isGroup] {
                    // The name edit is skipped if the window is gone or the selection moved to
                    // another record before this queued call ran.
                    if (!self || self->m_selectedGUID != *guid)
                        return;
                    if (isGroup)
                        self->m_sidebarViewController->renameGroup();
                    else
                        self->m_mainViewController->editName();
                },
                Qt::QueuedConnection);
        });
}

// ---- Deleting

void MainWindowController::deleteWebsite()
{
    const WebsitePtr selected = selectedWebsite();
    if (!selected)
        return;
    Analytics::record(latin1(kDeleteWebsiteEvent));
    const bool isGroup = selected->isGroupValue();
    const QString guid = selected->guid();
    // A group's message uses primitiveDomainName and a website's uses domainName, each filled into
    // its own format string.
    const QString message = isGroup ? latin1(kDeleteGroupMessageFormat).arg(selected->primitiveDomainName())
                                    : latin1(kDeleteWebsiteMessageFormat).arg(selected->domainName());
    // Only what the web server serves stays active there until the apply.
    Websites concerned;
    // For a group, only its descendants at every depth are checked, not the group record itself.
    if (isGroup)
        collectDescendants(selected, concerned);
    else
        concerned.push_back(selected);
    const QString vagrantfile = lastVagrantfile();
    // The result only chooses which informative text to show. The confirmed delete does the same
    // work whether or not anything was served.
    const bool served = std::any_of(concerned.begin(), concerned.end(),
                                    [&](const WebsitePtr& website) { return wasServed(*website, vagrantfile); });
    const char* informative = isGroup ? (served ? kDeleteGroupInformative : kDeleteUnservedGroupInformative)
                                      : (served ? kDeleteWebsiteInformative : kDeleteUnservedWebsiteInformative);
    const QPointer<MainWindowController> self(this);
    beginSheet(message, latin1(informative),
               {latin1(kYesButton), latin1(kNoButton)}, [self, guid, isGroup](int button, bool) {
                   RecordStore* store = WebsiteStore::shared();
                   // The record is looked up again by guid when the answer arrives, because the
                   // window may have closed or the record gone while the sheet was open.
                   const WebsitePtr record = self ? self->recordWithGUID(guid) : nullptr;
                   // Any answer other than the first button, a missing store or a missing record
                   // ends the delete here.
                   if (button != 0 || !store || !record)
                       return;
                   // Tunnels close and the flags are set here, on the main
                   // thread, with the main context's records, before the
                   // delete is written: a crash in between must not leave a
                   // deleted website's folder mounted or its removal
                   // forgotten.
                   ChangeTracker& tracker = ChangeTracker::sharedInstance();
                   Websites shared;
                   if (isGroup) {
                       Websites below;
                       collectDescendants(record, below);
                       for (const WebsitePtr& website : below) {
                           // Descendants with a non-empty tunnel URL are collected so their
                           // tunnels can be stopped in one call.
                           if (!website->ngrokURL().isEmpty())
                               shared.push_back(website);
                           // A changed website stays counted until applied.
                           if (tracker.containsGUID(website->guid()))
                               tracker.markWebsiteDeleted(website->guid());
                           // Posted for every descendant with the main context's name and guid,
                           // while the record still exists.
                           Website::postNameChangedHands(website->domainName(), website->guid());
                       }
                       // A full restart is requested only when the group has children. An empty
                       // group's delete does not request one.
                       if (!record->childWebsites().empty())
                           Configurator::sharedInstance().setNeedsToDoAFullRestart(true);
                   } else {
                       if (!record->ngrokURL().isEmpty())
                           shared.push_back(record);
                       // A single website is marked dirty and then deleted, so the tracker holds
                       // it even without an earlier change. In the group branch, only descendants
                       // it already tracks are marked.
                       tracker.markWebsiteDirty(guid);
                       tracker.markWebsiteDeleted(guid);
                       Website::postNameChangedHands(record->domainName(), guid);
                       Configurator::sharedInstance().setNeedsToDoAFullRestart(true);
                   }
                   // (An empty list would close every tunnel.)
                   if (!shared.empty())
                       NGROK::sharedInstance().stopTunnels(shared, [] {});
                   // Only the chosen record is deleted explicitly, looked up by guid in the
                   // block's own context.
                   store->saveWithBlock(
                       [guid](RecordContext& context) {
                           if (const WebsitePtr doomed = Website::findFirstByAttribute(context, QStringLiteral("guid"), guid))
                               context.deleteRecord(doomed);
                       },
                       [self](bool) {
                           // Once the save finishes, the refresh notice is posted even if the
                           // window is gone. The sidebar is reloaded only while the window exists.
                           NotificationCenter::defaultCenter().post(latin1(NOTE_REFRESH_BONJOUR));
                           if (self)
                               self->m_sidebarViewController->reloadSidebarWithGuidToSelect();
                       });
               },
               false, kNoAnswer);
}

// ---- Port-forwarding helper

void MainWindowController::repairLaunchdPortBindings()
{
    Configurator& configurator = Configurator::sharedInstance();
    // The question is asked only when the script is installed and launchdPortsScriptIsValid
    // returns an empty string.
    if (!configurator.launchdPortsScriptIsInstalled() || !configurator.launchdPortsScriptIsValid().isEmpty())
        return;
    const QString key = latin1(kRepairHelperSuppressionKey);
    // A stored true for this key means the user chose never to be asked.
    if (Defaults::standard().boolForKey(key))
        return;
    const QPointer<AppDelegate> delegate(m_delegate);
    beginSheet(latin1(kRepairHelperMessage), latin1(kRepairHelperInformative), {latin1(kYesButton), latin1(kNoButton)},
               [key, delegate](int button, bool suppressed) {
                   Defaults& defaults = Defaults::standard();
                   // Checking the suppression box stores true whatever the answer. Choosing Yes
                   // then clears it, so the key stays set only for a suppressed No.
                   if (suppressed) {
                       defaults.setBool(key, true);
                       defaults.synchronize();
                   }
                   if (button != 0)
                       return;
                   defaults.setBool(key, false);
                   defaults.synchronize();
                   // The delegate is held through a QPointer, so a delegate destroyed while the
                   // sheet was open is not called.
                   if (delegate)
                       delegate->bindPorts();
               },
               true);
}

// ---- Other actions

void MainWindowController::revealInFinder()
{
    const WebsitePtr selected = selectedWebsite();
    // Only a website with a local path is revealed. Groups and websites without a path are
    // ignored.
    if (selected && !selected->isGroupValue() && !selected->localPath().isEmpty())
        Workspace::revealFile(selected->localPath());
}

void MainWindowController::openTerminal()
{
    // The terminal is opened by the delegate, with no regard to the selected website.
    m_delegate->openTerminal();
}

void MainWindowController::renameGroup()
{
    const WebsitePtr selected = selectedWebsite();
    // Renaming happens in the sidebar row and applies to groups only.
    if (selected && selected->isGroupValue())
        m_sidebarViewController->renameGroup();
}

void MainWindowController::toggleShowFavIcons()
{
    Defaults& defaults = Defaults::standard();
    // Only the stored default changes here. The check mark follows the next time validateMenuItem
    // runs.
    defaults.setBool(latin1(kUserDefaultsShowFavIcons), !defaults.boolForKey(latin1(kUserDefaultsShowFavIcons)));
}

void MainWindowController::toggleShowStatusIcons()
{
    Defaults& defaults = Defaults::standard();
    // Same toggle as the favicons setting, for the status icons key.
    defaults.setBool(latin1(kUserDefaultsShowStatusIcons), !defaults.boolForKey(latin1(kUserDefaultsShowStatusIcons)));
}

// ---- Saving and applying changes

void MainWindowController::saveChanges()
{
    // 1. An edited field of the form ends its editing and saves itself; the
    //    focus stays where the user had it.
    endEditing(m_window.get());
    // The form's pending edit is also committed explicitly, before the main context is saved
    // below.
    m_mainViewController->commitPendingEdit();
    // 2.
    if (RecordStore* store = WebsiteStore::shared())
        store->saveMainContext();
    // 3.
    VagrantHelper& vagrant = VagrantHelper::sharedInstance();
    // The machine may be null. Only a machine whose state is 1 gets the apply at once; any other
    // state, or no machine, brings up the power-on question.
    const auto& machine = vagrant.ltfEnvironment();
    if (machine && machine->state() == 1) {
        runApplyChanges();
    } else {
        // 4.
        beginSheet(latin1(kPowerOnMessage), latin1(kPowerOnInformative), {latin1(kPowerOnButton), latin1(kRemainOffButton)},
                   [](int button, bool) {
                       if (button != 0)
                           return;
                       VagrantHelper& helper = VagrantHelper::sharedInstance();
                       // Powering on passes an empty completion and null, so this path does not go
                       // on to apply the changes.
                       helper.upEnvironment(helper.ltfEnvironment(), [](int) {}, nullptr);
                   });
    }
    // 5.
    Analytics::record(latin1(kApplyChangesEvent));
}

void MainWindowController::runApplyChanges()
{
    const QPointer<MainWindowController> self(this);
    // The pill is set to progress 1.0, animated over a duration of 1.0 and then hidden, with the
    // saving text shown. This is posted to the main queue.
    Dispatch::onMain([self] {
        if (!self)
            return;
        self->m_statusPill->setProgress(1.0, true, 1.0, true);
        self->m_statusPill->statusPill()->textField()->setText(latin1(kSavingChangesText));
    });
    // The delayed block does not use the captured pointer, so the flush and the apply run even if
    // the window has closed by then.
    Dispatch::afterOnMain(Environment::shared().applyDelayMs, [self] {
        // The form's save of the edit that Save Changes ended is in the
        // store queue: the apply reads the records after it.
        if (RecordStore* store = WebsiteStore::shared())
            store->flush();
        // The changes count as applied once Apache runs with them; what
        // stops the apply is told by the configurator.
        Configurator::sharedInstance().applyChanges(Configurator::writeStartPageWhenApplied());
    });
}

} // namespace ltf
