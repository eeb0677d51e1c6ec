#pragma once

#include "platform/unique_fd.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace ltf {

// URLs opened with the program: the ones it was launched with and those a
// later launch hands over.  One instance runs per user: it holds a lock file
// beside its socket and listens on the socket, both in a folder that only
// the user can enter; a second launch finds the lock taken, hands over its
// URLs one by one (or asks for a plain re-open), each with its working
// folder, and exits.  The instance answers each URL once it has taken it; a
// URL that an instance going away did not take goes to the next instance
// (which the launch becomes itself when none runs).  A message holds at most
// one URL of 64 KiB; a longer one, or one that is not whole, is dropped.
class UrlEvents : public QObject {
    Q_OBJECT
public:
    // socketName: a file name in the private folder of
    // single_instance::runtimeFolder().  When there is none, URLs are not
    // handed over: every launch runs on its own.
    explicit UrlEvents(const QString& socketName);
    ~UrlEvents() override;

    // Becomes the single instance (true), or hands the URLs (a re-open when
    // there are none) to the running one (false: the caller exits, with
    // allTaken() telling how it went).  Only the lock decides: a running
    // instance that is slow to accept is waited for (up to the forward
    // timeout), never replaced.  Needs no application object, so that a
    // forwarding launch can end before it makes one; without one, the
    // instance starts listening at deliver().  Relative paths among urls are
    // read from the current folder.
    bool claimOrForward(const QStringList& urls);
    // After a false claimOrForward: true when the running instance took every
    // URL and refused none.
    bool allTaken() const { return m_allTaken; }
    // The single instance starts taking forwarded URLs (done by
    // claimOrForward when an application object exists, else by deliver).
    void listen();
    // The instance is going away: it stops listening and takes no more URLs.
    // Launches waiting for an answer get none and hand their URLs to the next
    // instance.  The lock is kept until this object goes.
    void stopTaking();
    void setForwardTimeout(int milliseconds) { m_forwardTimeoutMs = milliseconds; }

    // Hands urls to the instance listening on socketName, when one runs;
    // starts nothing.  Answers whether it took them all.
    static bool forwardToRunning(const QString& socketName, const QStringList& urls);

    // URLs arriving before deliver() is called wait; afterwards each is
    // handed over at once, on the main thread, in the order they came.
    // With this handler a URL counts as taken when it arrives (the handler
    // may wait in a loop of its own, as an alert does).
    void setURLHandler(std::function<void(const QString& url)> handler);
    // With this one, the launch that handed the URL over is answered with
    // what the handler returns (false: refused); workingFolder is the folder
    // the launch ran in, which relative paths are read from (empty when not
    // known).
    void setLinkHandler(std::function<bool(const QString& url, const QString& workingFolder)> handler);
    void setReopenHandler(std::function<void()> handler);
    void deliver();

    // Empty when there is no private folder for the socket.
    QString socketPath() const { return m_socketPath; }

private:
    struct Peer;
    // A URL (or re-open) waiting for the handler, with the launch to answer.
    struct Item {
        std::shared_ptr<Peer> peer; // none for this launch's own URLs
        bool reopen = false;
        QString url;
        QString folder;
    };

    void acceptPeers();
    void receive(const std::shared_ptr<Peer>& peer, const QByteArray& message);
    void process();
    bool forward(QStringList& urls);

    QString m_socketPath;
    UniqueFd m_lock;
    int m_forwardTimeoutMs = 5000;
    bool m_allTaken = true;
    UniqueFd m_listener;
    QSocketNotifier* m_listening = nullptr;
    std::function<void(const QString&)> m_urlHandler;
    std::function<bool(const QString&, const QString&)> m_linkHandler;
    std::function<void()> m_reopenHandler;
    QList<std::shared_ptr<Peer>> m_reading;
    QList<Item> m_waiting;
    bool m_delivering = false;
    bool m_stopped = false;
};

} // namespace ltf
