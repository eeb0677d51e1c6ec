#include "platform/url_events.h"

#include "platform/log.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

namespace ltf {

namespace {

QString runtimeFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return runtime;
    return QDir::tempPath();
}

// One message per connection: "open <url>" lines, or "reopen".
QByteArray messageFor(const QStringList& urls)
{
    if (urls.isEmpty())
        return QByteArrayLiteral("reopen\n");
    QByteArray message;
    for (const QString& url : urls)
        message += "open " + url.toUtf8() + '\n';
    return message;
}

// Hands the URLs to whoever listens on the socket; false when nobody does.
bool forwardTo(const QString& socketPath, const QStringList& urls)
{
    QLocalSocket client;
    client.connectToServer(socketPath);
    if (!client.waitForConnected(1000))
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
    : m_socketPath(runtimeFolder() + QLatin1Char('/') + socketName)
{
}

UrlEvents::~UrlEvents()
{
    if (m_server)
        m_server->close();
}

bool UrlEvents::forwardToRunning(const QString& socketName, const QStringList& urls)
{
    return forwardTo(runtimeFolder() + QLatin1Char('/') + socketName, urls);
}

bool UrlEvents::claimOrForward(const QStringList& urls)
{
    // Another instance answering on the socket gets the URLs.
    if (forwardTo(m_socketPath, urls))
        return false;

    // Nobody listens: a socket file left by a crashed instance goes.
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
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] { *buffer += socket->readAll(); });
            connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
                *buffer += socket->readAll();
                receive(*buffer);
                socket->deleteLater();
            });
        }
    });
    for (const QString& url : urls)
        m_waiting << url;
    return true;
}

void UrlEvents::receive(const QByteArray& message)
{
    for (const QByteArray& line : message.split('\n')) {
        if (line == "reopen") {
            if (m_delivering && m_reopenHandler)
                m_reopenHandler();
            else
                m_reopenWaiting = true;
        } else if (line.startsWith("open ")) {
            const QString url = QString::fromUtf8(line.mid(5));
            if (m_delivering && m_urlHandler)
                m_urlHandler(url);
            else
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
    m_delivering = true;
    const QStringList waiting = std::exchange(m_waiting, {});
    if (m_urlHandler)
        for (const QString& url : waiting)
            m_urlHandler(url);
    if (std::exchange(m_reopenWaiting, false) && m_reopenHandler)
        m_reopenHandler();
}

} // namespace ltf
