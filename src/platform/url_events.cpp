#include "platform/url_events.h"

#include "platform/log.h"
#include "platform/single_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include <sys/socket.h>
#include <unistd.h>

namespace ltf {

namespace {

namespace instance = single_instance;
using Clock = std::chrono::steady_clock;

// The private folder for the socket; logged when there is none.
QString runtimeFolder()
{
    const std::string folder = instance::runtimeFolder();
    if (folder.empty()) {
        QStringList tried;
        for (const std::string& fallback : instance::fallbackFolders())
            tried << QFile::decodeName(fallback.c_str());
        Log::write(QStringLiteral("No private folder of this user for the socket ($XDG_RUNTIME_DIR, %1): opened URLs are "
                                  "not shared between launches")
                       .arg(tried.join(QStringLiteral(", "))));
    }
    return QFile::decodeName(folder.c_str());
}

// The message that hands url over (a re-open when there is none).
std::string messageFor(const QString& folder, const std::optional<QString>& url)
{
    return instance::encode(QFile::encodeName(folder).toStdString(),
                            url ? std::optional<std::string>(url->toStdString()) : std::nullopt);
}

} // namespace

// A later launch on the socket.  It stays open until each of its URLs is
// answered.  A message longer than any URL is counted, not kept.
struct UrlEvents::Peer {
    UniqueFd fd;
    std::unique_ptr<QSocketNotifier> notifier; // goes before the descriptor
    QByteArray bytes;
    qint64 length = 0;

    // Reads what the peer has sent so far, at most a message's worth at a
    // time so that a peer that keeps sending does not hold up the loop.  True
    // once the peer has stopped writing (or the connection broke): its message
    // is whole, or never will be.
    bool read()
    {
        char buffer[16 * 1024];
        for (std::size_t budget = instance::kMaxMessageBytes; budget > 0;) {
            const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return false; // more may come
            if (n <= 0)
                return true;
            budget -= std::min(budget, std::size_t(n));
            length += n;
            if (length <= qint64(instance::kMaxMessageBytes))
                bytes.append(buffer, n);
            else
                bytes.clear();
        }
        return false;
    }
    void answer(bool taken)
    {
        const char byte = taken ? instance::kTaken : instance::kRefused;
        ::send(fd.get(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
};

UrlEvents::UrlEvents(const QString& socketName)
{
    const QString folder = runtimeFolder();
    if (!folder.isEmpty())
        m_socketPath = folder + QLatin1Char('/') + socketName;
}

UrlEvents::~UrlEvents()
{
    stopTaking();
    // The lock goes last: the next launch may take over.
}

bool UrlEvents::forwardToRunning(const QString& socketName, const QStringList& urls)
{
    const QString folder = runtimeFolder();
    if (folder.isEmpty())
        return false;
    const std::string socket = QFile::encodeName(folder + QLatin1Char('/') + socketName).toStdString();
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    QList<std::optional<QString>> messages;
    for (const QString& url : urls)
        messages << url;
    if (messages.isEmpty())
        messages << std::nullopt;
    // Nothing is waited for when nothing runs: nobody else would take them.
    for (const std::optional<QString>& url : messages)
        if (instance::handOver(socket, messageFor(QDir::currentPath(), url), deadline) != instance::Answer::Taken)
            return false;
    return true;
}

bool UrlEvents::claimOrForward(const QStringList& urls)
{
    QStringList left = urls;
    const auto runAlone = [this, &left] {
        for (const QString& url : std::as_const(left))
            m_waiting.push_back({nullptr, false, url, QDir::currentPath()});
        return true;
    };
    // Without a private folder this launch runs on its own.
    if (m_socketPath.isEmpty())
        return runAlone();

    // The running instance holds the lock beside the socket for its whole
    // life; the system releases it when that process ends, however it ends.
    const QString lockPath = m_socketPath + QStringLiteral(".lock");
    for (;;) {
        bool held = false;
        m_lock = UniqueFd(instance::takeLock(QFile::encodeName(lockPath).toStdString(), &held));
        if (!m_lock.valid() && !held) {
            Log::write(QStringLiteral("Cannot lock %1; opened URLs are not shared between launches").arg(lockPath));
            return runAlone();
        }
        if (m_lock.valid())
            break;
        // Another instance runs: it gets the URLs, however slowly it
        // accepts; its socket is never taken from it.  Should it go away
        // before it took them all, this launch takes over.
        if (forward(left))
            return false;
    }

    // This is the only instance.  Later launches wait for it to listen.
    runAlone();
    if (QCoreApplication::instance())
        listen();
    return true;
}

bool UrlEvents::forward(QStringList& urls)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(m_forwardTimeoutMs);
    const std::string socket = QFile::encodeName(m_socketPath).toStdString();
    const QString folder = QDir::currentPath();
    const bool reopen = urls.isEmpty();
    while (reopen || !urls.isEmpty()) {
        const std::optional<QString> url = reopen ? std::nullopt : std::optional<QString>(urls.first());
        switch (instance::handOver(socket, messageFor(folder, url), deadline)) {
        case instance::Answer::Refused:
            m_allTaken = false;
            [[fallthrough]];
        case instance::Answer::Taken:
            if (reopen)
                return true;
            urls.removeFirst();
            break;
        case instance::Answer::NoInstance:
            return false;
        case instance::Answer::TimedOut:
            Log::write(QStringLiteral("Another instance is running but did not take the opened URLs"));
            m_allTaken = false;
            return true;
        }
    }
    return true;
}

void UrlEvents::listen()
{
    if (m_listener.valid() || !m_lock.valid() || m_stopped)
        return;
    m_listener = instance::listen(QFile::encodeName(m_socketPath).toStdString());
    if (!m_listener.valid()) {
        Log::write(QStringLiteral("Cannot listen for opened URLs on %1: %2").arg(m_socketPath, qt_error_string(errno)));
        return;
    }
    m_listening = new QSocketNotifier(m_listener.get(), QSocketNotifier::Read, this);
    connect(m_listening, &QSocketNotifier::activated, this, &UrlEvents::acceptPeers);
}

void UrlEvents::stopTaking()
{
    if (m_stopped)
        return;
    m_stopped = true;
    if (m_listener.valid()) {
        delete m_listening;
        m_listening = nullptr;
        ::unlink(QFile::encodeName(m_socketPath).constData());
        m_listener = UniqueFd();
    }
    // Launches still waiting get no answer: they go to the next instance.
    for (const Item& item : std::as_const(m_waiting))
        if (!item.peer && !item.reopen)
            Log::write(QStringLiteral("Not opened, as the program is going away: %1").arg(item.url.left(200)));
    m_waiting.clear();
    m_reading.clear();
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
        peer->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read, this);
        m_reading << peer;
        connect(peer->notifier.get(), &QSocketNotifier::activated, this, [this, weak = std::weak_ptr<Peer>(peer)] {
            const std::shared_ptr<Peer> peer = weak.lock();
            if (!peer || !peer->read())
                return;
            // Heard once, even when a handler below waits in a loop of its
            // own; the connection stays open for the answers.
            peer->notifier->setEnabled(false);
            peer->notifier.release()->deleteLater();
            m_reading.removeOne(peer);
            const QByteArray message = std::exchange(peer->bytes, {});
            if (peer->length > qint64(instance::kMaxMessageBytes))
                Log::write(QStringLiteral("Dropped a forwarded message of %1 bytes").arg(peer->length));
            else
                receive(peer, message);
        });
    }
}

void UrlEvents::receive(const std::shared_ptr<Peer>& peer, const QByteArray& message)
{
    const auto frames = instance::decode(std::string_view(message.constData(), std::size_t(message.size())));
    if (!frames) {
        Log::write(QStringLiteral("Dropped a forwarded message of %1 bytes that is not whole").arg(message.size()));
        return;
    }
    QString folder;
    for (const instance::Frame& frame : *frames) {
        if (frame.kind == instance::kFolderFrame)
            folder = QFile::decodeName(frame.payload.c_str());
        else if (frame.kind == instance::kReopenFrame)
            m_waiting.push_back({peer, true, QString(), folder});
        else
            m_waiting.push_back({peer, false, QString::fromStdString(instance::encodeInvalidUtf8(frame.payload)), folder});
    }
    process();
}

void UrlEvents::process()
{
    // One at a time from the front: a handler that waits in a loop of its
    // own lets later URLs through, each handed over once.
    while (m_delivering && !m_stopped && !m_waiting.isEmpty()) {
        const Item item = m_waiting.takeFirst();
        const auto answer = [&item](bool taken) {
            if (item.peer)
                item.peer->answer(taken);
        };
        if (item.reopen) {
            answer(true);
            if (m_reopenHandler)
                m_reopenHandler();
        } else if (m_linkHandler) {
            answer(m_linkHandler(item.url, item.folder));
        } else {
            answer(true);
            if (m_urlHandler)
                m_urlHandler(item.url);
        }
    }
}

void UrlEvents::setURLHandler(std::function<void(const QString& url)> handler)
{
    m_urlHandler = std::move(handler);
}

void UrlEvents::setLinkHandler(std::function<bool(const QString& url, const QString& workingFolder)> handler)
{
    m_linkHandler = std::move(handler);
}

void UrlEvents::setReopenHandler(std::function<void()> handler)
{
    m_reopenHandler = std::move(handler);
}

void UrlEvents::deliver()
{
    listen();
    m_delivering = true;
    process();
}

} // namespace ltf
