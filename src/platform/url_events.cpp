#include "platform/url_events.h"

#include "platform/log.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ltf {

namespace {

// No URL needs more; a longer message is dropped and only its length logged.
constexpr qsizetype kMaxMessageBytes = 64 * 1024;

// A folder that only this user can enter, checked without following links.
bool isPrivateFolder(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// $XDG_RUNTIME_DIR when it is the user's own; otherwise a folder of the
// user's own in the temporary folder, made with mode 0700.  Empty when
// neither is private (someone else made the folder first, or a link).
QString runtimeFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateFolder(runtime))
        return runtime;
    const QString fallback = QDir::tempPath() + QStringLiteral("/lanternfold-") + QString::number(::geteuid());
    ::mkdir(QFile::encodeName(fallback).constData(), 0700);
    if (isPrivateFolder(fallback))
        return fallback;
    Log::write(QStringLiteral("%1 is not a private folder of this user; opened URLs are not shared between launches").arg(fallback));
    return QString();
}

// One message per connection: a frame per URL, or one asking for a plain
// re-open.  A frame is its kind, its length (4 bytes, big-endian) and its
// bytes, so that no text inside a URL can read as another frame.
constexpr char kOpenFrame = 'o';
constexpr char kReopenFrame = 'r';
constexpr qsizetype kFrameHeader = 5;

QByteArray messageFor(const QStringList& urls)
{
    QByteArray message;
    const auto frame = [&message](char kind, const QByteArray& payload) {
        char header[kFrameHeader] = {kind};
        qToBigEndian(quint32(payload.size()), header + 1);
        message.append(header, kFrameHeader).append(payload);
    };
    if (urls.isEmpty())
        frame(kReopenFrame, {});
    for (const QString& url : urls)
        frame(kOpenFrame, url.toUtf8());
    return message;
}

// The frames of a message, in order; nothing when it is not whole.
std::optional<QList<std::pair<char, QByteArray>>> framesOf(const QByteArray& message)
{
    QList<std::pair<char, QByteArray>> frames;
    for (qsizetype at = 0; at < message.size();) {
        if (message.size() - at < kFrameHeader)
            return std::nullopt;
        const char kind = message.at(at);
        const quint32 length = qFromBigEndian<quint32>(message.constData() + at + 1);
        at += kFrameHeader;
        if ((kind != kOpenFrame && kind != kReopenFrame) || length > quint32(message.size() - at))
            return std::nullopt;
        frames.append({kind, message.mid(at, length)});
        at += length;
    }
    return frames;
}

// Hands the URLs to whoever listens on the socket; false when nobody
// answers within waitMs.
bool sendTo(const QString& socketPath, const QStringList& urls, int waitMs)
{
    QLocalSocket client;
    client.connectToServer(socketPath);
    if (!client.waitForConnected(waitMs))
        return false;
    client.write(messageFor(urls));
    client.waitForBytesWritten(2000);
    client.disconnectFromServer();
    if (client.state() != QLocalSocket::UnconnectedState)
        client.waitForDisconnected(1000);
    return true;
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
    if (m_server)
        m_server->close();
    if (m_lockFd >= 0)
        ::close(m_lockFd); // the next launch may take over
}

bool UrlEvents::forward(const QStringList& urls)
{
    QDeadlineTimer deadline(m_forwardTimeoutMs);
    do {
        if (sendTo(m_socketPath, urls, int(std::clamp<qint64>(deadline.remainingTime(), 1, 1000))))
            return true;
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    return false;
}

bool UrlEvents::forwardToRunning(const QString& socketName, const QStringList& urls)
{
    const QString folder = runtimeFolder();
    return !folder.isEmpty() && sendTo(folder + QLatin1Char('/') + socketName, urls, 1000);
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
    const QByteArray lockPath = QFile::encodeName(m_socketPath + QStringLiteral(".lock"));
    m_lockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_lockFd < 0) {
        Log::write(QStringLiteral("Cannot open %1; opened URLs are not shared between launches").arg(QFile::decodeName(lockPath)));
        m_waiting << urls;
        return true;
    }
    if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(m_lockFd);
        m_lockFd = -1;
        if (!held) {
            Log::write(QStringLiteral("Cannot lock %1; opened URLs are not shared between launches").arg(QFile::decodeName(lockPath)));
            m_waiting << urls;
            return true;
        }
        // Another instance runs: it gets the URLs, however slowly it
        // accepts; its socket is never taken from it.
        if (!forward(urls))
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
    if (m_server || m_lockFd < 0)
        return;
    // A socket left by a crashed instance goes.
    QLocalServer::removeServer(m_socketPath);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) {
        Log::write(QStringLiteral("Cannot listen for opened URLs on %1: %2").arg(m_socketPath, m_server->errorString()));
    } else {
        QFile::setPermissions(m_socketPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            // A message longer than any URL is counted, not kept.
            struct Message {
                QByteArray bytes;
                qint64 length = 0;
            };
            auto message = std::make_shared<Message>();
            auto read = [socket, message] {
                const QByteArray bytes = socket->readAll();
                message->length += bytes.size();
                if (message->length <= kMaxMessageBytes)
                    message->bytes += bytes;
                else
                    message->bytes.clear();
            };
            connect(socket, &QLocalSocket::readyRead, socket, read);
            connect(socket, &QLocalSocket::disconnected, this, [this, socket, message, read] {
                read();
                if (message->length > kMaxMessageBytes)
                    Log::write(QStringLiteral("Dropped a forwarded message of %1 bytes").arg(message->length));
                else
                    receive(message->bytes);
                socket->deleteLater();
            });
        }
    });
}

void UrlEvents::receive(const QByteArray& message)
{
    const auto frames = framesOf(message);
    if (!frames) {
        Log::write(QStringLiteral("Dropped a forwarded message of %1 bytes that is not whole").arg(message.size()));
        return;
    }
    for (const auto& [kind, payload] : *frames) {
        if (kind == kReopenFrame) {
            if (m_delivering && m_reopenHandler)
                m_reopenHandler();
            else
                m_reopenWaiting = true;
        } else if (const QString url = QString::fromUtf8(payload); m_delivering && m_urlHandler) {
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
