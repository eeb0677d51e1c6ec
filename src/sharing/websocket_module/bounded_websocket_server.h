#pragma once

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>

class QTcpServer;
class QTcpSocket;
class QTimer;
class QWebSocket;
class QWebSocketServer;

namespace ltf {

class GuardedSocket;

// A plain (no TLS) WebSocket server that holds up against peers on the
// network that misbehave.  It takes every TCP connection itself and hands it
// to Qt's WebSocket server only once a whole upgrade request has arrived;
// any other request gets an HTTP error, as soon as its first bytes show it
// (an HTTP/1.0 request, bytes that are no request).  Qt reads the
// connection through a GuardedSocket, which ends it with a protocol error
// when the client sends an unmasked frame.  Bounds:
//   - connections: at most maxConnections in all and maxPerAddress from one
//     address; a connection over either limit is answered 503 at once and
//     closed;
//   - descriptors: a connection that leaves fewer than a quarter of the
//     process's descriptor limit free is closed, and the server stops
//     accepting for a second (also when accepting fails for want of
//     descriptors), so the rest of the program keeps what it needs and
//     nothing spins;
//   - the request head: kMaxHeadBytes, within kHeadTimeoutMs;
//   - what waits to be sent to a peer that does not read (its pongs, our
//     messages): beyond kMaxQueuedBytes the peer is dropped.
// Main thread.
class BoundedWebSocketServer : public QObject {
    Q_OBJECT
public:
    struct Limits {
        int maxConnections = 0;
        int maxPerAddress = 0;
    };
    static constexpr qsizetype kMaxHeadBytes = 8 * 1024;
    static constexpr int kHeadTimeoutMs = 10000;
    static constexpr qint64 kMaxQueuedBytes = 64 * 1024;
    static constexpr int kDescriptorPauseMs = 1000;
    // What may wait for Qt to read it before the server stops reading.
    static constexpr qsizetype kMaxWaitingBytes = 64 * 1024;
    // How long a busy answer may take to leave before the connection is cut.
    static constexpr int kBusyCloseMs = 2000;

    BoundedWebSocketServer(const QString& name, Limits limits, QObject* parent = nullptr);
    ~BoundedWebSocketServer() override;

    bool listen(const QHostAddress& address, quint16 port);
    bool isListening() const;
    quint16 serverPort() const;
    QString errorString() const;

    // Qt's server behind this one: its origin question
    // (originAuthenticationRequired) is asked for every upgrade.
    QWebSocketServer* webSocketServer() const { return m_webSockets; }
    // The next upgraded socket (nullptr when none waits); it belongs to the
    // caller, who deletes it once it has closed.
    QWebSocket* nextPendingConnection();
    // Sends the message, or drops the peer when what waits for it already
    // exceeds kMaxQueuedBytes.
    void sendTextMessage(QWebSocket* socket, const QString& message);

    // TCP connections held now (upgraded or not).
    int connectionCount() const { return static_cast<int>(m_connections.size()); }

signals:
    // Upgraded sockets wait in nextPendingConnection().
    void newConnection();

private:
    struct Connection {
        QHostAddress address;
        QPointer<QTcpSocket> socket;
        QPointer<GuardedSocket> guard; // once handed over to Qt
        bool refused = false;
    };

    void acceptConnections();
    void acceptFailed();
    void answerBusy(QTcpSocket* socket);
    void readFrom(QTcpSocket* socket);
    void readFrames(QTcpSocket* socket, GuardedSocket* guard);
    // Reads on once Qt has read all that waits for it.
    void readWhenDrained(QTcpSocket* socket, GuardedSocket* guard);
    void refuse(QTcpSocket* socket, int status);
    static QByteArray response(int status, const QByteArray& fields);
    void forget(QObject* socket);
    // Drops the peer when too much waits for it; answers whether it did.
    bool dropWhenBacklogged(QTcpSocket* socket);
    // Pauses accepting for a while when descriptors run short.
    void pauseForDescriptors(const QString& why);
    void updateAccepting();

    Limits m_limits;
    QTcpServer* m_tcp = nullptr;
    QWebSocketServer* m_webSockets = nullptr;
    QTimer* m_descriptorPause = nullptr;
    QHash<QObject*, Connection> m_connections; // by TCP socket
    QHash<QHostAddress, int> m_perAddress;
    QHash<QWebSocket*, QPointer<QTcpSocket>> m_transports;
    bool m_shortLogged = false;
};

} // namespace ltf
