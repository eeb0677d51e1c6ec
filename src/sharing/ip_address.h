#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <mutex>

namespace ltf {

// The IPv4 address under which other computers on the LAN reach this one,
// picked once per launch.
class IPAddress : public QObject {
    Q_OBJECT
public:
    static IPAddress& sharedInstance();
    IPAddress();
    ~IPAddress() override;

    // Picks the address in the background; returns at once.  Every
    // qualifying address is stored, announced and handed to the block in
    // turn, on the main thread.
    void fetchCurrentIPAddress(std::function<void(const QString& address)> block = {});

    QString ipAddress() const;
    void setIpAddress(const QString& address);

    // Whether a host address may serve as the LAN address.
    static bool qualifies(const QString& address);

private:
    mutable std::mutex m_mutex; // the address is read from any thread
    QString m_ipAddress;
};

} // namespace ltf
