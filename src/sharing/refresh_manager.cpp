#include "sharing/refresh_manager.h"

#include "platform/alerts.h"
#include "platform/environment.h"
#include "platform/file_watcher.h"
#include "platform/log.h"
#include "platform/shared_instance.h"
#include "sharing/keys.h"
#include "store/website_store.h"

#include <QUrl>

#include <algorithm>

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
    startServer();
}

RefreshManager::~RefreshManager() = default;

void RefreshManager::startServer()
{
    const Environment& environment = Environment::shared();
    m_server = RefreshServer::create(
        QStringLiteral("Lanternfold"),
        {environment.refreshMaxConnections, environment.refreshMaxConnectionsPerAddress, kRefreshMaxIncomingMessageSize},
        {[this](const QString& origin) { return acceptUpgrade(origin); },
         [this](RefreshServer::ConnectionId id, const QString& origin) { return filePage(id, origin); },
         [this](RefreshServer::ConnectionId id) { m_pages.remove(id); }},
        this);
    if (!m_server)
        return; // the module could not be loaded (the loader logged why)
    if (!m_server->listen(environment.webSocketBindAddress, static_cast<quint16>(environment.webSocketPort)))
        Log::write(QStringLiteral("Live refresh is unavailable: %1:%2 could not be opened (%3)")
                       .arg(environment.webSocketBindAddress)
                       .arg(environment.webSocketPort)
                       .arg(m_server->errorString()));
}

bool RefreshManager::isListening() const
{
    return m_server && m_server->isListening();
}

quint16 RefreshManager::serverPort() const
{
    return m_server ? m_server->serverPort() : 0;
}

int RefreshManager::connectionCount(const QString& guid) const
{
    return static_cast<int>(std::count(m_pages.cbegin(), m_pages.cend(), guid));
}

int RefreshManager::openConnectionCount() const
{
    return m_server ? m_server->connectionCount() : 0;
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
bool RefreshManager::acceptUpgrade(const QString& origin)
{
    const Websites matches = websitesForOrigin(origin);
    for (const WebsitePtr& website : matches) {
        m_mostRecentConnectionTHISISABADIDEA = website->guid();
        beginWatchingWebsite(*website);
    }
    return !matches.empty();
}

// Filed by its own Origin: pages that connect side by side each go to their
// own website.
bool RefreshManager::filePage(RefreshServer::ConnectionId id, const QString& origin)
{
    const Websites matches = websitesForOrigin(origin);
    if (matches.empty())
        return false;
    m_pages.insert(id, matches.back()->guid());
    return true;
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
    if (!m_server)
        return;
    // Sending may drop a page (and so change m_pages).
    const QList<RefreshServer::ConnectionId> pages = m_pages.keys(guid);
    for (const RefreshServer::ConnectionId id : pages)
        m_server->sendTextMessage(id, QString::fromLatin1(kRefreshMessage));
}

} // namespace ltf
