#pragma once

#include "store/website.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace ltf {

// Which websites have changes saved to the store but not yet applied to the
// web server; persisted in the standard defaults under dirtyGUIDs.
class ChangeTracker : public QObject {
    Q_OBJECT
public:
    static ChangeTracker& sharedInstance();
    ChangeTracker();
    ~ChangeTracker() override;

    void markWebsiteDirty(const QString& guid);
    // The website is being deleted: its removal from the web server is an
    // unapplied change, so its guid, once marked, stays in the set across
    // restarts until markClean().
    void markWebsiteDeleted(const QString& guid);
    void markClean();
    // The changes an apply carries: each dirty guid with its latest change.
    using Changes = QVariantMap;
    Changes pendingChanges() const;
    // The websites whose latest change is still the one in changes count as
    // clean again; one changed or deleted since stays unapplied.
    void markApplied(const Changes& changes);
    // Forgets the websites that the open store no longer holds, unless
    // they were deleted since the last apply (run when the tracker is made
    // and again when the store opens).
    void prune();
    Websites dirtyWebsites() const;
    bool isDirty() const { return m_isDirty; }
    bool containsGUID(const QString& guid) const { return m_dirtyGUIDs.contains(guid); }
    const QVariantMap& dirtyGUIDs() const { return m_dirtyGUIDs; }

    // Short text for the pill's subtext; reading it also stores the pill icon name.
    QString statusString() const;
    // Long text for the subtext's tool tip.
    QString fullStatusString() const;
    // Tells observers that both texts have new values (short text first).
    void notifyOfChanges();

signals:
    void statusStringChanged(const QString& statusString);
    void fullStatusStringChanged(const QString& fullStatusString);

private:
    void store() const;
    // Marks the websites named name, but the one whose change freed or took
    // it, whose virtual host in place no longer matches whether they are
    // served: now, and again after the store's next save.
    void markWebsitesNamedDirty(const QString& name, const QString& exceptGUID);
    void markWebsitesServedOtherwise(const QString& name, const QString& exceptGUID);

    QVariantMap m_dirtyGUIDs;
    QVariantMap m_changeIDs;
    QHash<QString, QString> m_namesToCheck; // name: the guid whose change told it
    QStringList m_deletedGUIDs;
    bool m_isDirty = false;
};

} // namespace ltf
