#include "platform/url_events.h"

#include "platform/log.h"
#include "platform/single_instance.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include <sys/socket.h>
#include <unistd.h>

namespace ltf {

namespace {

namespace instance = single_instance;

// The private folder for the socket; logged when there is none.
QString runtimeFolder()
{
    const std::string folder = instance::runtimeFolder();
    if (folder.empty())
        Log::write(QStringLiteral("%1 is not a private folder of this user; opened URLs are not shared between launches")
                       .arg(QFile::decodeName(instance::fallbackFolder().c_str())));
    return QFile::decodeName(folder.c_str());
}

std::string messageFor(const QStringList& urls)
{
    std::vector<std::string> texts;
    for (const QString& url : urls)
        texts.push_back(url.toStdString());
    return instance::encode(texts);
}

// A later launch on the socket.  A message longer than any URL is counted,
// not kept.
struct Peer {
    UniqueFd fd;
    QByteArray bytes;
    qint64 length = 0;
};

// Reads what the peer has sent so far, at most a message's worth at a time
// so that a peer that keeps sending does not hold up the loop.  True once
// the peer has hung up (or the connection broke): its message is whole, or
// never will be.
bool readFrom(Peer& peer)
{
    char buffer[16 * 1024];
    for (std::size_t budget = instance::kMaxMessageBytes; budget > 0;) {
        const ssize_t n = ::read(peer.fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false; // more may come
        if (n <= 0)
            return true;
        budget -= std::min(budget, std::size_t(n));
        peer.length += n;
        if (peer.length <= qint64(instance::kMaxMessageBytes))
            peer.bytes.append(buffer, n);
        else
            peer.bytes.clear();
    }
    return false;
}

} // namespace

UrlEvents::UrlEvents(const QString& socketName)
{
    const QString folder = runtimeFolder();
    if (!folder.isEmpty())
        m_socketPath = folder + QLatin1Char('/') + socketName;
}

UrlEvents::~UrlEvents()
{
    if (m_listener.valid()) {
        delete m_listening;
        ::unlink(QFile::encodeName(m_socketPath).constData());
    }
    // The lock goes last: the next launch may take over.
}

bool UrlEvents::forwardToRunning(const QString& socketName, const QStringList& urls)
{
    const QString folder = runtimeFolder();
    if (folder.isEmpty())
        return false;
    // Only a running instance holds the lock beside its socket; nobody else
    // would ever take the message, so nothing is waited for then.
    const std::string socket = QFile::encodeName(folder + QLatin1Char('/') + socketName).toStdString();
    return instance::isLocked(socket + ".lock") && instance::send(socket, messageFor(urls), 1000);
}

bool UrlEvents::claimOrForward(const QStringList& urls)
{
    // Without a private folder this launch runs on its own.
    if (m_socketPath.isEmpty()) {
        m_waiting << urls;
        return true;
    }

    // The running instance holds the lock beside the socket for its whole
    // life; the system releases it when that process ends, however it ends.
    const QString lockPath = m_socketPath + QStringLiteral(".lock");
    bool held = false;
    m_lock = UniqueFd(instance::takeLock(QFile::encodeName(lockPath).toStdString(), &held));
    if (!m_lock.valid() && !held) {
        Log::write(QStringLiteral("Cannot lock %1; opened URLs are not shared between launches").arg(lockPath));
        m_waiting << urls;
        return true;
    }
    if (held) {
        // Another instance runs: it gets the URLs, however slowly it
        // accepts; its socket is never taken from it.
        if (!instance::send(QFile::encodeName(m_socketPath).toStdString(), messageFor(urls), m_forwardTimeoutMs))
            Log::write(QStringLiteral("Another instance is running but did not take the opened URLs"));
        return false;
    }

    // This is the only instance.  Later launches wait for it to listen.
    for (const QString& url : urls)
        m_waiting << url;
    if (QCoreApplication::instance())
        listen();
    return true;
}

void UrlEvents::listen()
{
    if (m_listener.valid() || !m_lock.valid())
        return;
    m_listener = instance::listen(QFile::encodeName(m_socketPath).toStdString());
    if (!m_listener.valid()) {
        Log::write(QStringLiteral("Cannot listen for opened URLs on %1: %2").arg(m_socketPath, qt_error_string(errno)));
        return;
    }
    m_listening = new QSocketNotifier(m_listener.get(), QSocketNotifier::Read, this);
    connect(m_listening, &QSocketNotifier::activated, this, &UrlEvents::acceptPeers);
}

void UrlEvents::acceptPeers()
{
    for (;;) {
        const int fd = ::accept4(m_listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0 && (errno == EINTR || errno == ECONNABORTED))
            continue;
        if (fd < 0) {
            // Out of descriptors, say: the launches wait in the queue while
            // the loop goes on, rather than the loop spinning on them.
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                m_listening->setEnabled(false);
                QTimer::singleShot(100, m_listening, [notifier = m_listening] { notifier->setEnabled(true); });
            }
            return;
        }
        auto peer = std::make_shared<Peer>();
        peer->fd = UniqueFd(fd);
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, notifier, [this, peer, notifier] {
            if (!readFrom(*peer))
                return;
            // Heard once, even when a handler below waits in a loop of its own.
            notifier->setEnabled(false);
            notifier->deleteLater();
            const QByteArray message = std::exchange(peer->bytes, {});
            if (peer->length > qint64(instance::kMaxMessageBytes))
                Log::write(QStringLiteral("Dropped a forwarded message of %1 bytes").arg(peer->length));
            else
                receive(message);
        });
    }
}

void UrlEvents::receive(const QByteArray& message)
{
    const auto frames = instance::decode(std::string_view(message.constData(), std::size_t(message.size())));
    if (!frames) {
        Log::write(QStringLiteral("Dropped a forwarded message of %1 bytes that is not whole").arg(message.size()));
        return;
    }
    for (const instance::Frame& frame : *frames) {
        if (frame.kind == instance::kReopenFrame) {
            if (m_delivering && m_reopenHandler)
                m_reopenHandler();
            else
                m_reopenWaiting = true;
        } else if (const QString url = QString::fromStdString(frame.payload); m_delivering && m_urlHandler) {
            m_urlHandler(url);
        } else {
            m_waiting << url;
        }
    }
}

void UrlEvents::setURLHandler(std::function<void(const QString& url)> handler)
{
    m_urlHandler = std::move(handler);
}

void UrlEvents::setReopenHandler(std::function<void()> handler)
{
    m_reopenHandler = std::move(handler);
}

void UrlEvents::deliver()
{
    listen();
    m_delivering = true;
    const QStringList waiting = std::exchange(m_waiting, {});
    if (m_urlHandler)
        for (const QString& url : waiting)
            m_urlHandler(url);
    if (std::exchange(m_reopenWaiting, false) && m_reopenHandler)
        m_reopenHandler();
}

} // namespace ltf
