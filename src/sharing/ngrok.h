#pragma once

#include "platform/dispatch.h"
#include "platform/http_client.h"
#include "store/website.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

namespace ltf {

class FHWTaskHelper;
struct JsonAnswer;

// Public tunnels through the ngrok agent, one website at a time: starts the
// agent, opens and closes tunnels through its local API, keeps each
// tunnel's address in the website's ngrokURL and announces it to the share
// service.  `group` counts every request still unanswered (and the saves
// they start), so callers can wait until all have been answered.
class NGROK : public QObject {
    Q_OBJECT
public:
    static NGROK& sharedInstance();
    NGROK();
    ~NGROK() override;

    // Ends an agent an earlier run left running, launches the agent
    // ("start --none"; it dies with the program), then clears the public
    // URLs of an earlier run whose tunnels no agent lists (all of them when
    // no agent starts or answers).
    void start();
    void setMainWindow(QWidget* window) { m_mainWindow = window; }
    QWidget* mainWindow() const { return m_mainWindow; }
    FHWTaskHelper* taskHelper() const { return m_taskHelper.get(); }
    DispatchGroup& group() { return m_group; }

    // Opens a tunnel for the website, asking first when another website
    // holds one.  Main thread.
    void startTunnel(const WebsitePtr& website);
    // Sends the create request at once.  Main thread.
    void reallyStartTunnel(const WebsitePtr& website);

    // Closes the agent's tunnels of the listed websites (every website with
    // a public URL when the list is empty).  The websites' names, guids and
    // URLs are taken now, so this may be called inside a background save.
    // The completion runs once on the main thread when no request is
    // outstanding any more.
    void stopTunnels(const Websites& websites, std::function<void()> completionHandler);
    // The same for websites named by guid (main thread).
    void stopTunnels(const QStringList& guids, std::function<void()> completionHandler);
    void stopTunnelForWebsite(const WebsitePtr& website, std::function<void()> completionHandler);

    // Every website of the main context with a public URL.  Main thread.
    Websites activeWebsites() const;

    // Announces the website's public URL to the share service when public
    // sharing is on; called inside the save that stored the URL.
    void publishShare(const Website& website);
    // Withdraws a public URL from the share service when public sharing is on.
    void unpublishShare(const QString& url);

    // The quit: no new tunnel is opened; once the requests in flight have
    // been answered every tunnel is closed (and withdrawn), then the agent
    // is ended and done runs on the main thread.  When the agent or the
    // share service does not answer within the quit time-out, the quit
    // goes on without them; an agent that does not end on the termination
    // signal within kAgentGraceMs is killed.
    void stopForQuit(std::function<void()> done);
    // Ends the agent process (the termination signal only).
    void terminateAgent();
    static constexpr int kAgentGraceMs = 2000;

    // What is taken of a website when its tunnel is closed.
    struct Candidate {
        QString domainName;
        QString guid;
        QString ngrokURL;
    };

private:
    QUrl apiURL(const QString& path) const;
    // The completion of a request counted in group: reads the answer, hands
    // it to handler while this service exists, then leaves group.
    HttpClient::Completion answered(std::function<void(NGROK& self, const JsonAnswer& answer)> handler);
    void listAndClose(const std::vector<Candidate>& candidates);
    // Closes one of the website's tunnels; the first one closed withdraws
    // the website (a website has a tunnel per protocol).
    void closeTunnel(const QString& uri, const Candidate& candidate, std::shared_ptr<QSet<QString>> withdrawn);
    // Clears the stored public URLs that the agent does not list; tried
    // again while the agent is still starting.
    void clearDeadTunnels(const std::vector<Candidate>& candidates, int attemptsLeft);
    // Clears (and withdraws) every stored public URL: no agent runs.
    void clearStoredURLs();
    // Ends the agent, killing it when it ignores the termination signal,
    // then runs then.
    void endAgent(std::function<void()> then);
    bool agentRunning() const;
    // The agent has no tunnel of this website (any more): withdraw the
    // share and clear the stored URL.
    void confirmClosed(const Candidate& candidate);
    // Runs a save of the website store counted in group; saved runs on
    // the main thread once it has been written.
    void saveWebsite(const QString& guid, std::function<void(Website& website)> change,
                     std::function<void()> saved = {});
    void agentEnded();

    HttpClient m_http;
    DispatchGroup m_group;
    QPointer<QWidget> m_mainWindow;
    std::unique_ptr<FHWTaskHelper> m_taskHelper;
    std::atomic<bool> m_quitting{false};
    bool m_terminating = false;
    std::function<void()> m_whenAgentEnded;
    QSet<QString> m_clearing; // guids whose public URL is being cleared
};

} // namespace ltf
