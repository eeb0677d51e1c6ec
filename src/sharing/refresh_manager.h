#pragma once

#include "platform/file_watcher.h"
#include "sharing/refresh_server.h"
#include "store/website.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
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
// folder is watched while pages of it are open.  A page of no website, or
// of a website whose folder cannot be watched, is refused (the user is told
// why, once).  The server (RefreshServer, from the websocket module) bounds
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

    // Whether a page with this Origin belongs to the website.
    static bool isOriginOf(const QString& origin, const Website& website);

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

    void startServer();
    // The websites (not groups) whose pages have this Origin, in fetch order.
    Websites websitesForOrigin(const QString& origin) const;
    bool acceptUpgrade(const QString& origin);
    bool filePage(RefreshServer::ConnectionId id, const QString& origin);
    void pageClosed(RefreshServer::ConnectionId id);
    // Lets go of the watchers no open page needs, one latency from now.
    void scheduleRelease();
    void releaseUnusedWatchers();
    void sendRefresh(const QString& folder);
    // Tells the user that a website's folder is watched in part, or not at
    // all; once per folder, or once per run when the program's or the
    // system's budget is what ran out.
    void tellWatchShortage(const QString& domainName, const QString& folder, FileWatcher* watcher, bool partly);

    QString m_mostRecentConnectionTHISISABADIDEA;
    QString m_unavailableReason;
    QHash<RefreshServer::ConnectionId, Page> m_pages; // open pages
    QHash<QString, FileWatcher*> m_events;            // localPath -> watcher
    QSet<QString> m_told;                             // what the user was told of
    QHash<QString, QElapsedTimer> m_unwatchable;      // folders that could not be watched, since when
    QTimer m_releaseTimer;
    // Last, so that it goes first: its callbacks use the members above.
    std::unique_ptr<RefreshServer> m_server;
};

} // namespace ltf
