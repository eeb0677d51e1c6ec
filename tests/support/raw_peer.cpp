/*
 * Implements RawPeer on one non-blocking IPv4 socket. The constructor binds the chosen loopback
 * source address and starts a connect that completes in the background. send and receive move only
 * what the socket accepts or holds at that moment, and m_closed records once the connection is
 * gone. The static helpers build the raw upgrade request and WebSocket frames that tests push
 * through send.
 */
#include "support/raw_peer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ltf::test {

RawPeer::RawPeer(quint16 port, const char* from, int receiveBuffer)
{
    // Without a socket the peer counts as closed from the start, so send returns -1 and receive
    // does nothing.
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        m_closed = true;
        return;
    }
    if (receiveBuffer > 0)
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A non-blocking connect normally answers EINPROGRESS, which is not a failure; until the
    // connection completes, send and receive treat ENOTCONN as nothing moved yet.
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 && errno != EINPROGRESS)
        m_closed = true;
}

RawPeer::~RawPeer()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QByteArray RawPeer::upgradeRequest(const QString& origin)
{
    QByteArray request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    if (!origin.isEmpty())
        request += "Origin: " + origin.toUtf8() + "\r\n";
    return request + "\r\n";
}

QByteArray RawPeer::pingFrame(int payloadSize)
{
    return frame(9, QByteArray(payloadSize, 'p'));
}

QByteArray RawPeer::frame(int opcode, const QByteArray& payload, bool masked)
{
    QByteArray frame;
    frame += char(0x80 | opcode); // FIN
    const char maskBit = masked ? char(0x80) : char(0);
    // Short lengths fit the seven-bit field; longer ones write 126 and then a 16-bit big-endian
    // length, e.g. 200 masked bytes give 0xFE, 0x00, 0xC8.
    if (payload.size() < 126) {
        frame += char(maskBit | char(payload.size()));
    } else {
        frame += char(maskBit | 126);
        frame += char((payload.size() >> 8) & 0xff);
        frame += char(payload.size() & 0xff);
    }
    if (masked)
        frame += QByteArray(4, '\0'); // a mask of zeros leaves the payload as it is
    return frame + payload;
}

qint64 RawPeer::send(const QByteArray& data)
{
    if (m_closed)
        return -1;
    // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error, which marks the peer closed,
    // instead of a SIGPIPE that would end the test program.
    const ssize_t sent = ::send(m_fd, data.constData(), static_cast<size_t>(data.size()), MSG_NOSIGNAL);
    if (sent >= 0)
        return sent;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN)
        return 0;
    m_closed = true;
    return -1;
}

void RawPeer::receive()
{
    if (m_closed)
        return;
    char buffer[4096];
    // Drains until the socket would block; a zero-length read means the server ended the stream.
    for (;;) {
        const ssize_t length = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (length > 0) {
            m_received.append(buffer, length);
            continue;
        }
        if (length == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN))
            m_closed = true;
        return;
    }
}

bool RawPeer::closed()
{
    // Reading first makes a close that arrived since the last call visible, while any data sent
    // before it is kept in m_received.
    receive();
    return m_closed;
}

} // namespace ltf::test
