#pragma once

#include <QByteArray>
#include <QPointer>
#include <QTcpSocket>

#include <functional>

namespace ltf {

// Follows the frames a client sends far enough to see their mask bit:
// RFC 6455 §5.1 has every frame from a client masked, and a server must
// close the connection of a client that sends one unmasked.
class ClientFrameReader {
public:
    // How many of the bytes (the next ones of the stream) belong to masked
    // frames; fewer than size once an unmasked frame begins, and from then
    // on 0.
    qsizetype accept(const char* data, qsizetype size);
    bool violated() const { return m_violated; }

private:
    unsigned char m_header[14] = {}; // up to the end of the masking key
    int m_have = 0;
    int m_need = 2;
    quint64 m_payloadLeft = 0;
    bool m_violated = false;
};

// What Qt's WebSocket server reads and writes in place of a TCP
// connection, so that the program sees every byte before Qt does: it hands
// on what the connection received as far as the client's frames are
// masked, and writes straight to the connection.  Qt owns it once it is
// handed over (it goes with its QWebSocket, closing the connection); the
// connection stays its server's.
class GuardedSocket : public QTcpSocket {
public:
    explicit GuardedSocket(QTcpSocket* connection);
    ~GuardedSocket() override;

    // How long the connection may take to send what is left when this goes.
    static constexpr int kCloseGraceMs = 2000;

    // Hands on the upgrade request as it came.
    void receiveHead(const QByteArray& head);
    // Hands on frames that follow; false when the client sent an unmasked
    // frame (nothing from it on is handed on).
    bool receiveFrames(const QByteArray& bytes);
    // What waits for Qt to read it.
    qsizetype pending() const { return m_inbox.size(); }
    // Runs drained once, when Qt has read everything that waits now.
    void whenDrained(std::function<void()> drained) { m_drained = std::move(drained); }

    qint64 bytesAvailable() const override;
    qint64 bytesToWrite() const override;
    void disconnectFromHost() override;
    void close() override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    void deliver(const QByteArray& bytes);
    // The connection is gone: this socket ends too, as a TCP socket does.
    void connectionEnded();

    QPointer<QTcpSocket> m_connection;
    QByteArray m_inbox;
    ClientFrameReader m_frames;
    std::function<void()> m_drained;
};

} // namespace ltf
