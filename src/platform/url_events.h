#pragma once

#include "platform/unique_fd.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QSocketNotifier;

namespace ltf {

// URLs opened with the program: the one it was launched with and those a
// later launch forwards.  One instance runs per user: it holds a lock file
// beside its socket and listens on the socket, both in a folder that only
// the user can enter; a second launch finds the lock taken, hands over its
// URLs (or asks for a plain re-open) and exits.  Each URL travels in a frame
// of its own, so no text inside one can become another.  A message is at
// most 64 KiB; a longer one, or one that is not whole, is dropped.
class UrlEvents : public QObject {
    Q_OBJECT
public:
    // socketName: a file name in $XDG_RUNTIME_DIR, or, when that is not a
    // private folder of the user, in "lanternfold-<uid>" (mode 0700) in the
    // temporary folder.  When neither is private, URLs are not forwarded:
    // every launch runs on its own.
    explicit UrlEvents(const QString& socketName);
    ~UrlEvents() override;

    // Becomes the single instance (true), or forwards the URLs (a re-open
    // when there are none) to the running one (false: the caller exits).
    // Only the lock decides: a running instance that is slow to accept is
    // waited for (up to the forward timeout), never replaced.  Needs no
    // application object, so that a forwarding launch can end before it
    // makes one; without one, the instance starts listening at deliver().
    bool claimOrForward(const QStringList& urls);
    // The single instance starts taking forwarded URLs (done by
    // claimOrForward when an application object exists, else by deliver).
    void listen();
    void setForwardTimeout(int milliseconds) { m_forwardTimeoutMs = milliseconds; }

    // Hands urls to the instance listening on socketName, when one runs;
    // starts nothing.  Answers whether one was there.
    static bool forwardToRunning(const QString& socketName, const QStringList& urls);

    // URLs arriving before deliver() is called wait; afterwards each is
    // handed over at once, on the main thread.
    void setURLHandler(std::function<void(const QString& url)> handler);
    void setReopenHandler(std::function<void()> handler);
    void deliver();

    // Empty when there is no private folder for the socket.
    QString socketPath() const { return m_socketPath; }

private:
    void acceptPeers();
    void receive(const QByteArray& message);

    QString m_socketPath;
    UniqueFd m_lock;
    int m_forwardTimeoutMs = 5000;
    UniqueFd m_listener;
    QSocketNotifier* m_listening = nullptr;
    std::function<void(const QString&)> m_urlHandler;
    std::function<void()> m_reopenHandler;
    QStringList m_waiting;
    bool m_reopenWaiting = false;
    bool m_delivering = false;
};

} // namespace ltf
