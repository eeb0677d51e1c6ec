#include "sharing/refresh_manager.h"

#include "platform/environment.h"
#include "platform/file_watcher.h"
#include "platform/log.h"
#include "platform/shared_instance.h"
#include "sharing/keys.h"
#include "store/keys.h"
#include "store/website.h"
#include "store/website_store.h"

#include <QHostAddress>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

namespace ltf {

RefreshManager& RefreshManager::sharedInstance()
{
    return SharedInstance<RefreshManager>::get();
}

RefreshManager::RefreshManager()
{
    m_server = new QWebSocketServer(QStringLiteral("Lanternfold"), QWebSocketServer::NonSecureMode, this);
    connect(m_server, &QWebSocketServer::originAuthenticationRequired, this, &RefreshManager::acceptUpgrade);
    connect(m_server, &QWebSocketServer::newConnection, this, &RefreshManager::fileSockets);
    connect(m_server, &QWebSocketServer::closed, this, [this] {
        if (!m_destroying)
            startServer();
    });
    startServer();
}

RefreshManager::~RefreshManager()
{
    m_destroying = true;
    m_server->close();
}

void RefreshManager::startServer()
{
    const Environment& environment = Environment::shared();
    if (!m_server->listen(QHostAddress(environment.webSocketBindAddress), static_cast<quint16>(environment.webSocketPort)))
        Log::write(QStringLiteral("Live refresh is unavailable: %1:%2 could not be opened (%3)")
                       .arg(environment.webSocketBindAddress)
                       .arg(environment.webSocketPort)
                       .arg(m_server->errorString()));
}

bool RefreshManager::isListening() const
{
    return m_server->isListening();
}

quint16 RefreshManager::serverPort() const
{
    return m_server->isListening() ? m_server->serverPort() : 0;
}

int RefreshManager::connectionCount(const QString& guid) const
{
    int count = 0;
    for (const QPointer<QWebSocket>& socket : m_connections.value(guid))
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            ++count;
    return count;
}

// The upgrade question: always yes; a page whose Origin starts with a
// website's local address files its socket under that website.
void RefreshManager::acceptUpgrade(QWebSocketCorsAuthenticator* authenticator)
{
    const QString origin = authenticator->origin();
    RecordStore* store = WebsiteStore::shared();
    if (store && !origin.isEmpty()) {
        const QString suffix = QLatin1Char('.') + QString::fromLatin1(kLocalSiteDomain);
        for (const WebsitePtr& website : Website::findAll(store->mainContext())) {
            if (website->isGroupValue())
                continue;
            const QString host = website->domainName() + suffix;
            if (origin.startsWith(QStringLiteral("http://") + host) || origin.startsWith(QStringLiteral("https://") + host)) {
                m_mostRecentConnectionTHISISABADIDEA = website->guid();
                beginWatchingWebsite(*website);
            }
        }
    }
    authenticator->setAllowed(true);
}

void RefreshManager::fileSockets()
{
    while (QWebSocket* socket = m_server->nextPendingConnection()) {
        socket->setMaxAllowedIncomingMessageSize(kRefreshMaxIncomingMessageSize);
        socket->setMaxAllowedIncomingFrameSize(kRefreshMaxIncomingMessageSize);
        // Messages from pages are read and ignored; a closed socket goes.
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        if (m_mostRecentConnectionTHISISABADIDEA.isEmpty())
            continue;
        QList<QPointer<QWebSocket>>& sockets = m_connections[m_mostRecentConnectionTHISISABADIDEA];
        sockets.removeIf([](const QPointer<QWebSocket>& s) { return s.isNull(); });
        sockets.append(socket);
    }
}

void RefreshManager::beginWatchingWebsite(const Website& website)
{
    const QString path = website.localPath();
    if (path.isEmpty() || m_events.contains(path))
        return;
    const QString guid = website.guid();
    auto* watcher = new FileWatcher(path, Environment::shared().fileWatchLatencyMs,
                                    [this, guid](const QStringList&) { sendRefresh(guid); }, this);
    watcher->start();
    m_events.insert(path, watcher);
}

void RefreshManager::sendRefresh(const QString& guid)
{
    const auto it = m_connections.find(guid);
    if (it == m_connections.end())
        return;
    it->removeIf([](const QPointer<QWebSocket>& s) { return s.isNull(); });
    for (const QPointer<QWebSocket>& socket : *it)
        if (socket->state() == QAbstractSocket::ConnectedState)
            socket->sendTextMessage(QString::fromLatin1(kRefreshMessage));
}

} // namespace ltf
