/*
 * Runs live refresh: a WebSocket server asks whether to accept a page, files each accepted page
 * under the local folders of the websites its Origin maps to, and drops the page when its
 * connection closes. An Origin table built from every valid website's addresses is rebuilt lazily
 * once a port, LAN-address or website notice, or a store save, marks it stale. Each watched folder
 * has one FileWatcher, and its changes send the refresh message to every page filed under that
 * folder. A folder with no pages left is released after the watch latency. Folders that could not
 * be watched are not tried again for kRetryUnwatchableMs, and each shortage is announced once.
 */
#include "sharing/refresh_manager.h"

#include "platform/alerts.h"
#include "platform/environment.h"
#include "platform/file_watcher.h"
#include "platform/log.h"
#include "platform/module.h"
#include "platform/notification_center.h"
#include "platform/shared_instance.h"
#include "sharing/keys.h"
#include "store/keys.h"
#include "store/store_hooks.h"
#include "store/website_store.h"

#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace ltf {

namespace {

// An Origin as the table knows it, "scheme://host:port" with the port
// always given; empty for text that is no Origin (a scheme, a host and
// perhaps a port: nothing else).
QString originKey(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || !url.path().isEmpty() || url.hasQuery()
        || url.hasFragment())
        return QString();
    const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    return url.scheme() + QStringLiteral("://") + url.host() + QLatin1Char(':') + QString::number(port);
}

QString latin1(const char* text)
{
    return QString::fromLatin1(text);
}

} // namespace

RefreshManager& RefreshManager::sharedInstance()
{
    return SharedInstance<RefreshManager>::get();
}

RefreshManager::RefreshManager()
{
    // A folder stays watched a little after its last page closed, so that a
    // page that reloads finds its watch in place.
    m_releaseTimer.setSingleShot(true);
    connect(&m_releaseTimer, &QTimer::timeout, this, &RefreshManager::releaseUnusedWatchers);
    // What the pages' addresses are made of: the websites, the port and the
    // LAN address.
    NotificationCenter& center = NotificationCenter::defaultCenter();
    for (const char* name : {NOTE_PORT_CHANGED, NOTE_IP_CHANGED, NotificationWebsitesDidUpdate})
        center.addObserver(latin1(name), [this](const QVariant&) { m_originsCurrent = false; }, this);
    // The server is created only after the observers are registered, so no page is handled while
    // the table's invalidation is still unhooked.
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
         [this](RefreshServer::ConnectionId id) { pageClosed(id); }},
        this);
    // Without a server, every accessor below answers false or 0 and sendRefresh sends nothing.
    if (!m_server) {
        // The loader logged why.
        m_unavailableReason = QStringLiteral("Live refresh is unavailable: %1").arg(moduleProblem(kWebSocketModuleName));
        return;
    }
    // A server that failed to listen is kept; isListening then answers false.
    if (!m_server->listen(environment.webSocketBindAddress, static_cast<quint16>(environment.webSocketPort))) {
        Log::write(QStringLiteral("Live refresh is unavailable: %1:%2 could not be opened (%3)")
                       .arg(environment.webSocketBindAddress)
                       .arg(environment.webSocketPort)
                       .arg(m_server->errorString()));
        m_unavailableReason = QStringLiteral("Live refresh is unavailable: Lanternfold could not open port %1 for "
                                             "it (%2). Quit the program that uses the port, then quit and reopen "
                                             "Lanternfold.")
                                  .arg(environment.webSocketPort)
                                  .arg(m_server->errorString());
    }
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
    // Counts pages by the guid they were filed with, which is the last website matching their
    // Origin.
    return static_cast<int>(
        std::count_if(m_pages.cbegin(), m_pages.cend(), [&](const Page& page) { return page.guid == guid; }));
}

int RefreshManager::openConnectionCount() const
{
    return m_server ? m_server->connectionCount() : 0;
}

void RefreshManager::rebuildOrigins()
{
    m_origins.clear();
    // Marked current before the rebuild, so a notice that arrives while the table is being rebuilt
    // still leaves it stale.
    m_originsCurrent = true;
    RecordStore* store = WebsiteStore::shared();
    // Follows the store in use: the old store's didSave is disconnected so only the current
    // store's saves mark the table stale.
    if (m_originsStore != store) {
        if (m_originsStore)
            disconnect(m_originsStore, nullptr, this, nullptr);
        m_originsStore = store;
        if (store)
            connect(store, &RecordStore::didSave, this, [this] { m_originsCurrent = false; });
    }
    if (!store)
        return;
    // One pass: the validity of every website, and the port and LAN
    // address read once.
    const QString portSuffix = Website::portSuffix();
    const QString lanAddress = StoreHooks::lanAddress();
    for (const WebsitePtr& website : Website::findAllValid(store->mainContext())) {
        const Target target{website->guid(), website->domainName(), website->localPath()};
        QStringList addresses{website->localURLOfValidWebsite(portSuffix), website->httpsURLOfValidWebsite()};
        if (!lanAddress.isEmpty())
            addresses << QStringLiteral("http://") + website->rawXIPHost();
        // A set, so a website whose local and https addresses give the same key is listed under
        // that key only once. Different websites may still share a key, which is why each key
        // holds a list.
        QSet<QString> keys;
        for (const QString& address : std::as_const(addresses))
            if (const QString key = originKey(address); !key.isEmpty())
                keys.insert(key);
        for (const QString& key : std::as_const(keys))
            m_origins[key].append(target);
    }
}

QList<RefreshManager::Target> RefreshManager::websitesForOrigin(const QString& origin)
{
    // Also rebuilt when the shared store has been replaced since the last build, even if no notice
    // arrived.
    if (!m_originsCurrent || m_originsStore != WebsiteStore::shared())
        rebuildOrigins();
    const QString key = originKey(origin);
    return key.isEmpty() ? QList<Target>() : m_origins.value(key);
}

// The upgrade question: yes for a page of a website whose folder is
// watched, no for any other.
bool RefreshManager::acceptUpgrade(const QString& origin)
{
    bool watched = false;
    for (const Target& website : websitesForOrigin(origin)) {
        // Every match overwrites it, so it ends up holding the guid of the last match.
        m_mostRecentConnectionTHISISABADIDEA = website.guid;
        // Watching starts at the upgrade question, before filePage runs, so the folder's first
        // changes are not missed.
        if (beginWatching(website.localPath, website.domainName)) {
            watched = true;
            // A page that never opens leaves no watcher behind.
            if (!m_pagesPerFolder.contains(website.localPath))
                scheduleRelease(website.localPath);
        }
    }
    return watched;
}

// Filed by its own Origin: pages that connect side by side each go to their
// own website.
bool RefreshManager::filePage(RefreshServer::ConnectionId id, const QString& origin)
{
    const QList<Target> matches = websitesForOrigin(origin);
    Page page;
    for (const Target& website : matches)
        if (beginWatching(website.localPath, website.domainName) && !page.folders.contains(website.localPath))
            page.folders << website.localPath;
    // false when no matching folder could be watched; the page is then not filed.
    if (page.folders.isEmpty())
        return false;
    // matches is not empty here because at least one folder was added above.
    page.guid = matches.back().guid;
    for (const QString& folder : std::as_const(page.folders)) {
        ++m_pagesPerFolder[folder];
        // A page arriving within the latency keeps the existing watcher instead of having it
        // stopped and restarted.
        m_releases.remove(folder);
    }
    m_pages.insert(id, page);
    return true;
}

void RefreshManager::pageClosed(RefreshServer::ConnectionId id)
{
    const auto page = m_pages.constFind(id);
    if (page == m_pages.cend())
        return;
    for (const QString& folder : page->folders)
        if (--m_pagesPerFolder[folder] <= 0) {
            m_pagesPerFolder.remove(folder);
            scheduleRelease(folder);
        }
    m_pages.erase(page);
}

void RefreshManager::scheduleRelease(const QString& folder)
{
    const int latency = Environment::shared().fileWatchLatencyMs;
    m_releases.insert(folder, QDeadlineTimer(latency));
    // The timer is moved only earlier, never later. For example, with a latency of 500 ms and 800
    // ms left it restarts at 500; with 200 left it is kept, and releaseUnusedWatchers reschedules
    // itself for the folders not yet due.
    if (!m_releaseTimer.isActive() || m_releaseTimer.remainingTime() > latency)
        m_releaseTimer.start(latency);
}

void RefreshManager::releaseUnusedWatchers()
{
    qint64 next = -1; // ms until the next release that is not due yet
    for (auto it = m_releases.begin(); it != m_releases.end();) {
        if (!it->hasExpired()) {
            const qint64 left = it->remainingTime();
            // The smallest time left among pending releases, so one timer serves all of them.
            next = next < 0 ? left : std::min(next, left);
            ++it;
            continue;
        }
        if (FileWatcher* watcher = m_events.take(it.key())) {
            watcher->stop(); // its watches go now
            watcher->deleteLater(); // it may be delivering this very batch
            m_unwatchable.clear(); // there is room again: worth another try
        }
        it = m_releases.erase(it);
    }
    if (next >= 0)
        m_releaseTimer.start(static_cast<int>(std::max<qint64>(next, 1)));
}

bool RefreshManager::beginWatchingWebsite(const Website& website)
{
    return beginWatching(website.localPath(), website.domainName());
}

bool RefreshManager::beginWatching(const QString& path, const QString& name)
{
    if (path.isEmpty())
        return false;
    // A folder has at most one watcher, shared by every website and page using it.
    if (m_events.contains(path))
        return true;
    // Not tried again at every page while nothing has changed.
    if (const auto failed = m_unwatchable.constFind(path);
        failed != m_unwatchable.cend() && !failed->hasExpired(kRetryUnwatchableMs))
        return false;
    const Environment& environment = Environment::shared();
    auto* watcher = new FileWatcher(path, environment.fileWatchLatencyMs,
                                    [this, path](const QStringList&) { sendRefresh(path); }, this);
    watcher->setWatchLimit(environment.refreshMaxWatchedFolders);
    watcher->setOnDemand(true);
    if (!watcher->start()) {
        tellWatchShortage(name, path, watcher, false);
        delete watcher;
        // Remembers when the attempt failed; beginWatching refuses this path until
        // kRetryUnwatchableMs have passed or a release clears the list.
        m_unwatchable[path].start();
        return false;
    }
    m_events.insert(path, watcher);
    // A watcher that started but could not cover every subfolder is kept, and the shortage is
    // reported as partial.
    if (!watcher->isComplete())
        tellWatchShortage(name, path, watcher, true);
    connect(watcher, &FileWatcher::watchLimitReached, this,
            [this, name, path, watcher] { tellWatchShortage(name, path, watcher, true); });
    return true;
}

void RefreshManager::tellWatchShortage(const QString& domainName, const QString& folder, FileWatcher* watcher,
                                       bool partly)
{
    using Shortage = FileWatcher::Shortage;
    const Shortage shortage = watcher->shortage();
    Log::write(partly ? QStringLiteral("Live refresh watches only part of %1 (%2)").arg(domainName, folder)
                      : QStringLiteral("Live refresh cannot watch %1 (%2): its pages are refused").arg(domainName, folder));
    // What ran out: the website's own share, or what all of them share.
    const bool shared = shortage == Shortage::ProgramBudget || shortage == Shortage::System;
    // Program-wide and system shortages share one key, so they give one alert in all; per-folder
    // limits give one alert per folder. The log line above is written every time.
    const QString subject = shared ? QStringLiteral("shared") : folder;
    if (m_told.contains(subject))
        return;
    m_told.insert(subject);

    QString why;
    QString todo;
    switch (shortage) {
    case Shortage::WatcherLimit:
        why = QStringLiteral("The folder %1 holds more folders than live refresh watches for one website (%2).")
                  .arg(folder)
                  .arg(Environment::shared().refreshMaxWatchedFolders);
        todo = QStringLiteral("Keep large generated folders, such as node_modules, outside the website's folder, or "
                              "choose a smaller Local Path.");
        break;
    case Shortage::ProgramBudget:
        why = QStringLiteral("Lanternfold watches at most %1 folders for the pages open in your browsers, and the pages "
                             "open now use them all.")
                  .arg(FileWatcher::programWatchBudget());
        todo = QStringLiteral("Close the pages of websites you are not working on, or keep large generated folders, "
                              "such as node_modules, outside the websites' folders; then reload the page.");
        break;
    case Shortage::System:
        why = QStringLiteral("The programs running now use up what this computer lets one user watch "
                             "(fs.inotify.max_user_watches and fs.inotify.max_user_instances).");
        todo = QStringLiteral("Quit programs that watch many files, or raise that limit, then reload the page.");
        break;
    // None means the watcher reported no shortage, so the failure is treated as an unreadable
    // folder.
    case Shortage::None:
        why = QStringLiteral("The folder %1 cannot be read.").arg(folder);
        todo = QStringLiteral("Check that the folder exists and that you may open it, then reload the page.");
        break;
    }
    Alert alert;
    if (partly) {
        alert.messageText = QStringLiteral("Live refresh watches only part of \u201c%1\u201d").arg(domainName);
        alert.informativeText = QStringLiteral("%1 Changes in some of its folders do not reload its pages. %2").arg(why, todo);
    } else {
        alert.messageText = QStringLiteral("Live refresh cannot watch \u201c%1\u201d").arg(domainName);
        alert.informativeText =
            QStringLiteral("%1 The pages of \u201c%2\u201d are not reloaded when its files change. %3").arg(why, domainName, todo);
    }
    Alerts::beginSheet(alert, nullptr, nullptr);
}

void RefreshManager::sendRefresh(const QString& folder)
{
    if (!m_server)
        return;
    // Sending may drop a page (and so change m_pages).
    QList<RefreshServer::ConnectionId> pages;
    // A page filed under several folders gets one message for each of its folders that changes.
    for (auto it = m_pages.cbegin(); it != m_pages.cend(); ++it)
        if (it->folders.contains(folder))
            pages << it.key();
    for (const RefreshServer::ConnectionId id : pages)
        m_server->sendTextMessage(id, QString::fromLatin1(kRefreshMessage));
}

} // namespace ltf
