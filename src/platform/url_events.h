#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QLocalServer;

namespace ltf {

// URLs opened with the program: the one it was launched with and those a
// later launch forwards.  One instance runs per user: it listens on a
// user-only local socket; a second launch hands over its URLs (or asks for
// a plain re-open) and exits.
class UrlEvents : public QObject {
    Q_OBJECT
public:
    // socketName: a file name in $XDG_RUNTIME_DIR (or the temporary folder).
    explicit UrlEvents(const QString& socketName);
    ~UrlEvents() override;

    // Becomes the single instance (true), or forwards the URLs (a re-open
    // when there are none) to the running one (false: the caller exits).
    bool claimOrForward(const QStringList& urls);

    // Hands urls to the instance listening on socketName, when one runs;
    // starts nothing.  Answers whether one was there.
    static bool forwardToRunning(const QString& socketName, const QStringList& urls);

    // URLs arriving before deliver() is called wait; afterwards each is
    // handed over at once, on the main thread.
    void setURLHandler(std::function<void(const QString& url)> handler);
    void setReopenHandler(std::function<void()> handler);
    void deliver();

    QString socketPath() const { return m_socketPath; }

private:
    void receive(const QByteArray& message);

    QString m_socketPath;
    std::unique_ptr<QLocalServer> m_server;
    std::function<void(const QString&)> m_urlHandler;
    std::function<void()> m_reopenHandler;
    QStringList m_waiting;
    bool m_reopenWaiting = false;
    bool m_delivering = false;
};

} // namespace ltf
