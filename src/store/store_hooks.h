#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace ltf {

// What the website store asks of services built on top of it.  Those
// services plug in their answers when they come to life; until then the
// port-forwarding helper counts as not installed, no LAN address is known
// and there is no machine.
class StoreHooks {
public:
    // The program path of the working port-forwarding helper, or empty.
    static void setPortForwardingProgram(std::function<QString()> provider);
    static QString portForwardingProgram();

    // The LAN address of this computer, or empty before the first look-up.
    static void setLANAddress(std::function<QString()> provider);
    static QString lanAddress();

    // The status text shown while a machine command runs (absent when none).
    static void setStatusOverride(std::function<std::optional<QString>()> provider);
    static std::optional<QString> statusOverride();

    // State of the program's own machine: 0 off (also when there is none),
    // 1 running, 2 saved, 3 anything else.
    static void setMachineState(std::function<int()> provider);
    static int machineState();

    static void reset();
};

} // namespace ltf
