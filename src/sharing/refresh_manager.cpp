#include "sharing/refresh_manager.h"

#include "platform/alerts.h"
#include "platform/environment.h"
#include "platform/file_watcher.h"
#include "platform/log.h"
#include "platform/shared_instance.h"
#include "sharing/bounded_websocket_server.h"
#include "sharing/keys.h"
#include "store/website_store.h"

#include <QHostAddress>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

namespace ltf {

namespace {

int defaultPort(const QUrl& url)
{
    return url.scheme() == QLatin1String("https") ? 443 : 80;
}

} // namespace

RefreshManager& RefreshManager::sharedInstance()
{
    return SharedInstance<RefreshManager>::get();
}

RefreshManager::RefreshManager()
{
    const Environment& environment = Environment::shared();
    m_server = new BoundedWebSocketServer(
        QStringLiteral("Lanternfold"),
        {environment.refreshMaxConnections, environment.refreshMaxConnectionsPerAddress}, this);
    connect(m_server->webSocketServer(), &QWebSocketServer::originAuthenticationRequired, this,
            &RefreshManager::acceptUpgrade);
    connect(m_server, &BoundedWebSocketServer::newConnection, this, &RefreshManager::fileSockets);
    startServer();
}

RefreshManager::~RefreshManager() = default;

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
    return m_server->serverPort();
}

int RefreshManager::connectionCount(const QString& guid) const
{
    int count = 0;
    for (const QPointer<QWebSocket>& socket : m_connections.value(guid))
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            ++count;
    return count;
}

int RefreshManager::openConnectionCount() const
{
    return m_server->connectionCount();
}

bool RefreshManager::isOriginOf(const QString& origin, const Website& website)
{
    // An Origin is a scheme, a host and perhaps a port: nothing else.
    const QUrl page(origin, QUrl::StrictMode);
    if (!page.isValid() || page.host().isEmpty() || !page.userInfo().isEmpty() || !page.path().isEmpty()
        || page.hasQuery() || page.hasFragment())
        return false;
    for (const QString& address : {website.localURL(), website.httpsURL(), website.xipURL()}) {
        const QUrl url(address, QUrl::StrictMode);
        if (url.isValid() && !url.host().isEmpty() && url.scheme() == page.scheme() && url.host() == page.host()
            && url.port(defaultPort(url)) == page.port(defaultPort(page)))
            return true;
    }
    return false;
}

Websites RefreshManager::websitesForOrigin(const QString& origin) const
{
    Websites matches;
    RecordStore* store = WebsiteStore::shared();
    if (!store || origin.isEmpty())
        return matches;
    for (const WebsitePtr& website : Website::findAll(store->mainContext()))
        if (!website->isGroupValue() && isOriginOf(origin, *website))
            matches.push_back(website);
    return matches;
}

// The upgrade question: yes for a page of a website (whose folder is then
// watched), no for any other.
void RefreshManager::acceptUpgrade(QWebSocketCorsAuthenticator* authenticator)
{
    const Websites matches = websitesForOrigin(authenticator->origin());
    for (const WebsitePtr& website : matches) {
        m_mostRecentConnectionTHISISABADIDEA = website->guid();
        beginWatchingWebsite(*website);
    }
    authenticator->setAllowed(!matches.empty());
}

void RefreshManager::fileSockets()
{
    while (QWebSocket* socket = m_server->nextPendingConnection()) {
        socket->setMaxAllowedIncomingMessageSize(kRefreshMaxIncomingMessageSize);
        socket->setMaxAllowedIncomingFrameSize(kRefreshMaxIncomingMessageSize);
        // Messages from pages are read and ignored; a closed socket goes.
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        // Filed by its own Origin: pages that connect side by side each go
        // to their own website.
        const Websites matches = websitesForOrigin(socket->origin());
        if (matches.empty()) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
            continue;
        }
        QList<QPointer<QWebSocket>>& sockets = m_connections[matches.back()->guid()];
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
    watcher->setWatchLimit(Environment::shared().refreshMaxWatchedFolders);
    connect(watcher, &FileWatcher::watchLimitReached, this,
            [this, name = website.domainName(), path] { tellPartlyWatched(name, path); });
    m_events.insert(path, watcher);
    watcher->start();
}

void RefreshManager::tellPartlyWatched(const QString& domainName, const QString& folder)
{
    Log::write(QStringLiteral("Live refresh watches only part of %1 (%2)").arg(domainName, folder));
    Alert alert;
    alert.messageText = QStringLiteral("Live refresh watches only part of \u201c%1\u201d").arg(domainName);
    alert.informativeText =
        QStringLiteral("The folder %1 holds more folders than live refresh watches for one website (%2, and no more "
                       "than the system allows), so changes in some of them do not reload its pages. Keep large "
                       "generated folders, such as node_modules, outside the website's folder, or choose a smaller "
                       "Local Path.")
            .arg(folder)
            .arg(Environment::shared().refreshMaxWatchedFolders);
    Alerts::beginSheet(alert, nullptr, nullptr);
}

void RefreshManager::sendRefresh(const QString& guid)
{
    const auto it = m_connections.find(guid);
    if (it == m_connections.end())
        return;
    it->removeIf([](const QPointer<QWebSocket>& s) { return s.isNull(); });
    for (const QPointer<QWebSocket>& socket : std::as_const(*it))
        if (socket->state() == QAbstractSocket::ConnectedState)
            m_server->sendTextMessage(socket, QString::fromLatin1(kRefreshMessage));
}

} // namespace ltf
