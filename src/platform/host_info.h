#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace ltf {

// This computer as the network sees it.
class HostInfo {
public:
    // Every address of this host as text, IPv4 and IPv6 alike.
    static QStringList addresses();
    // The computer's name for people (PRETTY_HOSTNAME, else the host name).
    static QString localizedName();

    // Tests: answer these addresses instead of the real ones (empty function: real).
    static void setAddressProvider(std::function<QStringList()> provider);
    // Tests: answer this computer name instead of the real one (empty function: real).
    static void setNameProvider(std::function<QString()> provider);
};

} // namespace ltf
