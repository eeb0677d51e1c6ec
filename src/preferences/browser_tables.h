#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <QTableView>
#include <QVariantList>

namespace ltf {

// The browser list of the Browsers pane, one row per entry of the shared
// suite's savedBrowsers: a checkbox with the icon and name (the row of a
// SystemBrowserTableCellView), then the version.  Rows are reordered by
// dragging; a dragged row carries its entry's path as plain text.
class SystemBrowsersModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NameColumn, VersionColumn, ColumnCount };
    explicit SystemBrowsersModel(QObject* parent = nullptr);

    // Reads the list and the running-browsers option afresh.
    void reload();
    const QVariantList& browsers() const { return m_browsers; }

    // A browser's checkbox: stores the entry's enabled flag.
    void savedBrowserWasChecked(int row, bool on);
    // Moves the entry whose path is given to just before row (the row count:
    // to the end) and stores the list.
    void acceptDrop(const QString& path, int row);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

signals:
    // A drop reordered the list (the domain table rebuilds its columns).
    void reordered();

private:
    QVariantList m_browsers;
    bool m_onlyRunning = false;
};

// The domain rules: the rule's name (editable), a spacer column, then one
// column per browser of the list (identified by its path) whose cell is a
// checkbox with the browser's icon (a DomainCheckboxIconView).
class BrowserDomainsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NameColumn, SpacerColumn, FirstBrowserColumn };
    explicit BrowserDomainsModel(QObject* parent = nullptr);

    // Reads the rules (and the browsers the cells show) afresh.
    void reload();
    // One browser column per path, in order.
    void setBrowserColumns(const QStringList& paths);
    const QStringList& browserColumns() const { return m_columns; }
    const QVariantList& domains() const { return m_domains; }

    // A browser cell's checkbox: stores the rule's selection of that browser.
    void domainBrowserWasChecked(int row, int column, bool on);
    // A name finished editing: stores the host alone (no scheme, no path).
    void controlTextDidEndEditing(int row, const QString& text);
    // The host part of what the user typed.
    static QString hostOfTypedName(const QString& text);
    void addDomain();
    void removeDomain(int row);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

private:
    // The entry of the list with this path; empty when it left the list.
    QVariantMap browserWithPath(const QString& path) const;
    void store();

    QVariantList m_domains;
    QVariantList m_browsers;
    QStringList m_columns;
};

// The domain table: 64-point browser columns after the name column.
class BrowserDomainsTableView : public QTableView {
    Q_OBJECT
public:
    static constexpr int kBrowserColumnWidth = 64;
    explicit BrowserDomainsTableView(QWidget* parent = nullptr);
    // The name column's width for n browsers at the table's width: the
    // rest of the width, max(100, width - 64 * n), so that the columns and
    // their header fill the table (the second column is empty and 0 wide;
    // columns have no spacing between them here).
    static int nameColumnWidth(int tableWidth, int browserCount);
    // Gives the name column its width for the table's width and columns.
    void fitNameColumn();

protected:
    void resizeEvent(QResizeEvent* event) override;
};

} // namespace ltf
