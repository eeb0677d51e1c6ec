// The websocket module: the live-refresh server on Qt's WebSocket server,
// behind the bounds of BoundedWebSocketServer.  The upgrade question goes
// to the program; the pages it keeps are known to it by number.
#include "platform/module_entry.h"
#include "sharing/refresh_server.h"
#include "sharing/websocket_module/bounded_websocket_server.h"

#include <QHash>
#include <QHostAddress>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

namespace ltf {

namespace {

// Puts BoundedWebSocketServer behind RefreshServer. Each upgraded socket gets a number, is
// announced through callbacks.opened and is kept in m_sockets, and it is reported once through
// callbacks.closed when it stops being connected.
class WebSocketRefreshServer final : public QObject, public RefreshServer {
public:
    WebSocketRefreshServer(const QString& name, Limits limits, Callbacks callbacks, QObject* parent)
        : QObject(parent)
        , m_maxIncomingMessageSize(limits.maxIncomingMessageSize)
        , m_callbacks(std::move(callbacks))
        , m_server(new BoundedWebSocketServer(name, {limits.maxConnections, limits.maxPerAddress}, this))
    {
        // The program's callback decides every upgrade's origin; a refused origin makes Qt refuse
        // the handshake.
        connect(m_server->webSocketServer(), &QWebSocketServer::originAuthenticationRequired, this,
                [this](QWebSocketCorsAuthenticator* authenticator) {
                    authenticator->setAllowed(m_callbacks.acceptsOrigin(authenticator->origin()));
                });
        // One signal may announce several sockets, so takeConnections drains every one that waits.
        connect(m_server, &BoundedWebSocketServer::newConnection, this, [this] { takeConnections(); });
    }

    // The child sockets are deleted after this body runs. Without the disconnect, their destroyed
    // and stateChanged handlers would call forget on a half-destroyed object.
    ~WebSocketRefreshServer() override
    {
        // The pages go with the server, telling nobody.
        for (QWebSocket* socket : findChildren<QWebSocket*>(Qt::FindDirectChildrenOnly))
            disconnect(socket, nullptr, this, nullptr);
    }

    bool listen(const QString& address, quint16 port) override
    {
        return m_server->listen(QHostAddress(address), port);
    }
    bool isListening() const override { return m_server->isListening(); }
    quint16 serverPort() const override { return m_server->serverPort(); }
    QString errorString() const override { return m_server->errorString(); }
    int connectionCount() const override { return m_server->connectionCount(); }

    // An unknown id or a socket that is no longer connected is ignored; the backlog check happens
    // in m_server.
    void sendTextMessage(ConnectionId id, const QString& message) override
    {
        QWebSocket* socket = m_sockets.value(id);
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            m_server->sendTextMessage(socket, message);
    }

private:
    void takeConnections()
    {
        while (QWebSocket* socket = m_server->nextPendingConnection()) {
            // Parenting the socket to this server makes it go when the server goes.
            socket->setParent(this);
            socket->setMaxAllowedIncomingMessageSize(m_maxIncomingMessageSize);
            // The frame limit equals the message limit, so no single frame can be larger than an
            // allowed message.
            socket->setMaxAllowedIncomingFrameSize(m_maxIncomingMessageSize);
            // Messages from pages are read and ignored; a closed socket goes.
            connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            // A socket that closed while it waited is never numbered or reported.
            if (socket->state() != QAbstractSocket::ConnectedState) {
                socket->deleteLater(); // gone before it was taken
                continue;
            }
            // Ids start at 1 and increase with each socket taken.
            const ConnectionId id = ++m_lastId;
            // A refused socket is not in m_sockets and has no stateChanged handler yet, so closed
            // is never reported for it; its disconnected signal deletes it.
            if (!m_callbacks.opened(id, socket->origin())) {
                socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
                continue;
            }
            m_sockets.insert(id, socket);
            // Leaving the connected state, even for closing, forgets the page at once, so no more
            // messages go to it.
            connect(socket, &QWebSocket::stateChanged, this, [this, id](QAbstractSocket::SocketState state) {
                if (state != QAbstractSocket::ConnectedState)
                    forget(id);
            });
            connect(socket, &QObject::destroyed, this, [this, id] { forget(id); });
        }
    }

    void forget(ConnectionId id)
    {
        // Both the state change and destruction reach here, but remove succeeds only once, so
        // closed is reported once.
        if (m_sockets.remove(id))
            m_callbacks.closed(id);
    }

    const quint64 m_maxIncomingMessageSize;
    const Callbacks m_callbacks;
    BoundedWebSocketServer* const m_server;
    QHash<ConnectionId, QWebSocket*> m_sockets; // the pages kept, until they are no longer connected
    ConnectionId m_lastId = 0;
};

// The factory that the module registration below publishes under kWebSocketModuleName.
const WebSocketModule kModule{
    [](const QString& name, RefreshServer::Limits limits, RefreshServer::Callbacks callbacks,
       QObject* parent) -> RefreshServer* {
        return new WebSocketRefreshServer(name, limits, std::move(callbacks), parent);
    },
};

} // namespace

} // namespace ltf

LTF_MODULE(ltf::kWebSocketModuleName, ltf::kModule)
