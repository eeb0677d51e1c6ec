#pragma once

#include "store/website.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

namespace ltf {

// The nodes of the backups browser: the root of one scan of the backups
// folder, a set (one website's folder of bundles), an item (one bundle) and
// the node that groups the sets no single website matches.
class BackupNode {
public:
    virtual ~BackupNode() = default;
};

class BackupSet;

// One bundle file.
class BackupItem : public BackupNode {
public:
    BackupSet* set() const { return m_set; } // the set that owns the item
    void setSet(BackupSet* set) { m_set = set; }
    const QString& filePath() const { return m_filePath; } // null when absent
    void setFilePath(const QString& path) { m_filePath = path; }
    const QDateTime& date() const { return m_date; }       // invalid when absent
    void setDate(const QDateTime& date) { m_date = date; }

    // The moment a bundle's file name encodes (decimal Unix seconds and
    // ".ltfp"); invalid for names that are not such a number.
    static QDateTime dateOfFileName(const QString& fileName);

private:
    BackupSet* m_set = nullptr;
    QString m_filePath;
    QDateTime m_date;
};

// One folder of the backups folder.
class BackupSet : public BackupNode {
public:
    const QString& name() const { return m_name; } // null when absent
    void setName(const QString& name) { m_name = name; }
    const WebsitePtr& website() const { return m_website; }
    void setWebsite(WebsitePtr website) { m_website = std::move(website); }
    const QString& setPath() const { return m_setPath; }
    void setSetPath(const QString& path) { m_setPath = path; }
    const std::vector<std::unique_ptr<BackupItem>>& items() const { return m_items; }

    // Lists the folder's bundles, newest first.
    void loadItems();
    // Another set with the same path (two absent paths are equal).
    bool isEqual(const BackupNode* other) const;

private:
    QString m_name;
    WebsitePtr m_website;
    QString m_setPath;
    std::vector<std::unique_ptr<BackupItem>> m_items;
};

using BackupSets = std::vector<std::unique_ptr<BackupSet>>;

// The sets that match no single website, as one browser node.
class UnknownBackupSets : public BackupNode {
public:
    explicit UnknownBackupSets(const BackupSets& sets) : m_sets(sets) {}
    const BackupSets& sets() const { return m_sets; }

private:
    const BackupSets& m_sets;
};

// One scan of the backups folder.  Main thread (it reads the store's main context).
class BackupRoot : public BackupNode {
public:
    BackupRoot();
    const BackupSets& backupSets() const { return m_backupSets; }         // one website each, by name
    const BackupSets& unknownBackupSets() const { return m_unknownBackupSets; } // listing order
    UnknownBackupSets* unknownNode() { return &m_unknownNode; }

    void reload();

private:
    BackupSets m_backupSets;
    BackupSets m_unknownBackupSets;
    UnknownBackupSets m_unknownNode;
};

// Answers the column browser's questions about the nodes.
class BackupsBrowserDelegate {
public:
    std::unique_ptr<BackupRoot> rootItemForBrowser() const;
    int numberOfChildrenOfItem(BackupNode* item) const;
    BackupNode* child(int index, BackupNode* item) const;
    bool isLeafItem(BackupNode* item) const;
    QVariant objectValueForItem(BackupNode* item) const;
};

// A thin item model over the delegate for a QColumnView: the root's sets in
// the first column, a set's bundles in the second.
class BackupsBrowserModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit BackupsBrowserModel(QObject* parent = nullptr);
    ~BackupsBrowserModel() override;

    // Scans the backups folder again.
    void reload();
    BackupRoot* root() const { return m_root.get(); }
    BackupNode* node(const QModelIndex& index) const;
    // The bundle at index, or null for any other node.
    BackupItem* itemAt(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    BackupsBrowserDelegate m_delegate;
    std::unique_ptr<BackupRoot> m_root;
};

} // namespace ltf
