/*
 * Checks the bytes a WebSocket client sends and passes them to Qt through a socket object that Qt
 * reads in place of the real TCP connection. The server gives the upgrade head to receiveHead and
 * every later chunk to receiveFrames. ClientFrameReader counts how many of those bytes belong to
 * masked frames, and only those go into the inbox that readData serves to Qt. Writes go straight
 * to the connection, and when the connection disconnects or is destroyed, connectionEnded ends
 * this socket too. whenDrained lets the caller go on reading once Qt has emptied the inbox.
 */
#include "sharing/websocket_module/guarded_socket.h"

#include <QTimer>

#include <algorithm>
#include <cstring>
#include <utility>

namespace ltf {

// ---- ClientFrameReader

qsizetype ClientFrameReader::accept(const char* data, qsizetype size)
{
    // Payload bytes are skipped in bulk, while header bytes are collected one at a time. For
    // example, 0x81 0x85 has the mask bit set and length 5, so m_need is 2+0+4 = 6, and after
    // those six header bytes five payload bytes are skipped.
    qsizetype offset = 0;
    while (offset < size && !m_violated) {
        if (m_payloadLeft > 0) {
            // A payload can span calls: m_payloadLeft carries what remains, and the step is capped
            // at what this call still holds.
            const auto step = static_cast<qsizetype>(std::min<quint64>(m_payloadLeft, quint64(size - offset)));
            offset += step;
            m_payloadLeft -= quint64(step);
            continue;
        }
        // The index stays below 14 because m_need is at most 2+8+4 and m_have is reset after each
        // header.
        m_header[m_have++] = static_cast<unsigned char>(data[offset]);
        if (m_have == 2) {
            // The mask bit is the high bit of the second header byte.
            if (!(m_header[1] & 0x80)) {
                m_violated = true;
                return offset; // the frame's first byte may have gone on; nothing after it does
            }
            const int length = m_header[1] & 0x7f;
            // Length 126 means a 2-byte extended length (m_need 8), and 127 means an 8-byte one
            // (m_need 14).
            m_need = 2 + (length == 126 ? 2 : length == 127 ? 8 : 0) + 4;
        }
        ++offset;
        if (m_have < 2 || m_have < m_need)
            continue;
        // The extended length is read big-endian; for example, 126 followed by 0x01 0x00 gives
        // 256.
        quint64 payload = m_header[1] & 0x7f;
        if (payload >= 126) {
            const int bytes = payload == 126 ? 2 : 8;
            payload = 0;
            for (int i = 0; i < bytes; ++i)
                payload = (payload << 8) | m_header[2 + i];
        }
        // A frame with an empty payload goes straight on to the next header.
        m_payloadLeft = payload;
        m_have = 0;
        m_need = 2;
    }
    return offset;
}

// ---- GuardedSocket

GuardedSocket::GuardedSocket(QTcpSocket* connection)
    : m_connection(connection)
{
    // The real endpoints are copied so that Qt sees the peer's true address. The state starts as
    // connected because the TCP connection is already up.
    setPeerAddress(connection->peerAddress());
    setPeerPort(connection->peerPort());
    setLocalAddress(connection->localAddress());
    setLocalPort(connection->localPort());
    setSocketState(QAbstractSocket::ConnectedState);
    // Unbuffered: every read comes to readData, which serves the inbox.
    QIODevice::open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    connect(connection, &QAbstractSocket::bytesWritten, this, &QIODevice::bytesWritten);
    connect(connection, &QAbstractSocket::disconnected, this, &GuardedSocket::connectionEnded);
    // A destroyed connection may never emit disconnected, so its destruction ends this socket as
    // well.
    connect(connection, &QObject::destroyed, this, &GuardedSocket::connectionEnded);
}

GuardedSocket::~GuardedSocket()
{
    // Its page is gone: so is the connection, once what Qt wrote last (a
    // refusal, a close frame) has left, or soon in any case.
    if (!m_connection)
        return;
    QTcpSocket* connection = m_connection;
    // This is disconnected first so that the connection's disconnected signal does not call back
    // into an object that is being destroyed.
    disconnect(connection, nullptr, this, nullptr);
    connection->flush();
    connection->disconnectFromHost();
    // The timer's context is the connection, so if the connection is deleted sooner the abort does
    // not run.
    if (connection->state() != QAbstractSocket::UnconnectedState)
        QTimer::singleShot(kCloseGraceMs, connection, &QAbstractSocket::abort);
}

void GuardedSocket::receiveHead(const QByteArray& head)
{
    deliver(head);
}

bool GuardedSocket::receiveFrames(const QByteArray& bytes)
{
    if (m_frames.violated())
        return false;
    // Only the bytes of masked frames are delivered. Once a violation is seen, the check above
    // rejects every later call.
    deliver(bytes.left(m_frames.accept(bytes.constData(), bytes.size())));
    return !m_frames.violated();
}

void GuardedSocket::deliver(const QByteArray& bytes)
{
    // Bytes that arrive after the socket has ended are dropped, and empty input emits no
    // readyRead.
    if (bytes.isEmpty() || state() != ConnectedState)
        return;
    m_inbox += bytes;
    emit readyRead();
}

qint64 GuardedSocket::bytesAvailable() const
{
    return m_inbox.size() + QIODevice::bytesAvailable();
}

qint64 GuardedSocket::bytesToWrite() const
{
    return m_connection ? m_connection->bytesToWrite() : 0;
}

qint64 GuardedSocket::readData(char* data, qint64 maxSize)
{
    const qint64 size = std::min<qint64>(maxSize, m_inbox.size());
    if (size <= 0)
        return state() == ConnectedState ? 0 : -1;
    std::memcpy(data, m_inbox.constData(), static_cast<size_t>(size));
    m_inbox.remove(0, size);
    if (m_inbox.isEmpty() && m_drained)
        std::exchange(m_drained, {})();
    return size;
}

qint64 GuardedSocket::writeData(const char* data, qint64 size)
{
    if (!m_connection || state() != ConnectedState)
        return -1;
    // Nothing is buffered here, so bytesToWrite reports the connection's own pending bytes.
    return m_connection->write(data, size);
}

void GuardedSocket::disconnectFromHost()
{
    if (m_connection)
        m_connection->disconnectFromHost(); // what was written still goes
    // connectionEnded is also reached through the disconnected signal; the state check makes the
    // second call do nothing.
    connectionEnded();
}

void GuardedSocket::close()
{
    disconnectFromHost();
}

void GuardedSocket::connectionEnded()
{
    if (state() == UnconnectedState)
        return;
    // The state is set to unconnected before any signal, so handlers see a closed socket;
    // readChannelFinished comes before disconnected.
    m_inbox.clear();
    setSocketState(UnconnectedState);
    emit stateChanged(UnconnectedState);
    QIODevice::close();
    emit readChannelFinished();
    emit disconnected();
}

} // namespace ltf
