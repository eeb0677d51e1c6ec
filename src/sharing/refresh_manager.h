#pragma once

#include "sharing/refresh_server.h"
#include "store/website.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

namespace ltf {

class FileWatcher;

// Reloads open pages when their website's files change: a WebSocket server
// (0.0.0.0:62183 unless set otherwise) to which a script in the page
// connects.  A page whose Origin is one of a website's addresses (its local,
// HTTPS or LAN URL: scheme, host and port alike) is filed under that
// website, whose folder is then watched; every batch of changes sends
// "refresh" to the website's open connections.  A page of no website is
// refused.  The server (RefreshServer, from the websocket module) bounds
// what peers on the network may cost, and a website's watch takes at most
// Environment::refreshMaxWatchedFolders folders.  Without its server (the
// port taken, the module missing) live refresh is off and the rest works on.
// Main thread.
class RefreshManager : public QObject {
    Q_OBJECT
public:
    static RefreshManager& sharedInstance();
    RefreshManager(); // starts the server
    ~RefreshManager() override;

    // Makes sure the website's folder is watched.
    void beginWatchingWebsite(const Website& website);

    bool isListening() const;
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

private:
    void startServer();
    // The websites (not groups) whose pages have this Origin, in fetch order.
    Websites websitesForOrigin(const QString& origin) const;
    bool acceptUpgrade(const QString& origin);
    bool filePage(RefreshServer::ConnectionId id, const QString& origin);
    void sendRefresh(const QString& guid);
    void tellPartlyWatched(const QString& domainName, const QString& folder);

    QString m_mostRecentConnectionTHISISABADIDEA;
    QHash<RefreshServer::ConnectionId, QString> m_pages; // open page -> guid of its website
    QHash<QString, FileWatcher*> m_events;               // localPath -> watcher
    // Last, so that it goes first: its callbacks use the members above.
    std::unique_ptr<RefreshServer> m_server;
};

} // namespace ltf
