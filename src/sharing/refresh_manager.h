#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QWebSocket;
class QWebSocketCorsAuthenticator;
class QWebSocketServer;

namespace ltf {

class FileWatcher;
class Website;

// Reloads open pages when their website's files change: a WebSocket server
// (0.0.0.0:62183 unless set otherwise) to which a script in the page
// connects; the connection is filed under the website whose local address
// the page's Origin starts with, that website's folder is watched, and every
// batch of changes sends "refresh" to the website's open connections.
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
    // Open sockets filed under the website.
    int connectionCount(const QString& guid) const;
    // Folders watched.
    QStringList watchedFolders() const { return m_events.keys(); }

private:
    void startServer();
    void acceptUpgrade(QWebSocketCorsAuthenticator* authenticator);
    void fileSockets();
    void sendRefresh(const QString& guid);

    QWebSocketServer* m_server = nullptr;
    QString m_mostRecentConnectionTHISISABADIDEA;
    QHash<QString, QList<QPointer<QWebSocket>>> m_connections; // guid -> sockets
    QHash<QString, FileWatcher*> m_events;                     // localPath -> watcher
    bool m_destroying = false;
};

} // namespace ltf
