#pragma once

#include "platform/file_watcher.h"
#include "sharing/refresh_server.h"
#include "store/website.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <memory>

namespace ltf {

// Reloads open pages when their website's files change: a WebSocket server
// (0.0.0.0:62183 unless set otherwise) to which a script in the page
// connects.  A page whose Origin is one of a website's addresses (its local,
// HTTPS or LAN URL: scheme, host and port alike) is filed under that
// website, whose folder is then watched; every batch of changes in a folder
// sends "refresh" to the open pages of every website in that folder.  A
// folder is watched while pages of it are open, and one latency after its
// last page closed (so that a page that reloads finds it watched).  A page
// of a website is found in a table of the valid websites' addresses, made
// once per change of the websites, the port or the LAN address.  A page of
// no website, or of a website whose folder cannot be watched, is refused
// (the user is told why, once).  The server (RefreshServer, from the websocket module) bounds
// what peers on the network may cost; a website's watch takes at most
// Environment::refreshMaxWatchedFolders folders, and all of them together
// no more than the program's budget (FileWatcher).  Without its server (the
// port taken, the module missing) live refresh is off, unavailableReason()
// says why, and the rest works on.  Main thread.
class RefreshManager : public QObject {
    Q_OBJECT
public:
    static RefreshManager& sharedInstance();
    RefreshManager(); // starts the server
    ~RefreshManager() override;

    // Makes sure the website's folder is watched; answers whether it is.
    bool beginWatchingWebsite(const Website& website);

    bool isListening() const;
    // Why live refresh is off for this run, in words for the user (empty
    // while it works).
    const QString& unavailableReason() const { return m_unavailableReason; }
    quint16 serverPort() const; // 0 when not listening
    // guid of the website matched by the latest upgrade request (empty before the first).
    const QString& mostRecentConnection() const { return m_mostRecentConnectionTHISISABADIDEA; }
    // Open pages filed under the website.
    int connectionCount(const QString& guid) const;
    // TCP connections the server holds (pages, and peers not upgraded yet).
    int openConnectionCount() const;
    // Folders watched.
    QStringList watchedFolders() const { return m_events.keys(); }

    // A folder that could not be watched is tried again after this long,
    // or as soon as another folder's watch is let go.
    static constexpr int kRetryUnwatchableMs = 5000;

private:
    // An open page: the website it is filed under, and the watched folders
    // whose changes reload it (those of every website of its Origin).
    struct Page {
        QString guid;
        QStringList folders;
    };
    // A valid website as its pages' Origin finds it.
    struct Target {
        QString guid;
        QString domainName;
        QString localPath;
    };

    void startServer();
    // The valid websites whose pages have this Origin, in fetch order: a
    // look-up in the table of every valid website's addresses, which is
    // made again only after the websites, the port or the LAN address
    // changed, so that a page costs the same however many websites there
    // are, and reads nothing from the disk.
    QList<Target> websitesForOrigin(const QString& origin);
    void rebuildOrigins();
    bool acceptUpgrade(const QString& origin);
    bool filePage(RefreshServer::ConnectionId id, const QString& origin);
    void pageClosed(RefreshServer::ConnectionId id);
    bool beginWatching(const QString& path, const QString& domainName);
    // Lets go of the folder's watcher one latency from now, unless a page
    // of it opens meanwhile.
    void scheduleRelease(const QString& folder);
    // Lets go of the watchers whose time has come.
    void releaseUnusedWatchers();
    void sendRefresh(const QString& folder);
    // Tells the user that a website's folder is watched in part, or not at
    // all; once per folder, or once per run when the program's or the
    // system's budget is what ran out.
    void tellWatchShortage(const QString& domainName, const QString& folder, FileWatcher* watcher, bool partly);

    QString m_mostRecentConnectionTHISISABADIDEA;
    QString m_unavailableReason;
    QHash<RefreshServer::ConnectionId, Page> m_pages; // open pages
    QHash<QString, int> m_pagesPerFolder;             // watched folder -> open pages that need it
    QHash<QString, FileWatcher*> m_events;            // localPath -> watcher
    QHash<QString, QDeadlineTimer> m_releases;        // folder -> when its watcher goes
    QHash<QString, QList<Target>> m_origins;          // Origin ("scheme://host:port") -> its websites
    bool m_originsCurrent = false;
    QPointer<RecordStore> m_originsStore;             // the store the table was made from
    QSet<QString> m_told;                             // what the user was told of
    QHash<QString, QElapsedTimer> m_unwatchable;      // folders that could not be watched, since when
    QTimer m_releaseTimer; // for the first of m_releases
    // Last, so that it goes first: its callbacks use the members above.
    std::unique_ptr<RefreshServer> m_server;
};

} // namespace ltf
