#pragma once

// A WebSocket peer written by hand on a plain non-blocking POSIX socket, for
// what no browser does: never reading, sending pings as fast as it can,
// connecting from another loopback address, or speaking plain HTTP.  All
// calls return at once; wait for results with spinUntil.

#include <QByteArray>
#include <QString>

namespace ltf::test {

class RawPeer {
public:
    // Connects to 127.0.0.1:port from the given loopback address.  A
    // receiveBuffer > 0 shrinks the socket's receive buffer (a peer that
    // never reads then stops taking data soon).
    explicit RawPeer(quint16 port, const char* from = "127.0.0.1", int receiveBuffer = 0);
    ~RawPeer();
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    // The request that upgrades to a WebSocket; no Origin field when origin is empty.
    static QByteArray upgradeRequest(const QString& origin);
    // A masked ping frame with a payload of the given size (at most 125).
    static QByteArray pingFrame(int payloadSize = 125);
    // A final frame of the opcode (1 text, 9 ping, ...), masked or not.
    static QByteArray frame(int opcode, const QByteArray& payload, bool masked = true);

    // Sends what the socket takes now: the bytes taken, or -1 once the
    // server has closed the connection.
    qint64 send(const QByteArray& data);
    // Reads what has arrived (everything so far is kept in received()).
    void receive();
    const QByteArray& received() const { return m_received; }
    // Whether the server closed the connection (seen by send or receive).
    bool closed();

private:
    int m_fd = -1;
    QByteArray m_received;
    bool m_closed = false;
};

} // namespace ltf::test
