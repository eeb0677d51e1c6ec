#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

class QObject;

namespace ltf {

// The WebSocket server behind live refresh, as RefreshManager sees it.  It
// lives in the websocket module (websocket_module/, lanternfold-websocket.so),
// loaded when live refresh starts, so that Qt's network and WebSocket
// libraries stay out of start-up.  The server bounds what peers on the
// network may cost (websocket_module/bounded_websocket_server.h) and knows
// the pages it upgraded by number.  Main thread; every callback runs there.
class RefreshServer {
public:
    using ConnectionId = quint64;

    struct Limits {
        int maxConnections = 0;
        int maxPerAddress = 0;
        // A page's message or frame; a larger one ends its connection.
        quint64 maxIncomingMessageSize = 0;
    };
    struct Callbacks {
        // The upgrade question, asked before a page is upgraded: whether a
        // page with this Origin is let in.
        std::function<bool(const QString& origin)> acceptsOrigin;
        // A page was upgraded.  False closes it at once (policy violated),
        // and it is not heard of again.
        std::function<bool(ConnectionId id, const QString& origin)> opened;
        // A page kept by opened is no longer connected (it closes, closed, or
        // the server dropped it); called once, possibly inside
        // sendTextMessage.
        std::function<void(ConnectionId id)> closed;
    };

    // A server from the websocket module, one of parent's children while it
    // lives; null when the module cannot be loaded (logged).
    static std::unique_ptr<RefreshServer> create(const QString& name, Limits limits, Callbacks callbacks,
                                                 QObject* parent);

    virtual ~RefreshServer() = default;

    // address is an IP address in text (0.0.0.0 for every interface).
    virtual bool listen(const QString& address, quint16 port) = 0;
    virtual bool isListening() const = 0;
    virtual quint16 serverPort() const = 0; // 0 when not listening
    virtual QString errorString() const = 0;
    // TCP connections held now (pages, and peers not upgraded yet).
    virtual int connectionCount() const = 0;

    // Sends the text to a connected page, or drops the page when what
    // waits for it is already too much.
    virtual void sendTextMessage(ConnectionId id, const QString& message) = 0;
};

// What the websocket module (lanternfold-websocket.so) hands the program.
struct WebSocketModule {
    RefreshServer* (*createServer)(const QString& name, RefreshServer::Limits limits,
                                   RefreshServer::Callbacks callbacks, QObject* parent);
};
inline constexpr char kWebSocketModuleName[] = "websocket";

} // namespace ltf
