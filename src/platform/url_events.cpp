#include "platform/url_events.h"

#include "platform/log.h"
#include "platform/single_instance.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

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
    m_lockFd = instance::takeLock(QFile::encodeName(lockPath).toStdString(), &held);
    if (m_lockFd < 0 && !held) {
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
                if (message->length <= qint64(instance::kMaxMessageBytes))
                    message->bytes += bytes;
                else
                    message->bytes.clear();
            };
            connect(socket, &QLocalSocket::readyRead, socket, read);
            connect(socket, &QLocalSocket::disconnected, this, [this, socket, message, read] {
                read();
                if (message->length > qint64(instance::kMaxMessageBytes))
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
