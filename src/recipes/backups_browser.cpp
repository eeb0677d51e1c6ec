/*
 * Builds the tree behind the backups column browser. BackupRoot::reload lists the backups folder,
 * makes a BackupSet of each subfolder, and uses the website store to sort the sets into those
 * matching exactly one website and the rest. Each set's loadItems turns its bundle files into
 * BackupItems dated from their file names. BackupsBrowserDelegate answers child, count, leaf and
 * title questions by testing each node's type. BackupsBrowserModel maps those answers onto Qt
 * model indexes that carry raw node pointers, so reload must reset the model whenever it replaces
 * the root.
 */
#include "recipes/backups_browser.h"

#include "recipes/keys.h"
#include "server/keys.h"
#include "store/application_extras.h"
#include "store/website_store.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <charconv>

namespace ltf {

namespace {

// Dates the browser can show: up to the end of the year 9999.
constexpr double kLatestSeconds = 253402300799.0;

} // namespace

// Reads a file name's seconds as an exact C-locale decimal number, rejecting any other text,
// non-finite values and values beyond the year 9999 bound.
QDateTime BackupItem::dateOfFileName(const QString& fileName)
{
    QString number = fileName;
    // QString::remove drops every occurrence of the extension, not just the final one.
    number.remove(QString::fromLatin1(kBackupFileExtension));
    // The whole text must be the number, read as it was written whatever the
    // user's locale.
    const QByteArray bytes = number.toLatin1();
    // toLatin1 turns characters it cannot encode into '?', so the round trip rejects any name
    // holding such characters rather than misreading them.
    if (bytes.isEmpty() || number != QString::fromLatin1(bytes))
        return {};
    double seconds = 0;
    // from_chars ignores the user's locale and must consume every byte; for example "1700000000.5"
    // gives 1700000000.5, while "12abc" stops early and is refused.
    const auto [end, error] = std::from_chars(bytes.constData(), bytes.constData() + bytes.size(), seconds);
    if (error != std::errc() || end != bytes.constData() + bytes.size() || !std::isfinite(seconds)
        || std::fabs(seconds) > kLatestSeconds)
        return {};
    // 1700000000.5 seconds becomes 1700000000500 ms, with any further fraction of a millisecond
    // cut off.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(seconds * 1000.0), Qt::UTC);
}

void BackupSet::loadItems()
{
    // A set with no path keeps the items it had; only a set with a path is listed again.
    if (m_setPath.isNull())
        return;
    m_items.clear();
    QDir folder(m_setPath);
    if (!folder.exists())
        return;
    const QStringList names = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                               QDir::Unsorted);
    for (const QString& name : names) {
        if (!name.endsWith(QString::fromLatin1(kBackupFileExtension)))
            continue;
        const QDateTime date = BackupItem::dateOfFileName(name);
        if (!date.isValid())
            continue;
        auto item = std::make_unique<BackupItem>();
        item->setSet(this);
        item->setDate(date);
        item->setFilePath(m_setPath + QLatin1Char('/') + name);
        m_items.push_back(std::move(item));
    }
    // Newest first. Stable sorting keeps listing order for equal dates, and invalid dates would go
    // last.
    std::stable_sort(m_items.begin(), m_items.end(), [](const auto& a, const auto& b) {
        return a->date().isValid() && (!b->date().isValid() || a->date() > b->date());
    });
}

// A null other, or one that is not a set, is never equal.
bool BackupSet::isEqual(const BackupNode* other) const
{
    const auto* set = dynamic_cast<const BackupSet*>(other);
    return set && set->m_setPath == m_setPath;
}

// The unknown node only refers to m_unknownBackupSets, so each reload's changes show through it
// without rebuilding it.
BackupRoot::BackupRoot()
    : m_unknownNode(m_unknownBackupSets)
{
}

void BackupRoot::reload()
{
    m_backupSets.clear();
    m_unknownBackupSets.clear();
    const QString folder = ApplicationExtras::backupsDirectory();
    // With no backups folder setting or no store, the root stays empty.
    if (folder.isEmpty() || !WebsiteStore::shared())
        return;
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                     QDir::Unsorted);
    for (const QString& name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        if (!QFileInfo(path).isDir())
            continue;
        // A folder counts as a website's set only when exactly one non-group website has that
        // domain name; none or several send it to the unknown sets.
        Websites matches = Website::findByAttribute(WebsiteStore::mainContext(), QStringLiteral("domainName"), name);
        std::erase_if(matches, [](const WebsitePtr& website) { return website->isGroupValue(); });
        auto set = std::make_unique<BackupSet>();
        set->setName(name);
        set->setSetPath(path);
        set->loadItems();
        if (matches.size() == 1) {
            set->setWebsite(matches.front());
            m_backupSets.push_back(std::move(set));
        } else {
            m_unknownBackupSets.push_back(std::move(set));
        }
    }
    // Known sets are ordered with QString's operator<, which is case-sensitive; unknown sets keep
    // the unsorted listing order.
    std::stable_sort(m_backupSets.begin(), m_backupSets.end(), [](const auto& a, const auto& b) {
        return !a->name().isNull() && a->name() < (b->name().isNull() ? QString("") : b->name());
    });
}

std::unique_ptr<BackupRoot> BackupsBrowserDelegate::rootItemForBrowser() const
{
    auto root = std::make_unique<BackupRoot>();
    root->reload();
    return root;
}

// For the root this counts only the known sets; the unknown-sets node is not included.
int BackupsBrowserDelegate::numberOfChildrenOfItem(BackupNode* item) const
{
    if (auto* root = dynamic_cast<BackupRoot*>(item))
        return int(root->backupSets().size());
    if (auto* set = dynamic_cast<BackupSet*>(item))
        return int(set->items().size());
    if (auto* unknown = dynamic_cast<UnknownBackupSets*>(item))
        return int(unknown->sets().size());
    return 0;
}

BackupNode* BackupsBrowserDelegate::child(int index, BackupNode* item) const
{
    auto at = [index](const auto& list) -> BackupNode* {
        return index >= 0 && std::size_t(index) < list.size() ? list[std::size_t(index)].get() : nullptr;
    };
    if (auto* root = dynamic_cast<BackupRoot*>(item)) {
        // An index equal to the number of known sets names the unknown-sets node; any other
        // out-of-range index gives null.
        if (std::size_t(index) == root->backupSets().size())
            return root->unknownNode();
        return at(root->backupSets());
    }
    if (auto* set = dynamic_cast<BackupSet*>(item))
        return at(set->items());
    if (auto* unknown = dynamic_cast<UnknownBackupSets*>(item))
        return at(unknown->sets());
    return nullptr;
}

// Only the root, sets and the unknown node can have children; a root without known sets or a set
// without bundles is a leaf.
bool BackupsBrowserDelegate::isLeafItem(BackupNode* item) const
{
    if (auto* root = dynamic_cast<BackupRoot*>(item))
        return root->backupSets().empty();
    if (auto* set = dynamic_cast<BackupSet*>(item))
        return set->items().empty();
    return !dynamic_cast<UnknownBackupSets*>(item);
}

// Bundles show their date in local time, in the user's locale's short format.
QVariant BackupsBrowserDelegate::objectValueForItem(BackupNode* item) const
{
    if (dynamic_cast<BackupRoot*>(item))
        return QString::fromLatin1(kBackupsRootTitle);
    if (auto* set = dynamic_cast<BackupSet*>(item))
        return set->name().isNull() ? QVariant() : QVariant(set->name());
    if (auto* backup = dynamic_cast<BackupItem*>(item))
        return backup->date().isValid() ? QVariant(QLocale().toString(backup->date().toLocalTime(), QLocale::ShortFormat))
                                        : QVariant();
    if (dynamic_cast<UnknownBackupSets*>(item))
        return QString::fromLatin1(kUnknownBackupsTitle);
    return {};
}

// Starts with an empty root so node() has something to return before the first reload.
BackupsBrowserModel::BackupsBrowserModel(QObject* parent)
    : QAbstractItemModel(parent)
    , m_root(std::make_unique<BackupRoot>())
{
}

BackupsBrowserModel::~BackupsBrowserModel() = default;

void BackupsBrowserModel::reload()
{
    // The reset must bracket the swap: old indexes hold pointers into the root being destroyed.
    beginResetModel();
    m_root = m_delegate.rootItemForBrowser();
    endResetModel();
}

BackupNode* BackupsBrowserModel::node(const QModelIndex& index) const
{
    // An invalid index stands for the root, which is never given an index of its own.
    return index.isValid() ? static_cast<BackupNode*>(index.internalPointer()) : m_root.get();
}

BackupItem* BackupsBrowserModel::itemAt(const QModelIndex& index) const
{
    return index.isValid() ? dynamic_cast<BackupItem*>(node(index)) : nullptr;
}

QModelIndex BackupsBrowserModel::index(int row, int column, const QModelIndex& parent) const
{
    // Only column 0 and rows below rowCount get indexes; each index carries its node as the
    // internal pointer.
    if (column != 0 || row < 0 || row >= rowCount(parent))
        return {};
    BackupNode* child = m_delegate.child(row, node(parent));
    return child ? createIndex(row, 0, child) : QModelIndex();
}

QModelIndex BackupsBrowserModel::parent(const QModelIndex& index) const
{
    // Only bundles have a parent index. A bundle's parent is found by searching the root's known
    // sets for its set, so a bundle whose set is not among them gets none.
    auto* item = index.isValid() ? dynamic_cast<BackupItem*>(node(index)) : nullptr;
    if (!item || !item->set())
        return {};
    const BackupSets& sets = m_root->backupSets();
    for (std::size_t row = 0; row < sets.size(); ++row)
        if (sets[row].get() == item->set())
            return createIndex(int(row), 0, item->set());
    return {};
}

int BackupsBrowserModel::rowCount(const QModelIndex& parent) const
{
    BackupNode* item = node(parent);
    // Leaves report no rows even when their lists are not empty.
    return m_delegate.isLeafItem(item) ? 0 : m_delegate.numberOfChildrenOfItem(item);
}

int BackupsBrowserModel::columnCount(const QModelIndex&) const
{
    return 1;
}

bool BackupsBrowserModel::hasChildren(const QModelIndex& parent) const
{
    return !m_delegate.isLeafItem(node(parent));
}

QVariant BackupsBrowserModel::data(const QModelIndex& index, int role) const
{
    // Only the display role has data; every other role gives an invalid value.
    if (!index.isValid() || role != Qt::DisplayRole)
        return {};
    return m_delegate.objectValueForItem(node(index));
}

} // namespace ltf
