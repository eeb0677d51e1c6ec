#pragma once

#include "store/website.h"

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
    // Only these websites count as clean again (changes made since an
    // apply began stay unapplied).
    void markClean(const QStringList& guids);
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
    // Marks the websites named name, but the one whose change freed or took it.
    void markWebsitesNamedDirty(const QString& name, const QString& exceptGUID);

    QVariantMap m_dirtyGUIDs;
    QStringList m_deletedGUIDs;
    bool m_isDirty = false;
};

} // namespace ltf
