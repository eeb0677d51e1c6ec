/*
 * Implements the detail view shown for a selected group: a label with the group's name and a
 * button that opens the group's direct child websites. refresh recomputes the list through
 * websitesIn and sets the button's title and visibility on the next turn of the event loop. After
 * every store save the held group is looked up again in the main context by object ID, so the view
 * follows renames and deletions. openAllWebsites computes the list again at click time, so it
 * opens exactly the websites the title counted.
 */
#include "shell/window/group_selected_view_controller.h"

#include "ui_group_selected_view_controller.h"

#include "platform/workspace.h"
#include "shell/keys.h"
#include "store/website_store.h"

#include <QUrl>

namespace ltf {

namespace {

// The websites directly inside the group that the button opens (valid,
// with an address), in the order the store yields them.  The title counts
// the same websites, so "Open 3 Websites" opens three.
std::vector<std::pair<WebsitePtr, QUrl>> websitesIn(const WebsitePtr& group)
{
    // A null group yields an empty list, which leaves the button hidden.
    std::vector<std::pair<WebsitePtr, QUrl>> websites;
    if (!group)
        return websites;
    const QString portSuffix = Website::portSuffix();
    for (WebsitePtr& child : group->childWebsites()) {
        // Nested groups and invalid websites are skipped, so for a group of three valid websites
        // and one subgroup the list has three entries.
        if (child->isGroupValue() || !child->isValid())
            continue;
        // Strict parsing: an address that does not parse cleanly drops the website from both the
        // count and the opening.
        QUrl url(child->localURLOfValidWebsite(portSuffix), QUrl::StrictMode);
        if (url.isValid())
            websites.emplace_back(std::move(child), std::move(url));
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
    // The first refresh runs before the store connection exists; it shows the empty state, since
    // no group is set yet.
    refresh();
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
        // Without a store the group is dropped; with one, a deleted record makes m_group empty and
        // the view shows no group.
        m_group = store ? Website::fromRecord(store->mainContext().objectWithID(Website::entityName(), m_group->objectID()))
                        : nullptr;
    }
    refresh();
}

void GroupSelectedViewController::refresh()
{
    // Queued, so the update runs on a later turn of the event loop; each call queues its own run,
    // and each one reads m_group as it is then.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Hidden first, so a group without openable websites leaves only the name.
            ui->openAllButton->setVisible(false);
            const QString name = m_group ? m_group->primitiveDomainName() : QString();
            ui->label->setText(name.isNull() ? QString("") : name);
            const auto websites = websitesIn(m_group);
            if (websites.empty())
                return;
            // With one website the title names it; with three it takes the number 3.
            if (websites.size() == 1)
                ui->openAllButton->setText(QString::fromLatin1(kOpenOneWebsiteFormat).arg(websites.front().first->domainName()));
            else
                ui->openAllButton->setText(QString::fromLatin1(kOpenWebsitesFormat).arg(websites.size()));
            ui->openAllButton->setVisible(true);
        },
        Qt::QueuedConnection);
}

// Opens each URL in turn, in the order the store yields the children.
void GroupSelectedViewController::openAllWebsites()
{
    for (const auto& [website, url] : websitesIn(m_group))
        Workspace::openURL(url);
}

} // namespace ltf
