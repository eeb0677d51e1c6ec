#include "sharing/websocket_module/bounded_websocket_server.h"

#include "platform/module.h"
#include "sharing/websocket_module/guarded_socket.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <cstring>
#include <sys/resource.h>

namespace ltf {

namespace {

// Pages send a short request head and short messages: reading in small
// chunks keeps what one peer costs small.
constexpr qint64 kReadChunkBytes = 16 * 1024;

// Descriptors below this number may be used for connections; the rest is
// kept for the program's own work (files, processes, the store).
qintptr descriptorCeiling()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<qintptr>::max();
    const auto soft = static_cast<qintptr>(limit.rlim_cur);
    return soft - std::max<qintptr>(32, soft / 4);
}

bool hasToken(const QByteArray& value, const char* token)
{
    for (const QByteArray& part : value.split(','))
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool isTokenCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
        || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isToken(const QByteArray& text)
{
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), isTokenCharacter);
}

// A Host value Qt's server can make the page's URL of: a host, perhaps with
// a port, and nothing else.
bool isHostValue(const QByteArray& value)
{
    if (value.isEmpty() || value.contains('@'))
        return false;
    QUrl url;
    url.setScheme(QStringLiteral("ws"));
    url.setAuthority(QString::fromLatin1(value), QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty() && url.port(80) > 0;
}

// 0 for a WebSocket upgrade request, otherwise the HTTP status that refuses
// the request: Qt's server would only close the connection, without a word,
// on anything it does not take.  head ends with its blank line.
int judgeHead(const QByteArray& head)
{
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray& line : lines) {
        // Every line ends with CR LF (canBeginRequest has seen to it).
        if (line.endsWith('\r'))
            line.chop(1);
    }
    const QList<QByteArray> requestLine = lines.value(0).split(' ');
    if (requestLine.size() != 3 || requestLine[2] != "HTTP/1.1")
        return 400;
    bool upgrade = false;      // Upgrade: websocket, and nothing else
    bool upgradeMixed = false; // websocket among other protocols
    bool connectionUpgrade = false;
    int hosts = 0;
    bool goodHost = false;
    QByteArray key;
    QByteArray version;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        if (line.isEmpty())
            continue; // the blank line that ends the head
        const qsizetype colon = line.indexOf(':');
        const QByteArray name = line.left(colon);
        if (colon <= 0 || !isToken(name))
            return 400;
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name.compare("Upgrade", Qt::CaseInsensitive) == 0) {
            upgrade = value.compare("websocket", Qt::CaseInsensitive) == 0;
            upgradeMixed = !upgrade && hasToken(value, "websocket");
        } else if (name.compare("Connection", Qt::CaseInsensitive) == 0) {
            connectionUpgrade = connectionUpgrade || hasToken(value, "upgrade");
        } else if (name.compare("Host", Qt::CaseInsensitive) == 0) {
            ++hosts;
            goodHost = isHostValue(value);
        } else if (name.compare("Sec-WebSocket-Key", Qt::CaseInsensitive) == 0) {
            key = value;
        } else if (name.compare("Sec-WebSocket-Version", Qt::CaseInsensitive) == 0) {
            version = value;
        }
    }
    if (requestLine[0] != "GET")
        return 405;
    if (upgradeMixed)
        return 400;
    if (!upgrade || !connectionUpgrade || version != "13")
        return 426;
    if (hosts != 1 || !goodHost)
        return 400;
    const auto decodedKey = QByteArray::fromBase64Encoding(key, QByteArray::AbortOnBase64DecodingErrors);
    return decodedKey && decodedKey.decoded.size() == 16 ? 0 : 400;
}

// Whether the bytes can begin a request this server answers: a request
// line "<method> <target> HTTP/1.1", then header lines of text.  A peer
// that sends anything else is answered at once, not when its head ends.
bool canBeginRequest(const QByteArray& bytes)
{
    static const QByteArray version = "HTTP/1.1\r\n";
    qsizetype i = 0;
    const qsizetype size = bytes.size();
    for (; i < size && bytes[i] != ' '; ++i)
        if (!isTokenCharacter(bytes[i]) || i >= 16)
            return false;
    if (i == 0 && size > 0)
        return false;
    const qsizetype targetStart = ++i;
    for (; i < size && bytes[i] != ' '; ++i)
        if (bytes[i] <= ' ' || bytes[i] == '\x7f')
            return false;
    if (i < size && i == targetStart)
        return false;
    for (qsizetype v = 0; ++i < size && v < version.size(); ++v)
        if (bytes[i] != version[v])
            return false;
    for (; i < size; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
        // Lines end with CR LF, and nothing else.
        if ((c == '\n' && bytes[i - 1] != '\r') || (c == '\r' && i + 1 < size && bytes[i + 1] != '\n'))
            return false;
    }
    return true;
}

const char* reasonPhrase(int status)
{
    switch (status) {
    case 405: return "Method Not Allowed";
    case 426: return "Upgrade Required";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Bad Request";
    }
}

} // namespace

BoundedWebSocketServer::BoundedWebSocketServer(const QString& name, Limits limits, QObject* parent)
    : QObject(parent)
    , m_limits(limits)
{
    m_tcp = new QTcpServer(this);
    m_webSockets = new QWebSocketServer(name, QWebSocketServer::NonSecureMode, this);
    m_descriptorPause = new QTimer(this);
    m_descriptorPause->setSingleShot(true);
    connect(m_descriptorPause, &QTimer::timeout, this, &BoundedWebSocketServer::updateAccepting);
    connect(m_tcp, &QTcpServer::newConnection, this, &BoundedWebSocketServer::acceptConnections);
    connect(m_tcp, &QTcpServer::acceptError, this, &BoundedWebSocketServer::acceptFailed);
    connect(m_webSockets, &QWebSocketServer::newConnection, this, &BoundedWebSocketServer::newConnection);
}

BoundedWebSocketServer::~BoundedWebSocketServer()
{
    // The sockets go with their owners; nothing needs counting any more.
    for (const Connection& connection : std::as_const(m_connections))
        if (connection.socket)
            disconnect(connection.socket, nullptr, this, nullptr);
    m_tcp->close();
}

bool BoundedWebSocketServer::listen(const QHostAddress& address, quint16 port)
{
    return m_tcp->listen(address, port);
}

bool BoundedWebSocketServer::isListening() const
{
    return m_tcp->isListening();
}

quint16 BoundedWebSocketServer::serverPort() const
{
    return m_tcp->isListening() ? m_tcp->serverPort() : 0;
}

QString BoundedWebSocketServer::errorString() const
{
    return m_tcp->errorString();
}

void BoundedWebSocketServer::acceptConnections()
{
    while (QTcpSocket* socket = m_tcp->nextPendingConnection()) {
        const QHostAddress address = socket->peerAddress();
        if (socket->socketDescriptor() >= descriptorCeiling()) {
            pauseForDescriptors(QStringLiteral("few file descriptors are left"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (connectionCount() >= m_limits.maxConnections || m_perAddress.value(address) >= m_limits.maxPerAddress) {
            answerBusy(socket);
            continue;
        }
        if (!m_descriptorPause->isActive())
            m_shortLogged = false;
        Connection& connection = m_connections[socket];
        connection.address = address;
        connection.socket = socket;
        ++m_perAddress[address];
        socket->setReadBufferSize(kReadChunkBytes);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
            socket->deleteLater();
            forget(socket);
        });
        connect(socket, &QObject::destroyed, this, &BoundedWebSocketServer::forget);
        QTimer::singleShot(kHeadTimeoutMs, socket, [this, socket] {
            const auto it = m_connections.constFind(socket);
            if (it != m_connections.cend() && !it->guard)
                socket->abort();
        });
    }
}

void BoundedWebSocketServer::answerBusy(QTcpSocket* socket)
{
    // Answered at once and closed, so that a page never waits on a full
    // server; the answer fits in the socket's buffer and leaves with the
    // flush.
    socket->write(response(503, "Retry-After: 10\r\n"));
    socket->flush();
    socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kBusyCloseMs, socket, &QAbstractSocket::abort);
}

void BoundedWebSocketServer::acceptFailed()
{
    // Accepting failed for want of descriptors (or memory): Qt has paused;
    // try again later rather than at once.
    pauseForDescriptors(m_tcp->errorString());
}

void BoundedWebSocketServer::pauseForDescriptors(const QString& why)
{
    if (!m_shortLogged)
        moduleLog(QStringLiteral("Live refresh takes no new pages for a while: %1 (%2 pages connected)")
                      .arg(why)
                      .arg(connectionCount()));
    m_shortLogged = true;
    m_descriptorPause->start(kDescriptorPauseMs);
    m_tcp->pauseAccepting();
}

void BoundedWebSocketServer::updateAccepting()
{
    if (m_descriptorPause->isActive())
        m_tcp->pauseAccepting();
    else
        m_tcp->resumeAccepting();
}

void BoundedWebSocketServer::forget(QObject* socket)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    const QHostAddress address = it->address;
    m_connections.erase(it);
    if (--m_perAddress[address] <= 0)
        m_perAddress.remove(address);
}

void BoundedWebSocketServer::readFrom(QTcpSocket* socket)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    if (it->refused) {
        socket->skip(socket->bytesAvailable());
        return;
    }
    if (it->guard) {
        readFrames(socket, it->guard);
        return;
    }
    const QByteArray peeked = socket->peek(kMaxHeadBytes + 4);
    // The head up to its blank line: a page's first frames may follow it in
    // the same read, and they are no part of it.
    const qsizetype end = peeked.indexOf("\r\n\r\n");
    const QByteArray head = end < 0 ? peeked : peeked.left(end + 4);
    if (!canBeginRequest(head)) {
        refuse(socket, 400);
        return;
    }
    if (end < 0 || end > kMaxHeadBytes) {
        if (peeked.size() > kMaxHeadBytes)
            refuse(socket, 431);
        return; // the rest is still on its way
    }
    if (const int status = judgeHead(head)) {
        refuse(socket, status);
        return;
    }
    // Qt's server reads the connection through the guard from here on.
    auto* guard = new GuardedSocket(socket);
    it->guard = guard;
    m_webSockets->handleConnection(guard); // listens from now on
    guard->receiveHead(socket->read(end + 4));
    // Frames sent with the head wait until Qt has read the head and made
    // its WebSocket: before that, Qt would read them as if it were the
    // client (its pong to a ping would go out masked).
    if (guard->pending() > 0)
        readWhenDrained(socket, guard);
    else
        readFrames(socket, guard);
}

void BoundedWebSocketServer::readWhenDrained(QTcpSocket* socket, GuardedSocket* guard)
{
    guard->whenDrained([this, connection = QPointer<QTcpSocket>(socket)] {
        QMetaObject::invokeMethod(this, [this, connection] {
            if (connection)
                readFrom(connection);
        }, Qt::QueuedConnection);
    });
}

void BoundedWebSocketServer::readFrames(QTcpSocket* socket, GuardedSocket* guard)
{
    if (dropWhenBacklogged(socket))
        return;
    if (guard->pending() > kMaxWaitingBytes) {
        // Enough waits for Qt: reading goes on once it has taken it.
        readWhenDrained(socket, guard);
        return;
    }
    const QByteArray bytes = socket->readAll();
    if (bytes.isEmpty() || guard->receiveFrames(bytes))
        return;
    // An unmasked frame: the connection ends with a protocol error (1002),
    // and Qt hears that it has ended.
    m_connections[socket].refused = true;
    socket->write(QByteArray::fromHex("880203ea"));
    socket->flush();
    guard->disconnectFromHost();
}

void BoundedWebSocketServer::refuse(QTcpSocket* socket, int status)
{
    m_connections[socket].refused = true;
    socket->skip(socket->bytesAvailable());
    socket->write(response(status, status == 426   ? "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                   : status == 405 ? "Allow: GET\r\n"
                                                   : ""));
    socket->disconnectFromHost();
}

QByteArray BoundedWebSocketServer::response(int status, const QByteArray& fields)
{
    const QByteArray body = "This is the live-refresh server of Lanternfold: pages connect to it with a WebSocket.\n";
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n" + fields
        + "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
}

bool BoundedWebSocketServer::dropWhenBacklogged(QTcpSocket* socket)
{
    if (socket->bytesToWrite() <= kMaxQueuedBytes)
        return false;
    socket->abort();
    return true;
}

QWebSocket* BoundedWebSocketServer::nextPendingConnection()
{
    QWebSocket* webSocket = m_webSockets->nextPendingConnection();
    if (!webSocket)
        return nullptr;
    // The TCP connection under it, known by its peer.
    for (const Connection& connection : std::as_const(m_connections)) {
        if (connection.guard && connection.socket && connection.socket->peerPort() == webSocket->peerPort()
            && connection.socket->peerAddress() == webSocket->peerAddress()) {
            m_transports.insert(webSocket, connection.socket);
            connect(webSocket, &QObject::destroyed, this, [this, webSocket] { m_transports.remove(webSocket); });
            break;
        }
    }
    return webSocket;
}

void BoundedWebSocketServer::sendTextMessage(QWebSocket* socket, const QString& message)
{
    if (QTcpSocket* transport = m_transports.value(socket); transport && dropWhenBacklogged(transport))
        return;
    socket->sendTextMessage(message);
}

} // namespace ltf
