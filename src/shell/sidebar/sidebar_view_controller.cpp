/*
 * Drives the sidebar tree. On load it connects the data source, the cell factory, two keyboard
 * shortcuts, the selection signals and three context menus built from tables to the outline view.
 * Every change notification and every store save that adds or removes records goes through
 * reloadSidebarWithGuidToSelect, which queues performReload. That reload rebuilds the websites
 * section from one sorted fetch, reloads the view, applies expansions and then settles the
 * selection. Selection reaches the main window only through outlineViewSelectionDidChange, which
 * stays quiet during a reload and skips a guid it has already reported.
 */
#include "shell/sidebar/sidebar_view_controller.h"

#include "ui_sidebar_view_controller.h"

#include "platform/defaults.h"
#include "platform/notification_center.h"
#include "platform/workspace.h"
#include "shell/item_validator.h"
#include "shell/keys.h"
#include "shell/main_window_actions.h"
#include "shell/sidebar/sidebar_outline_view.h"
#include "store/keys.h"
#include "store/website_store.h"

#include <QAction>
#include <QMenu>
#include <QShortcut>
#include <QUrl>

#include <unordered_map>

namespace ltf {

namespace {

// Used for ASCII menu titles, object names and notification names; Latin-1 decoding keeps each
// ASCII byte as it is.
QString latin1(const char* text) { return QString::fromLatin1(text); }

// One table for the three context menus: title, action, tag.
struct MenuEntry {
    const char* title; // null: a separator
    // Called as (this->*action)() when the entry's action fires, so it must name a public void
    // method of the controller that takes no arguments.
    void (SidebarViewController::*action)();
    // Stored on the QAction; before each showing, validateMenuItem reads it to enable or disable
    // the entry against the current selection.
    int tag;
};

// Menu for website rows; each separator is an entry with a null title and no action.
const MenuEntry kWebsiteMenu[] = {
    {"Open in Web Browser", &SidebarViewController::openLocalURL, ItemValidator::TagWebsite},
    {"Open HTTPS URL", &SidebarViewController::openHTTPSURL, ItemValidator::TagWebsite},
    {"Open LAN URL", &SidebarViewController::openLANURL, ItemValidator::TagWebsite},
    {"Open Public URL", &SidebarViewController::openPublicURL, ItemValidator::TagWebsite},
    {nullptr, nullptr, 0},
    {"New Website", &SidebarViewController::newWebsite, ItemValidator::TagAlways},
    {"New Group", &SidebarViewController::newGroup, ItemValidator::TagAlways},
    {nullptr, nullptr, 0},
    {"Delete Website...", &SidebarViewController::deleteItem, ItemValidator::TagWebsite},
};

// Menu for group rows; the group-only entries carry TagGroup, so ItemValidator can turn them off
// for other selections.
const MenuEntry kGroupMenu[] = {
    {"New Website in Group", &SidebarViewController::newInsideWebsite, ItemValidator::TagGroup},
    {"New Group in Group", &SidebarViewController::newInisdeGroup, ItemValidator::TagGroup},
    {nullptr, nullptr, 0},
    {"New Website", &SidebarViewController::newWebsite, ItemValidator::TagAlways},
    {"New Group", &SidebarViewController::newGroup, ItemValidator::TagAlways},
    {nullptr, nullptr, 0},
    {"Rename Group", &SidebarViewController::renameGroup, ItemValidator::TagGroup},
    {"Delete Group...", &SidebarViewController::deleteItem, ItemValidator::TagGroup},
};

// Menu for the empty area below the rows, with the two entries that need no selection.
const MenuEntry kBlankMenu[] = {
    {"New Website", &SidebarViewController::newWebsite, ItemValidator::TagAlways},
    {"New Group", &SidebarViewController::newGroup, ItemValidator::TagAlways},
};

} // namespace

SidebarViewController::SidebarViewController(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::SidebarViewController>())
{
    // setupUi creates ui->outlineView, and viewDidLoad dereferences it at once, so these two calls
    // cannot swap places.
    ui->setupUi(this);
    viewDidLoad();
}

SidebarViewController::~SidebarViewController()
{
    // The view goes before the model and the tree it shows.
    delete ui->outlineView;
}

SidebarOutlinewView* SidebarViewController::outlineView() const
{
    return ui->outlineView;
}

void SidebarViewController::viewDidLoad()
{
    // The sections must exist before the data source gets the root, because refreshWebsites and
    // doDefaultExpansions reach websitesItem, LANWebsitesItem and remoteWebsitesItem without
    // checking for null.
    m_rootItem.addSections();

    // The data source calls back into this controller through its delegate (refreshWebsites,
    // doDefaultExpansions); all three pointers lead to objects that live as long as the
    // controller.
    m_dataSource.delegate = this;
    m_dataSource.rootItem = &m_rootItem;
    m_dataSource.outlineView = ui->outlineView;

    ui->outlineView->setDataSource(&m_dataSource);
    m_dataSource.registerForDragging();
    // The view's cell delegate asks this controller for each row's widget; viewForItem picks a
    // header or a website cell.
    ui->outlineView->cellDelegate()->setFactory([this](OutlineItem* item) { return viewForItem(item); });
    connect(ui->outlineView, &QAbstractItemView::doubleClicked, this, [this] { rowWasDoubleClicked(); });
    // The keys of a list: Delete deletes the selected item (asking first,
    // as the menus do), F2 renames the selected group in place.
    auto* deleteKey = new QShortcut(QKeySequence::Delete, ui->outlineView, nullptr, nullptr, Qt::WidgetShortcut);
    connect(deleteKey, &QShortcut::activated, this, [this] { deleteItem(); });
    // Both shortcuts use Qt::WidgetShortcut, so they fire only while the outline view itself has
    // focus.
    auto* renameKey = new QShortcut(QKeySequence(Qt::Key_F2), ui->outlineView, nullptr, nullptr, Qt::WidgetShortcut);
    connect(renameKey, &QShortcut::activated, this, [this] { renameGroup(); });
    // Two signals feed one report: a selection the user makes, and selectionRestored after
    // reloadData, which may put back the same selection; the handler drops repeats by guid.
    connect(ui->outlineView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { outlineViewSelectionDidChange(); });
    connect(ui->outlineView, &SidebarOutlinewView::selectionRestored, this, [this] { outlineViewSelectionDidChange(); });
    // The menus stay owned by the controller; the view receives raw pointers to them.
    buildMenus();

    // Only the favicon and status-icon preferences change what the cells draw, so only those keys
    // queue a full rebuild that keeps the current selection.
    connect(&Defaults::standard(), &Defaults::changed, this, [this](const QString& key) {
        if (key == QLatin1String(kUserDefaultsShowFavIcons) || key == QLatin1String(kUserDefaultsShowStatusIcons))
            reloadSidebarWithGuidToSelect();
    });
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // A bulk update rebuilds the tree and keeps the current selection; a single-record update goes
    // through singleWebsiteDidUpdate.
    center.addObserver(latin1(NotificationWebsitesDidUpdate), [this](const QVariant&) { websitesDidUpdate(); }, this);
    center.addObserver(latin1(NotificationSingleWebsiteDidUpdate),
                       [this](const QVariant& object) { singleWebsiteDidUpdate(object); }, this);
    // A record made or deleted by any road (a script among them) gets or
    // loses its row at once.
    if (RecordStore* store = WebsiteStore::shared())
        connect(store, &RecordStore::didSave, this, [this](const ChangeSet& changes) {
            // Saves that only change existing records rebuild nothing here; an insertion or a
            // deletion changes the set of rows, so it does.
            if (!changes.inserted.empty() || !changes.deleted.isEmpty())
                websitesDidUpdate();
        });
}

void SidebarViewController::buildMenus()
{
    // A generic lambda, so one body serves arrays of three different lengths; each menu it returns
    // is owned by its unique_ptr and has no parent widget.
    auto build = [this](const auto& entries, const char* name) {
        auto menu = std::make_unique<QMenu>();
        menu->setObjectName(latin1(name));
        for (const MenuEntry& entry : entries) {
            if (!entry.title) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(latin1(entry.title));
            ItemValidator::setTag(action, entry.tag);
            // The member pointer is captured by value, so the connection does not depend on the
            // loop's reference to the table entry.
            connect(action, &QAction::triggered, this, [this, method = entry.action] { (this->*method)(); });
        }
        QMenu* raw = menu.get();
        // Entries are enabled from the selection at the moment the menu opens, not at the moment
        // it was built.
        connect(raw, &QMenu::aboutToShow, this, [this, raw] {
            for (QAction* action : raw->actions()) {
                if (!action->isSeparator())
                    action->setEnabled(validateMenuItem(action));
            }
        });
        return menu;
    };
    m_mnuForWebsite = build(kWebsiteMenu, "mnuForWebsite");
    m_mnuForGroup = build(kGroupMenu, "mnuForGroup");
    m_mnuForBlank = build(kBlankMenu, "mnuForBlank");
    // The view only shows these menus; the unique_ptr members above keep them alive.
    ui->outlineView->mnuForWebsite = m_mnuForWebsite.get();
    ui->outlineView->mnuForGroup = m_mnuForGroup.get();
    ui->outlineView->mnuForBlank = m_mnuForBlank.get();
}

// ---- building and reloading

void SidebarViewController::refreshWebsites(OutlineItem* node)
{
    // With no store the map stays empty, and a full rebuild leaves the websites section with no
    // children.
    RecordStore* store = WebsiteStore::shared();
    // One fetch for all records, sorted, grouped by parent in that order.
    std::unordered_map<qint64, Websites> byParent;
    if (store) {
        // push_back keeps the fetch's sortOrder order within each parent's list; the records are
        // moved out of the temporary result.
        for (WebsitePtr& website : Website::findAllSorted(store->mainContext(), QStringLiteral("sortOrder"), true))
            byParent[website->parentID()].push_back(std::move(website));
    }
    // Adds every record whose parentID is parentID under parent, then recurses with that record's
    // objectID; top-level records have parentID 0.
    std::function<void(OutlineItem*, qint64)> build = [&](OutlineItem* parent, qint64 parentID) {
        auto found = byParent.find(parentID);
        if (found == byParent.end())
            return;
        for (const WebsitePtr& website : found->second) {
            std::shared_ptr<OutlineItem> item = website->outlineItem();
            parent->addChild(item);
            build(item.get(), website->objectID());
        }
    };
    // The tree is changed only inside the data source's rebuild callback.
    m_dataSource.rebuild([&] {
        // With no node, the websites section is emptied and rebuilt from parentID 0. With a record
        // node, that record's children are added to the node. A node without a record, such as a
        // section row, gets nothing.
        if (!node) {
            OutlineItem* websites = m_rootItem.websitesItem();
            websites->children.clear();
            build(websites, 0);
        } else if (node->value) {
            build(node, node->value->objectID());
        }
    });
}

void SidebarViewController::reloadSidebarWithGuidToSelect(const QString& guid)
{
    // The queued call runs performReload on this object's thread in a later turn of the event
    // loop, so a caller on another thread or inside a notification never touches the tree
    // directly; each call queues its own reload.
    QMetaObject::invokeMethod(this, [this, guid] { performReload(guid); }, Qt::QueuedConnection);
}

void SidebarViewController::performReload(const QString& guid)
{
    // The main window hears of the outcome once, not of each step.
    m_deferSelectionReports = true;
    // The order matters: the model must hold the new items before reloadData asks for rows, and
    // expansions apply only to rows that the reload has created.
    refreshWebsites(nullptr);
    ui->outlineView->reloadData();
    doDefaultExpansions();
    const OutlineItem* selected = ui->outlineView->selectedItem();
    // The restored position may fall on a section row or on a row that cannot be selected; the
    // selection then moves to the first child of the first non-empty section.
    if (ui->outlineView->restoredOntoSectionRow() || (selected && !selected->isSelectable))
        selectFirstAvailable();
    // An explicit guid overrides the restored selection; when its record sits inside a collapsed
    // group, the selection stays as restored.
    if (!guid.isEmpty()) {
        selectItemWithGUID(guid);
    } else if (m_isFirstReload) {
        // On the first reload with no guid, the view is scanned from the top and the first visible
        // non-group record is selected. m_isFirstReload is cleared only in this branch, so a first
        // reload that is given a guid leaves the flag set for the next reload.
        for (int row = 0, count = ui->outlineView->numberOfRows(); row < count; ++row) {
            const OutlineItem* item = ui->outlineView->itemAtRow(row);
            if (item && item->value && !item->value->isGroupValue()) {
                selectItemWithGUID(item->value->guid());
                break;
            }
        }
        m_isFirstReload = false;
    }
    // Reports are switched back on before one final report, which is compared against the last
    // guid sent.
    m_deferSelectionReports = false;
    outlineViewSelectionDidChange();
}

void SidebarViewController::reloadSidebarRowWithGUID(const QString& guid)
{
    // An unknown guid is ignored.
    if (OutlineItem* item = itemWithGUID(guid))
        ui->outlineView->reloadItem(item);
}

void SidebarViewController::doDefaultExpansions()
{
    SidebarOutlinewView* view = ui->outlineView;
    // The three sections are expanded on every reload, whatever state they were in before.
    view->expandItem(m_rootItem.websitesItem());
    view->expandItem(m_rootItem.LANWebsitesItem());
    view->expandItem(m_rootItem.remoteWebsitesItem());
    // Only groups can be expanded: websites are not asked.
    for (const auto& child : m_rootItem.websitesItem()->children) {
        if (!child->isExpandable)
            continue;
        // A top-level group opens when its record asks for it. expandRemembered runs even when the
        // group stays collapsed, so its nested groups marked expanded are expanded too.
        if (child->value && child->value->newIsExpanded())
            view->expandItem(child.get());
        expandRemembered(child.get());
    }
}

void SidebarViewController::expandRemembered(OutlineItem* node)
{
    for (const auto& child : node->children) {
        // The walk stops at any group it skips. Example: A (expanded) holding B (collapsed)
        // holding C (expanded) leaves C unexpanded, because B is never descended into.
        if (!child->isExpandable || !child->value || !child->value->newIsExpanded())
            continue;
        ui->outlineView->expandItem(child.get());
        expandRemembered(child.get());
    }
}

// ---- selection

WebsitePtr SidebarViewController::selectedWebsite() const
{
    const OutlineItem* item = ui->outlineView->selectedItem();
    // A group's record is returned too; section rows give null.
    return item ? item->value : nullptr;
}

OutlineItem* SidebarViewController::itemWithGUID(const QString& guid)
{
    // Sections are searched in order and the first match wins.
    for (const auto& section : m_rootItem.children) {
        if (OutlineItem* found = OutlineItem::itemWithGUID(guid, section.get()))
            return found;
    }
    return nullptr;
}

void SidebarViewController::selectItemWithGUID(const QString& guid)
{
    const OutlineItem* item = itemWithGUID(guid);
    const int row = item ? ui->outlineView->rowForItem(item) : -1;
    // A record inside a collapsed group has no row and is not selected.
    if (row >= 0)
        ui->outlineView->selectRow(row, true);
}

void SidebarViewController::selectFirstAvailable()
{
    // Clearing first means that, when every section is empty, nothing stays selected. The loop
    // stops at the first non-empty section even if its first child has no row.
    ui->outlineView->deselectAll();
    for (OutlineItem* section :
         {m_rootItem.websitesItem(), m_rootItem.LANWebsitesItem(), m_rootItem.remoteWebsitesItem()}) {
        if (section->children.empty())
            continue;
        const int row = ui->outlineView->rowForItem(section->children.front().get());
        if (row >= 0)
            ui->outlineView->selectRow(row, false);
        return;
    }
}

void SidebarViewController::outlineViewSelectionDidChange()
{
    // Silent during performReload and while the view reloads; performReload makes one explicit
    // call at its end.
    if (m_deferSelectionReports || ui->outlineView->isReloading())
        return;
    const WebsitePtr website = selectedWebsite();
    const QString guid = website ? website->guid() : QString();
    // Restored selections are reported again by the view: only a change counts.
    if (guid == m_reportedGUID)
        return;
    m_reportedGUID = guid;
    // The guid is recorded even when no main window controller is set, so a controller set later
    // hears only the next change.
    if (m_mainWindowController)
        m_mainWindowController->setSelectedGUID(guid);
}

// ---- notifications

void SidebarViewController::websitesDidUpdate()
{
    // An empty guid is passed when nothing is selected, which lets the first-reload rule in
    // performReload choose a selection.
    const WebsitePtr website = selectedWebsite();
    reloadSidebarWithGuidToSelect(website ? website->guid() : QString());
}

// Only a QString payload causes a rebuild; a payload of any other type is ignored.
void SidebarViewController::singleWebsiteDidUpdate(const QVariant& object)
{
    // The row redraws; the selection stays the user's, whichever website
    // changed and from wherever.
    if (object.typeId() == QMetaType::QString)
        websitesDidUpdate();
}

// ---- cells

std::unique_ptr<OutlineCell> SidebarViewController::viewForItem(OutlineItem* item) const
{
    // Rows with a record get a website cell. Section rows and a null item get a header cell, which
    // is configured only when the item exists.
    if (item && item->value) {
        auto cell = std::make_unique<OutlineTableCellView>();
        cell->configureCellWithWebsite(*item->value);
        return cell;
    }
    auto cell = std::make_unique<OutlineHeaderCell>();
    if (item)
        cell->configureCellWithItem(*item);
    return cell;
}

// ---- actions

void SidebarViewController::rowWasDoubleClicked()
{
    const WebsitePtr website = selectedWebsite();
    // With nothing selected, a double click does nothing.
    if (!website)
        return;
    if (website->isGroupValue())
        renameGroup(); // as in a file manager: a double click renames in place
    else
        openURL(website->localURL());
}

void SidebarViewController::openURL(const QString& text) const
{
    // Text that is empty, or that strict parsing rejects, opens nothing and reports no error.
    if (text.isEmpty())
        return;
    const QUrl url(text, QUrl::StrictMode);
    if (url.isValid())
        Workspace::openURL(url);
}

void SidebarViewController::newWebsite()
{
    // Creating and deleting are left to the main window controller; with none set, these actions
    // do nothing.
    if (m_mainWindowController)
        m_mainWindowController->newWebsite();
}

void SidebarViewController::newGroup()
{
    if (m_mainWindowController)
        m_mainWindowController->newGroup();
}

void SidebarViewController::newInsideWebsite()
{
    if (m_mainWindowController)
        m_mainWindowController->newWebsiteWithinCurrentSelection();
}

void SidebarViewController::newInisdeGroup()
{
    if (m_mainWindowController)
        m_mainWindowController->newGroupWithinCurrentSelection();
}

void SidebarViewController::deleteItem()
{
    if (m_mainWindowController)
        m_mainWindowController->deleteWebsite();
}

void SidebarViewController::renameGroup()
{
    // The view works on its own current selection.
    ui->outlineView->renameSelectedRow();
}

void SidebarViewController::openLocalURL()
{
    if (const WebsitePtr website = selectedWebsite())
        openURL(website->localURL());
}

void SidebarViewController::openHTTPSURL()
{
    if (const WebsitePtr website = selectedWebsite())
        openURL(website->httpsURL());
}

void SidebarViewController::openLANURL()
{
    // The LAN entry opens the record's xipURL.
    if (const WebsitePtr website = selectedWebsite())
        openURL(website->xipURL());
}

void SidebarViewController::openPublicURL()
{
    if (const WebsitePtr website = selectedWebsite())
        openURL(website->publicURL());
}

bool SidebarViewController::validateMenuItem(QAction* item) const
{
    // Both validators judge against the record selected at the moment of the call, which may be
    // null.
    return ItemValidator::validateMenuItem(item, selectedWebsite());
}

bool SidebarViewController::validateToolbarItem(QAction* item) const
{
    return ItemValidator::validateToolbarItem(item, selectedWebsite());
}

} // namespace ltf
