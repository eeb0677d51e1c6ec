/*
 * Shows the selected group's name and a button that opens the group's websites in the web browser.
 * setGroup and each save of the website store both end in refresh. After a save, the group is
 * fetched again from the main context by its object ID, so the view follows the stored record. The
 * button's text and visibility come from the group's children as they are when the queued refresh
 * runs.
 */
#include "shell/group_selected_view_controller.h"

#include "ui_group_selected_view_controller.h"

#include "platform/workspace.h"
#include "shell/keys.h"
#include "store/website_store.h"

#include <QUrl>

namespace ltf {

namespace {

// The websites directly inside the group, in the order the store yields them.
Websites websitesIn(const WebsitePtr& group)
{
    Websites websites;
    if (!group)
        return websites;
    for (WebsitePtr& child : group->childWebsites()) {
        // Child groups are skipped, and the websites inside them with them.
        if (!child->isGroupValue())
            websites.push_back(std::move(child));
    }
    return websites;
}

} // namespace

GroupSelectedViewController::GroupSelectedViewController(QWidget* parent)
    : ParentViewController(parent)
    , ui(std::make_unique<Ui::GroupSelectedViewController>())
{
    ui->setupUi(this);
    connect(ui->openAllButton, &QPushButton::clicked, this, [this] { openAllWebsites(); });
    refresh();
    // Without a shared store, later saves are never followed and the view keeps the group it was
    // given.
    if (RecordStore* store = WebsiteStore::shared())
        connect(store, &RecordStore::didSave, this, [this] { managedObjectContextObjectsDidChange(); });
}

GroupSelectedViewController::~GroupSelectedViewController() = default;

QLabel* GroupSelectedViewController::label() const { return ui->label; }
QPushButton* GroupSelectedViewController::openAllButton() const { return ui->openAllButton; }

void GroupSelectedViewController::setGroup(const WebsitePtr& group)
{
    m_group = group;
    refresh();
}

void GroupSelectedViewController::managedObjectContextObjectsDidChange()
{
    // The same record as the main context now holds it (gone: none).
    if (m_group) {
        RecordStore* store = WebsiteStore::shared();
        m_group = store ? Website::fromRecord(store->mainContext().objectWithID(Website::entityName(), m_group->objectID()))
                        : nullptr;
    }
    refresh();
}

void GroupSelectedViewController::refresh()
{
    // Queued, so the update runs once control is back in the event loop and reads m_group as it is
    // then. The button starts hidden and shows only if the group holds at least one website. One
    // website puts its domain in the text; three give "Open 3 Websites in Web Browser".
    QMetaObject::invokeMethod(
        this,
        [this] {
            ui->openAllButton->setVisible(false);
            const QString name = m_group ? m_group->primitiveDomainName() : QString();
            ui->label->setText(name.isNull() ? QString("") : name);
            const Websites websites = websitesIn(m_group);
            if (websites.empty())
                return;
            if (websites.size() == 1)
                ui->openAllButton->setText(QString::fromLatin1(kOpenOneWebsiteFormat).arg(websites.front()->domainName()));
            else
                ui->openAllButton->setText(QString::fromLatin1(kOpenWebsitesFormat).arg(websites.size()));
            ui->openAllButton->setVisible(true);
        },
        Qt::QueuedConnection);
}

void GroupSelectedViewController::openAllWebsites()
{
    // Websites that fail isValid, or whose local URL does not parse in strict mode, are skipped
    // without notice, and the rest open one by one.
    for (const WebsitePtr& website : websitesIn(m_group)) {
        if (!website->isValid())
            continue;
        const QUrl url(website->localURL(), QUrl::StrictMode);
        if (url.isValid())
            Workspace::openURL(url);
    }
}

} // namespace ltf
