/*
 * Runs the ngrok agent as a child process and drives its local HTTP API to open and close a public
 * tunnel per website, keeping each website's stored ngrokURL and its share-service publication in
 * step with what the agent lists. Requests, record saves and share calls each enter m_group and
 * leave it once answered, so completions registered with notify, and the quit path, run only after
 * everything in flight has finished. confirmClosed is the one place that clears a stored URL and
 * withdraws its share.
 */
#include "sharing/ngrok.h"

#include "platform/alerts.h"
#include "platform/defaults.h"
#include "platform/environment.h"
#include "platform/host_info.h"
#include "platform/log.h"
#include "platform/shared_instance.h"
#include "server/configurator.h"
#include "server/fhw_task_helper.h"
#include "sharing/keys.h"
#include "sharing/ngrok_agent_record.h"
#include "sharing/share_service.h"
#include "store/keys.h"
#include "store/website_store.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QStandardPaths>
#include <QTimer>

namespace ltf {

namespace {

// Built once and shared by every request to the agent.
const HttpClient::Headers& jsonHeaders()
{
    static const HttpClient::Headers headers{{"Content-Type", "application/json"}};
    return headers;
}

// The website's name in a tunnel's name: "site (http)" and "site (https)" are site.
QString cleanTunnelName(QString name)
{
    // For example "shop (https)" loses "(https)" and the space before it and becomes "shop";
    // "(http)" cannot match inside "(https)" because the s stands before the closing parenthesis.
    // Only spaces and tabs are trimmed.
    name.remove(QStringLiteral("(http)"));
    name.remove(QStringLiteral("(https)"));
    while (!name.isEmpty() && (name.front() == QLatin1Char(' ') || name.front() == QLatin1Char('\t')))
        name.remove(0, 1);
    while (!name.isEmpty() && (name.back() == QLatin1Char(' ') || name.back() == QLatin1Char('\t')))
        name.chop(1);
    return name;
}

// The agent's tunnels as listed: the website's name and the tunnel's uri
// (with every "+" as "%20").
struct ListedTunnel {
    QString name;
    QString uri;
};

// A missing or non-array "tunnels" value gives an empty list; a uri "/api/tunnels/my+site" comes
// out as "/api/tunnels/my%20site".
std::vector<ListedTunnel> listedTunnels(const QJsonObject& answer)
{
    std::vector<ListedTunnel> tunnels;
    for (const QJsonValue& element : answer.value(QStringLiteral("tunnels")).toArray()) {
        const QJsonObject tunnel = element.toObject();
        QString uri = tunnel.value(QStringLiteral("uri")).toString();
        uri.replace(QLatin1Char('+'), QStringLiteral("%20"));
        tunnels.push_back({cleanTunnelName(tunnel.value(QStringLiteral("name")).toString()), uri});
    }
    return tunnels;
}

// How often, and how far apart, the agent is asked for its tunnels at start
// while it is still starting.
constexpr int kStartListingAttempts = 20;
// With 20 attempts the first request goes out at once and up to 19 retries follow 500 ms apart,
// about 9.5 s of waiting before the stored URLs are given up.
constexpr int kStartListingIntervalMs = 500;

// Strict parsing that needs a host and an http or https scheme: a bare path, or a URL with any
// other scheme, fails.
bool isAbsoluteWebURL(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty()
        && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

Defaults& defaults()
{
    return Defaults::standard();
}

} // namespace

NGROK& NGROK::sharedInstance()
{
    return SharedInstance<NGROK>::get();
}

NGROK::NGROK()
{
    // It may first be asked for inside a background save; its timers and
    // handlers belong to the main thread all the same.
    if (QCoreApplication* app = QCoreApplication::instance(); app && thread() != app->thread())
        moveToThread(app->thread());
}

NGROK::~NGROK()
{
    m_terminating = true; // the runner ends the agent as it goes
}

QUrl NGROK::apiURL(const QString& path) const
{
    return QUrl(Environment::shared().ngrokApiURL + path);
}

// ---- The agent

void NGROK::start()
{
    // Once a helper exists every later call returns here, even after its agent has ended, so the
    // agent is launched at most once per object.
    if (m_taskHelper)
        return;
    // An agent of an earlier run still running would keep its public
    // tunnels open, with nobody to close them.
    if (const qint64 pid = NgrokAgentRecord::endLeftover(kAgentGraceMs / 2))
        Log::write(QStringLiteral("The ngrok agent of an earlier run (process %1) was still running: it was ended, "
                                  "and its tunnels with it")
                       .arg(pid));
    QString path = Environment::shared().ngrokPath;
    // A bare program name is looked up on the search path; a path that contains a slash is used as
    // given.
    if (!path.contains(QLatin1Char('/')))
        path = QStandardPaths::findExecutable(path);
    if (path.isEmpty() || !QFileInfo(path).isExecutable()) {
        Log::write(QStringLiteral("The ngrok agent %1 was not found; public tunnels are unavailable")
                       .arg(Environment::shared().ngrokPath));
        // Without an agent no stored public URL can be backed by a tunnel, so every one is cleared
        // and withdrawn.
        clearStoredURLs();
        return;
    }
    auto task = std::make_shared<ProcessTask>(path, QStringList{QString::fromLatin1(kNgrokStartArgument),
                                                                QString::fromLatin1(kNgrokNoneArgument)});
    task->setEndsWithProgram(true); // its tunnels must not outlive the program
    m_taskHelper = std::make_unique<FHWTaskHelper>();
    m_taskHelper->setTask(task);
    QPointer<NGROK> self(this);
    // The handler sends every end of the process to agentEnded, a failed launch included.
    m_taskHelper->setCompletionHandler([self] {
        if (self)
            self->agentEnded();
    });
    m_taskHelper->launch();
    // A process identifier of 0 is not recorded; agentEnded forgets the record once the process
    // ends.
    if (const qint64 pid = task->processIdentifier())
        NgrokAgentRecord::remember(pid);

    // The stored URLs are taken before any request, so a tunnel opened meanwhile is not checked
    // here.
    std::vector<Candidate> stored;
    for (const WebsitePtr& website : activeWebsites())
        stored.push_back({website->domainName(), website->guid(), website->ngrokURL()});
    if (!stored.empty())
        clearDeadTunnels(stored, kStartListingAttempts);
}

bool NGROK::agentRunning() const
{
    return m_taskHelper && m_taskHelper->task()->isRunning();
}

void NGROK::clearStoredURLs()
{
    for (const WebsitePtr& website : activeWebsites()) {
        Log::write(QStringLiteral("The public URL of %1 is cleared: no tunnel of a running ngrok agent backs it")
                       .arg(website->domainName()));
        confirmClosed({website->domainName(), website->guid(), website->ngrokURL()});
    }
}

// A public URL stored by an earlier run lives only as long as the agent
// that made its tunnel, which has ended by now: when the agent does not
// list the tunnel, or does not answer at all, the URL is cleared and
// withdrawn.
void NGROK::clearDeadTunnels(const std::vector<Candidate>& candidates, int attemptsLeft)
{
    // This also stops a pending retry once the quit has begun, so the quit does not wait on a
    // listing that is still retrying.
    if (m_quitting)
        return;
    // Each call enters once and the answered wrapper leaves after the handler, so the group is not
    // held during the 500 ms between retries.
    m_group.enter();
    m_http.get(apiURL(QString::fromLatin1(kNgrokTunnelsPath)),
        answered([candidates, attemptsLeft](NGROK& self, const JsonAnswer& answer) {
            QSet<QString> listed;
            if (answer.success) {
                for (const ListedTunnel& tunnel : listedTunnels(answer.object))
                    listed.insert(tunnel.name);
            } else if (attemptsLeft > 1 && self.agentRunning()) {
                NGROK* ngrok = &self;
                QTimer::singleShot(kStartListingIntervalMs, ngrok, [ngrok, candidates, attemptsLeft] {
                    ngrok->clearDeadTunnels(candidates, attemptsLeft - 1);
                });
                return;
            } else {
                // listed stays empty here, so the loop below clears every candidate.
                Log::write(QStringLiteral("The ngrok agent did not list its tunnels (%1)").arg(answer.error));
            }
            for (const Candidate& candidate : candidates) {
                // Tunnel names, after cleanTunnelName, are compared with each website's domain
                // name.
                if (listed.contains(candidate.domainName))
                    continue;
                Log::write(QStringLiteral("The tunnel of %1 ended with an earlier run: its public URL is cleared")
                               .arg(candidate.domainName));
                self.confirmClosed(candidate);
            }
        }),
        jsonHeaders());
}

// The flag is set before the signal, so agentEnded treats the end as requested and keeps the
// stored URLs.
void NGROK::terminateAgent()
{
    m_terminating = true;
    if (m_taskHelper && m_taskHelper->task())
        m_taskHelper->task()->terminate();
}

// then runs exactly once: at once when no agent runs, otherwise when the agent's end reaches
// agentEnded or a grace period after the kill runs out, whichever comes first.
void NGROK::endAgent(std::function<void()> then)
{
    m_terminating = true;
    if (!agentRunning()) {
        then();
        return;
    }
    // Whichever comes first: the agent ends, or the wait after the kill.
    auto once = std::make_shared<std::function<void()>>(std::move(then));
    // Swapping the function out empties the shared slot, so a second caller finds nothing to run.
    auto finish = [once] {
        if (*once)
            std::exchange(*once, {})();
    };
    m_whenAgentEnded = finish;
    const std::shared_ptr<ProcessTask> task = m_taskHelper->task();
    task->terminate();
    // With kAgentGraceMs at, say, 2000 ms, the longest wait is 4000 ms: 2000 after the termination
    // signal, then 2000 after the kill, after which then runs anyway.
    QTimer::singleShot(kAgentGraceMs, this, [this, task, finish] {
        if (!task->isRunning())
            return;
        Log::write(QStringLiteral("The ngrok agent did not end within %1 ms of the termination signal: it was killed")
                       .arg(kAgentGraceMs));
        task->kill();
        QTimer::singleShot(kAgentGraceMs, this, finish);
    });
}

// The endAgent continuation runs before anything else, so a quit waiting on it goes on even when
// the launch failed.
void NGROK::agentEnded()
{
    NgrokAgentRecord::forget();
    if (m_whenAgentEnded)
        std::exchange(m_whenAgentEnded, {})();
    const auto& task = m_taskHelper->task();
    if (task->terminationReason() == ProcessTask::TerminationReason::LaunchFailure) {
        Log::write(QStringLiteral("The ngrok agent could not be started; public tunnels are unavailable"));
        return; // the listing at start finds no agent and clears what is stored
    }
    // An end requested by terminateAgent, endAgent or the destructor leaves the stored URLs to the
    // code that requested it.
    if (m_terminating)
        return;
    // Its tunnels ended with it.
    Log::write(QStringLiteral("The ngrok agent ended (status %1); its tunnels are closed").arg(task->terminationStatus()));
    // An unexpected end takes every tunnel with it, so every stored URL is cleared and withdrawn.
    for (const WebsitePtr& website : activeWebsites())
        confirmClosed({website->domainName(), website->guid(), website->ngrokURL()});
}

// ---- Opening a tunnel

Websites NGROK::activeWebsites() const
{
    // Active means ngrokURL is not null: an empty non-null URL still counts, while the null
    // QString that confirmClosed stores does not.
    Websites result;
    RecordStore* store = WebsiteStore::shared();
    if (!store)
        return result;
    for (const WebsitePtr& website : Website::findAll(store->mainContext()))
        if (!website->ngrokURL().isNull())
            result.push_back(website);
    return result;
}

void NGROK::startTunnel(const WebsitePtr& website)
{
    // The sheet names only the first active website. Button 0 closes every active tunnel (an empty
    // list means all of them) and opens the new one afterwards; any other button leaves everything
    // as it is.
    const Websites active = activeWebsites();
    if (active.empty()) {
        reallyStartTunnel(website);
        return;
    }
    Alert alert;
    alert.messageText = QString::fromLatin1(kTunnelExistsMessage);
    alert.informativeText = QString::fromLatin1(kTunnelExistsInformative).arg(active.front()->domainName());
    alert.buttons = {QString::fromLatin1(kTunnelCloseExistingButton), QString::fromLatin1(kTunnelLeaveExistingButton)};
    QPointer<NGROK> self(this);
    Alerts::beginSheet(alert, m_mainWindow, [self, website](int button, bool) {
        if (!self || button != 0)
            return;
        self->stopTunnels(Websites{}, [self, website] {
            if (self)
                self->reallyStartTunnel(website);
        });
    });
}

void NGROK::reallyStartTunnel(const WebsitePtr& website)
{
    if (!website)
        return;
    if (m_quitting) {
        Log::write(QStringLiteral("No tunnel is opened for %1 while the program quits").arg(website->domainName()));
        return;
    }
    const QString guid = website->guid();
    const QString domainName = website->domainName();
    // A non-empty answer from the helper check makes the tunnel point at port 80, otherwise at
    // 8080, as the LAN announcements do.
    const bool helperValid = !Configurator::sharedInstance().launchdPortsScriptIsValid().isEmpty();
    // The tunnel is named after the domain so that a listing maps back to the website once
    // cleanTunnelName has stripped a " (http)" or " (https)" suffix; host_header sends the site's
    // local host name so that Apache picks its virtual host.
    const QByteArray body = orderedJSON({
        {"name", domainName},
        {"proto", QStringLiteral("http")},
        {"addr", helperValid ? QStringLiteral("80") : QStringLiteral("8080")},
        {"host_header", domainName + QLatin1Char('.') + QString::fromLatin1(kLocalSiteDomain)},
        {"bind_tls", QStringLiteral("both")},
    });

    m_group.enter();
    m_http.postJSONText(apiURL(QString::fromLatin1(kNgrokTunnelsPath)), body,
        answered([guid](NGROK& self, const JsonAnswer& answer) {
            // A failed create shows a sheet and stores nothing.
            if (!answer.success) {
                Log::write(QStringLiteral("%1").arg(answer.error));
                Alert alert;
                alert.messageText = QString::fromLatin1(kTunnelFailedMessage);
                alert.informativeText = QString::fromLatin1(kTunnelFailedInformative);
                alert.buttons = {QString::fromLatin1(kOKButton)};
                Alerts::beginSheet(alert, self.m_mainWindow, [](int, bool) {});
                return;
            }
            const QString publicURL = answer.object.value(QStringLiteral("public_url")).toString();
            // An answer without an absolute http or https URL is logged and dropped; nothing is
            // stored or published.
            if (!isAbsoluteWebURL(publicURL)) {
                Log::write(QStringLiteral("The ngrok agent answered no public address for the tunnel"));
                return;
            }
            NGROK* ngrok = &self;
            // The URL is set and the share published inside the save's change block, on the
            // website found by guid in that context; a website deleted meanwhile gets neither.
            self.saveWebsite(guid, [ngrok, publicURL](Website& website) {
                website.setNgrokURL(publicURL);
                ngrok->publishShare(website);
            });
        }),
        jsonHeaders());
}

// The caller must have entered m_group already; the wrapper keeps its own copy of the group and
// leaves it exactly once per answer, even when this object is gone and the handler is skipped.
HttpClient::Completion NGROK::answered(std::function<void(NGROK& self, const JsonAnswer& answer)> handler)
{
    QPointer<NGROK> self(this);
    DispatchGroup group = m_group;
    return [self, group, handler = std::move(handler)](const HttpResponse& response, const std::optional<HttpError>& error) mutable {
        if (self)
            handler(*self, JsonAnswer::read(response, error));
        group.leave();
    };
}

// Without a store, saved runs at once and nothing is saved; otherwise the group is held until the
// save completes, and saved runs even when no website has the guid.
void NGROK::saveWebsite(const QString& guid, std::function<void(Website& website)> change, std::function<void()> saved)
{
    RecordStore* store = WebsiteStore::shared();
    if (!store) {
        if (saved)
            saved();
        return;
    }
    m_group.enter();
    DispatchGroup group = m_group;
    store->saveWithBlock(
        [guid, change = std::move(change)](RecordContext& context) {
            if (WebsitePtr website = Website::findFirstByAttribute(context, QStringLiteral("guid"), guid))
                change(*website);
        },
        [group, saved = std::move(saved)](bool) mutable {
            if (saved)
                saved();
            group.leave();
        });
}

// ---- Closing tunnels

void NGROK::stopTunnelForWebsite(const WebsitePtr& website, std::function<void()> completionHandler)
{
    stopTunnels(Websites{website}, std::move(completionHandler));
}

void NGROK::stopTunnels(const QStringList& guids, std::function<void()> completionHandler)
{
    Websites websites;
    if (RecordStore* store = WebsiteStore::shared())
        for (const QString& guid : guids)
            if (WebsitePtr website = Website::findFirstByAttribute(store->mainContext(), QStringLiteral("guid"), guid))
                websites.push_back(website);
    // For example, three guids of deleted websites send no request, and the completion waits only
    // for what is already in the group; an empty guid list goes on instead to close every active
    // tunnel.
    if (!guids.isEmpty() && websites.empty()) {
        // None of them is stored (any more): nothing to close.
        if (completionHandler)
            m_group.notify(std::move(completionHandler));
        return;
    }
    stopTunnels(websites, std::move(completionHandler));
}

void NGROK::stopTunnels(const Websites& websites, std::function<void()> completionHandler)
{
    // Counted at once, on whatever thread this runs, so the completion (and
    // a closing store) cannot slip in before the list request.
    m_group.enter();
    // The completion is registered while the count is raised, so it runs only after the list
    // request and every close, save and share call that follows from it.
    if (completionHandler)
        m_group.notify(std::move(completionHandler));

    std::vector<Candidate> candidates;
    for (const WebsitePtr& website : websites)
        if (website)
            candidates.push_back({website->domainName(), website->guid(), website->ngrokURL()});
    // Given websites are listed at once; with none, the active websites are first read on the main
    // thread.
    if (!candidates.empty()) {
        listAndClose(candidates);
        return;
    }
    // Every website with a public URL, read from the main context.
    QPointer<NGROK> self(this);
    DispatchGroup group = m_group;
    // The raised count travels into this block; it is left here only when the object is gone, and
    // otherwise by the listing's answered wrapper.
    Dispatch::onMain([self, group]() mutable {
        if (!self) {
            group.leave();
            return;
        }
        std::vector<Candidate> active;
        for (const WebsitePtr& website : self->activeWebsites())
            active.push_back({website->domainName(), website->guid(), website->ngrokURL()});
        self->listAndClose(active);
    });
}

// Sends the list request; the group has been entered for it.
void NGROK::listAndClose(const std::vector<Candidate>& candidates)
{
    // The group must already be entered for this request; unlike the other senders, this one does
    // not enter it itself.
    m_http.get(apiURL(QString::fromLatin1(kNgrokTunnelsPath)),
        answered([candidates](NGROK& self, const JsonAnswer& answer) {
            if (!answer.success) {
                // At quit without an agent of ours nobody is expected to
                // answer (start() has logged why there is none).
                const bool agentRuns = self.agentRunning();
                if (agentRuns || !self.m_quitting)
                    Log::write(QStringLiteral("The ngrok agent's tunnels could not be listed: %1").arg(answer.error));
                // No agent at all: no tunnel backs a stored public URL.
                if (!agentRuns && answer.unanswered)
                    for (const Candidate& candidate : candidates)
                        if (!candidate.ngrokURL.isNull())
                            self.confirmClosed(candidate);
                return;
            }
            QSet<QString> listed;
            auto withdrawn = std::make_shared<QSet<QString>>();
            for (const ListedTunnel& tunnel : listedTunnels(answer.object)) {
                listed.insert(tunnel.name);
                const Candidate* match = nullptr;
                // When several candidates share a name, the last one wins.
                for (const Candidate& candidate : candidates)
                    if (candidate.domainName == tunnel.name)
                        match = &candidate;
                if (!match)
                    continue;
                // Only a path on the agent itself: "//host/..." or
                // "http://..." would send the request elsewhere.
                if (!tunnel.uri.startsWith(QLatin1Char('/')) || tunnel.uri.startsWith(QStringLiteral("//"))) {
                    Log::write(QStringLiteral("The ngrok agent listed the tunnel %1 with the unusable address %2")
                                   .arg(tunnel.name, tunnel.uri));
                    continue;
                }
                // A website with both an http and an https tunnel, listed as "site (http)" and
                // "site (https)", gets two deletes; the shared withdrawn set lets only the first
                // successful one clear its URL.
                self.closeTunnel(tunnel.uri, *match, withdrawn);
            }
            // A website whose name the agent does not list has no tunnel
            // there any more (the agent was restarted, or the tunnel ended).
            for (const Candidate& candidate : candidates)
                if (!candidate.ngrokURL.isNull() && !listed.contains(candidate.domainName))
                    self.confirmClosed(candidate);
        }),
        jsonHeaders());
}

// A failed delete is only logged, and the website keeps its URL.
void NGROK::closeTunnel(const QString& uri, const Candidate& candidate, std::shared_ptr<QSet<QString>> withdrawn)
{
    m_group.enter();
    m_http.deleteResource(QUrl(Environment::shared().ngrokApiURL + uri),
        answered([candidate, withdrawn](NGROK& self, const JsonAnswer& answer) {
            if (!answer.success)
                Log::write(QStringLiteral("%1").arg(answer.error));
            else if (!withdrawn->contains(candidate.guid)) {
                withdrawn->insert(candidate.guid);
                self.confirmClosed(candidate);
            }
        }),
        jsonHeaders());
}

void NGROK::confirmClosed(const Candidate& candidate)
{
    // Heard of twice (the agent's end and a failed listing, say): cleared
    // and withdrawn once.  A website that holds another URL by now (a new
    // tunnel) keeps it.
    if (m_clearing.contains(candidate.guid))
        return;
    // A website that is no longer found, or a missing store, does not stop the clearing: the share
    // is still withdrawn, and the save finds nothing to change.
    if (RecordStore* store = WebsiteStore::shared())
        if (const WebsitePtr website = Website::findFirstByAttribute(store->mainContext(), QStringLiteral("guid"), candidate.guid);
            website && website->ngrokURL() != candidate.ngrokURL)
            return;
    // Marked before the save starts and unmarked once it completes, so a second report that
    // arrives meanwhile is dropped; the share is withdrawn under the old URL before that URL is
    // cleared.
    m_clearing.insert(candidate.guid);
    unpublishShare(candidate.ngrokURL);
    QPointer<NGROK> self(this);
    saveWebsite(candidate.guid, [](Website& website) { website.setNgrokURL(QString()); }, [self, guid = candidate.guid] {
        if (self)
            self->m_clearing.remove(guid);
    });
}

// ---- Share service

void NGROK::publishShare(const Website& website)
{
    // Nothing is published without a share UUID in the defaults or while public sharing is off;
    // BonjourAdvertiser::advertiseLTF creates the UUID once LAN sharing is on and a PIN exists.
    const QString uuid = defaults().stringForKey(QString::fromLatin1(kShareUUID));
    if (uuid.isEmpty() || !defaults().boolForKey(QString::fromLatin1(kSharePublic)))
        return;
    const QString timestamp = ShareService::timestamp();
    const QString url = website.publicURL();
    const QString hostname = HostInfo::localizedName();
    if (url.isEmpty() || hostname.isEmpty()) {
        Log::write(QStringLiteral("The share of %1 was not published: its public URL or the computer's name is missing")
                       .arg(website.domainName()));
        return;
    }
    const QByteArray body = ShareService::publishBody(uuid, url, website.domainName(), hostname, timestamp);
    m_group.enter();
    DispatchGroup group = m_group;
    // The group is held until the share service answers, so a quit waits for the publication.
    ShareService::sharedInstance().send(kPublishSharePath, body, [group](bool success, const QString& error) mutable {
        if (!success)
            Log::write(QStringLiteral("%1").arg(error));
        group.leave();
    });
}

void NGROK::unpublishShare(const QString& url)
{
    const QString uuid = defaults().stringForKey(QString::fromLatin1(kShareUUID));
    if (uuid.isEmpty() || !defaults().boolForKey(QString::fromLatin1(kSharePublic)))
        return;
    const QString timestamp = ShareService::timestamp();
    // The URL is checked only after the other checks, so an empty URL is logged only while public
    // sharing is on and a UUID exists.
    if (url.isEmpty()) {
        Log::write(QString::fromLatin1(kNgrokIsNil));
        return;
    }
    m_group.enter();
    DispatchGroup group = m_group;
    ShareService::sharedInstance().send(kUnpublishSharePath, ShareService::unpublishBody(uuid, url, timestamp),
        [group](bool success, const QString& error) mutable {
            if (!success)
                Log::write(QStringLiteral("The share could not be withdrawn: %1").arg(error));
            group.leave();
        });
}

// ---- Quit

void NGROK::stopForQuit(std::function<void()> done)
{
    // Set first: after this reallyStartTunnel opens nothing and clearDeadTunnels sends no further
    // listings.
    m_quitting = true;
    if (!done)
        done = [] {};
    auto finished = std::make_shared<bool>(false);
    QPointer<NGROK> self(this);
    // finish runs once, from the timeout or the drained group, whichever comes first; it always
    // ends the agent before done, so done may come up to twice kAgentGraceMs after finish.
    auto finish = [self, finished, done = std::move(done)](bool timedOut) {
        if (*finished)
            return;
        *finished = true;
        if (timedOut)
            Log::write(QStringLiteral("The quit went on without waiting longer for the ngrok agent and the share service (no answer within %1 ms)")
                           .arg(Environment::shared().ngrokQuitTimeoutMs));
        if (self)
            self->endAgent(done);
        else
            done();
    };
    QTimer::singleShot(Environment::shared().ngrokQuitTimeoutMs, this, [finish] { finish(true); });
    // First let what is in flight be answered (a create answered now stores
    // its URL and publishes its share), then close every tunnel there is.
    m_group.notify([self, finish] {
        if (!self) {
            finish(false);
            return;
        }
        self->stopTunnels(Websites{}, [finish] { finish(false); });
    });
}

} // namespace ltf
