/*
 * Backs the preferences tables for browsers. SystemBrowsersModel lists the saved browsers, each
 * with an enable check and a place set by drag and drop. BrowserDomainsModel lists host rules with
 * one check column per browser path, and BrowserDomainsTableView shows those rules. Both models
 * keep copies of what BrowserHelper's shared instance stores. Each edit re-reads the stored list,
 * changes it, writes it back through the helper and reloads, so the tables follow the store rather
 * than their own copies. A drag carries only a browser's path as plain text, and the drop finds
 * the browser again by that path.
 */
#include "preferences/browser_tables.h"

#include "picker/browser_helper.h"
#include "picker/keys.h"
#include "platform/defaults.h"
#include "platform/workspace.h"

#include <QHeaderView>
#include <QMimeData>
#include <QStyle>
#include <QStyleOptionHeader>

#include <algorithm>

namespace ltf {

namespace {

// The preference keys are Latin-1 C strings; this turns one into a QString for map lookups.
QString str(const char* text) { return QString::fromLatin1(text); }

const QString kPlainText = QStringLiteral("text/plain");

BrowserHelper& helper() { return BrowserHelper::sharedInstance(); }

// "v" and the version; nothing when the version is not known.
QString versionText(const QVariantMap& browser)
{
    const QString version = browser.value(str(kBrowserVersion)).toString();
    // Gives "v120" for a version "120" and an empty string for no version, which is why the tool
    // tips that join name and version are trimmed.
    return version.isEmpty() ? QString() : QStringLiteral("v") + version;
}

// A header whose titles end in "..." when they are wider than their
// column (a browser's name over its narrow column), where QHeaderView
// would cut them at both ends.
class ElidingHeaderView : public QHeaderView {
public:
    explicit ElidingHeaderView(QWidget* parent)
        : QHeaderView(Qt::Horizontal, parent)
    {
    }

protected:
    void initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const override
    {
        QHeaderView::initStyleOptionForIndex(option, logicalIndex);
        const int margin = style()->pixelMetric(QStyle::PM_HeaderMargin, option, this);
        // The room for text is the section width less a margin on each side: a 90-pixel section
        // with a 4-pixel margin elides at 82.
        option->text = option->fontMetrics.elidedText(option->text, Qt::ElideRight, sectionSize(logicalIndex) - 2 * margin);
    }
};

} // namespace

// ---- Browser list

SystemBrowsersModel::SystemBrowsersModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

void SystemBrowsersModel::reload()
{
    // The reset makes every view drop its rows before the cached list and the only-running flag
    // are replaced.
    beginResetModel();
    m_browsers = helper().savedBrowsers();
    m_onlyRunning = helper().ltfDefaults().boolForKey(str(kUserDefaultsOnlyShowRunningBrowsers));
    endResetModel();
}

void SystemBrowsersModel::savedBrowserWasChecked(int row, bool on)
{
    if (row < 0 || row >= m_browsers.size())
        return;
    // The entry is taken from the cached row but written into a freshly read stored list. The
    // second bound check covers a store that has shrunk since the last reload.
    QVariantMap entry = m_browsers.at(row).toMap();
    entry.insert(str(kBrowserEnabled), on);
    QVariantList browsers = helper().savedBrowsers();
    if (row >= browsers.size())
        return;
    browsers[row] = entry;
    helper().setSavedBrowsers(browsers);
    m_browsers = browsers;
    // The changed row is repainted across all of its columns.
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

void SystemBrowsersModel::acceptDrop(const QString& path, int row)
{
    QVariantList browsers = helper().savedBrowsers();
    // The rows numbered 0, 2, 4, ... (the stored keys also count browsers
    // missing for now): an odd key lands just before row.
    for (qsizetype i = 0; i < browsers.size(); ++i) {
        QVariantMap entry = browsers.at(i).toMap();
        // For example, A, B, C get 0, 2, 4; C dropped at row 1 gets 1 and sorts to A, C, B. Row 0
        // gives -1, first of all, and a drop below the last row (row 3) gives 5, last.
        entry.insert(str(kBrowserSortOrder), 2 * i);
        browsers[i] = entry;
    }
    for (QVariant& browser : browsers) {
        QVariantMap entry = browser.toMap();
        // Only the first browser with the dragged path is moved; if no path matches, the order is
        // just renumbered.
        if (entry.value(str(kBrowserPath)).toString() != path)
            continue;
        entry.insert(str(kBrowserSortOrder), 2 * qint64(row) - 1);
        browser = entry;
        break;
    }
    // The sort is stable, so equal keys keep their stored order.
    std::stable_sort(browsers.begin(), browsers.end(), [](const QVariant& a, const QVariant& b) {
        return a.toMap().value(str(kBrowserSortOrder)).toLongLong() < b.toMap().value(str(kBrowserSortOrder)).toLongLong();
    });
    helper().setSavedBrowsers(browsers);
    reload();
    // Listeners learn of the new order only after the store and the reload are done.
    emit reordered();
}

int SystemBrowsersModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_browsers.size());
}

int SystemBrowsersModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant SystemBrowsersModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_browsers.size())
        return {};
    const QVariantMap entry = m_browsers.at(index.row()).toMap();
    // The version column shows text only: no icon, check or tool tip.
    if (index.column() == VersionColumn) {
        if (role == Qt::DisplayRole)
            return versionText(entry);
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        return entry.value(str(kBrowserName));
    case Qt::DecorationRole:
        return Workspace::applicationIcon(entry.value(str(kBrowserPath)).toString());
    case Qt::CheckStateRole:
        // A missing enabled value reads as false, so it shows unchecked.
        return entry.value(str(kBrowserEnabled)).toBool() ? Qt::Checked : Qt::Unchecked;
    case Qt::ToolTipRole:
        return entry.value(str(kBrowserPath));
    default:
        return {};
    }
}

QVariant SystemBrowsersModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == NameColumn ? QStringLiteral("Browser") : QStringLiteral("Version");
}

Qt::ItemFlags SystemBrowsersModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    // With only running browsers offered, the running ones decide.
    if (index.column() == NameColumn && !m_onlyRunning)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

bool SystemBrowsersModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Checks are refused while only running browsers are offered, matching flags.
    if (role != Qt::CheckStateRole || index.column() != NameColumn || m_onlyRunning)
        return false;
    savedBrowserWasChecked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

QStringList SystemBrowsersModel::mimeTypes() const
{
    return {kPlainText};
}

QMimeData* SystemBrowsersModel::mimeData(const QModelIndexList& indexes) const
{
    // Only the first selected row's path travels, as plain text.
    if (indexes.isEmpty() || indexes.first().row() >= m_browsers.size())
        return nullptr;
    auto* data = new QMimeData();
    data->setText(m_browsers.at(indexes.first().row()).toMap().value(str(kBrowserPath)).toString());
    return data;
}

Qt::DropActions SystemBrowsersModel::supportedDragActions() const
{
    return Qt::MoveAction;
}

Qt::DropActions SystemBrowsersModel::supportedDropActions() const
{
    return Qt::MoveAction;
}

bool SystemBrowsersModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                          const QModelIndex& parent) const
{
    // Between rows only: a drop onto a row is refused.
    return data && data->hasText() && !parent.isValid();
}

bool SystemBrowsersModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                       const QModelIndex& parent)
{
    // IgnoreAction is accepted without any change to the order.
    if (action == Qt::IgnoreAction)
        return true;
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    // Below the last row the view reports no row.
    acceptDrop(data->text(), row < 0 ? rowCount() : row);
    return true;
}

// ---- Domain rules

BrowserDomainsModel::BrowserDomainsModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

void BrowserDomainsModel::reload()
{
    beginResetModel();
    m_domains = helper().savedDomains();
    // Browsers are read as the values of the saved-browsers dictionary, so lookups go by path,
    // never by position.
    m_browsers = helper().ltfDefaults().dictionaryForKey(str(kSavedBrowsers)).values();
    endResetModel();
}

void BrowserDomainsModel::setBrowserColumns(const QStringList& paths)
{
    beginResetModel();
    m_columns = paths;
    // The columns change shape, so the reset comes first; reload then re-reads rules and browsers
    // in its own reset.
    endResetModel();
    reload();
}

QVariantMap BrowserDomainsModel::browserWithPath(const QString& path) const
{
    for (const QVariant& browser : m_browsers)
        if (browser.toMap().value(str(kBrowserPath)).toString() == path)
            return browser.toMap();
    // An empty map means the path is not among the saved browsers; callers use that to hide a
    // column's cells and checks.
    return {};
}

void BrowserDomainsModel::store()
{
    helper().setSavedDomains(m_domains);
    reload();
}

void BrowserDomainsModel::domainBrowserWasChecked(int row, int column, bool on)
{
    // Columns before FirstBrowserColumn are not browsers: column FirstBrowserColumn + 1 is
    // m_columns[1].
    const int browser = column - FirstBrowserColumn;
    // The rules are re-read so the change applies to what is stored, not to a cached copy.
    m_domains = helper().savedDomains();
    if (row < 0 || row >= m_domains.size() || browser < 0 || browser >= m_columns.size())
        return;
    const QString path = m_columns.at(browser);
    if (browserWithPath(path).isEmpty())
        return; // the browser left the list
    QVariantMap rule = m_domains.at(row).toMap();
    QVariantMap selections = rule.value(str(kDomainBrowserSelections)).toMap();
    // Selections are keyed by browser path, so a rule keeps its choice even if the columns are
    // reordered.
    selections.insert(path, on);
    rule.insert(str(kDomainBrowserSelections), selections);
    m_domains[row] = rule;
    store();
}

QString BrowserDomainsModel::hostOfTypedName(const QString& text)
{
    QString name = text;
    // Each scheme is removed wherever it occurs, and the text is then cut at the first slash:
    // "host/page" after a scheme becomes "host".
    name.remove(QStringLiteral("http://"));
    name.remove(QStringLiteral("https://"));
    return name.section(QLatin1Char('/'), 0, 0);
}

void BrowserDomainsModel::controlTextDidEndEditing(int row, const QString& text)
{
    m_domains = helper().savedDomains();
    if (row < 0 || row >= m_domains.size())
        return;
    QVariantMap rule = m_domains.at(row).toMap();
    rule.insert(str(kDomainName), hostOfTypedName(text));
    m_domains[row] = rule;
    store();
}

void BrowserDomainsModel::addDomain()
{
    m_domains = helper().savedDomains();
    // A new rule has an empty host and no browser chosen, so every check shows unchecked until
    // set.
    m_domains << QVariantMap{{str(kDomainName), QString("")}, {str(kDomainBrowserSelections), QVariantMap()}};
    store();
}

void BrowserDomainsModel::removeDomain(int row)
{
    m_domains = helper().savedDomains();
    if (row < 0 || row >= m_domains.size())
        return;
    m_domains.removeAt(row);
    store();
}

int BrowserDomainsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_domains.size());
}

int BrowserDomainsModel::columnCount(const QModelIndex& parent) const
{
    // There is one browser column per path given to setBrowserColumns, after the fixed columns.
    return parent.isValid() ? 0 : FirstBrowserColumn + int(m_columns.size());
}

QVariant BrowserDomainsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_domains.size())
        return {};
    const QVariantMap rule = m_domains.at(index.row()).toMap();
    if (index.column() == NameColumn)
        return role == Qt::DisplayRole || role == Qt::EditRole ? rule.value(str(kDomainName)) : QVariant();
    if (index.column() < FirstBrowserColumn)
        return {};
    const QString path = m_columns.value(index.column() - FirstBrowserColumn);
    const QVariantMap browser = browserWithPath(path);
    if (browser.isEmpty())
        return {}; // no cell for a browser that left the list
    switch (role) {
    case Qt::CheckStateRole:
        // A browser absent from the rule's selections reads as unchecked.
        return rule.value(str(kDomainBrowserSelections)).toMap().value(path).toBool() ? Qt::Checked : Qt::Unchecked;
    case Qt::DecorationRole:
        return Workspace::applicationIcon(path);
    case Qt::ToolTipRole:
        return QStringLiteral("%1 %2").arg(browser.value(str(kBrowserName)).toString(), versionText(browser)).trimmed();
    default:
        return {};
    }
}

QVariant BrowserDomainsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (section == NameColumn)
        return role == Qt::DisplayRole ? QVariant(QStringLiteral("Host")) : QVariant();
    if (section < FirstBrowserColumn)
        return {};
    // Each browser column is headed by its browser's name (in full, with
    // its version, in the tool tip: the column is narrow).
    const QVariantMap browser = browserWithPath(m_columns.value(section - FirstBrowserColumn));
    if (browser.isEmpty())
        return {};
    if (role == Qt::DisplayRole)
        return browser.value(str(kBrowserName));
    if (role == Qt::ToolTipRole)
        return QStringLiteral("%1 %2").arg(browser.value(str(kBrowserName)).toString(), versionText(browser)).trimmed();
    return {};
}

Qt::ItemFlags BrowserDomainsModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (index.column() == NameColumn)
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
    // A browser column is checkable only while its path is among the saved browsers; otherwise its
    // cells stay plain.
    if (index.column() >= FirstBrowserColumn
        && !browserWithPath(m_columns.value(index.column() - FirstBrowserColumn)).isEmpty())
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

bool BrowserDomainsModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (index.column() == NameColumn && role == Qt::EditRole) {
        // An edited host goes through controlTextDidEndEditing, so only the host part is kept.
        controlTextDidEndEditing(index.row(), value.toString());
        return true;
    }
    if (index.column() >= FirstBrowserColumn && role == Qt::CheckStateRole) {
        domainBrowserWasChecked(index.row(), index.column(), value.toInt() == Qt::Checked);
        return true;
    }
    return false;
}

// ---- Domain table

BrowserDomainsTableView::BrowserDomainsTableView(QWidget* parent)
    : QTableView(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Editing starts by double click or the platform's edit key, not by typing over a selected
    // cell.
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    verticalHeader()->hide();
    setHorizontalHeader(new ElidingHeaderView(this));
    // The last section does not stretch, so fitNameColumn alone decides how the width is shared.
    horizontalHeader()->setStretchLastSection(false);
}

int BrowserDomainsTableView::nameColumnWidth(int tableWidth, int browserCount)
{
    // The name column takes what the browser columns leave, but never less than 100: if they take
    // 450 of a 500-pixel table it gets 100, and if they take 480 it still gets 100.
    return std::max(100, tableWidth - kBrowserColumnWidth * browserCount);
}

void BrowserDomainsTableView::fitNameColumn()
{
    if (!model())
        return;
    // The count is clamped at 0 for a model with fewer columns than the fixed ones.
    const int browsers = std::max(0, model()->columnCount() - BrowserDomainsModel::FirstBrowserColumn);
    setColumnWidth(BrowserDomainsModel::NameColumn, nameColumnWidth(viewport()->width(), browsers));
}

void BrowserDomainsTableView::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    // The base class handles the resize first, so viewport() already has its new width.
    fitNameColumn();
}

} // namespace ltf
