/*
 * Holds one process-wide set of provider callbacks, which later services install so the store can
 * ask for port forwarding, LAN address, status text and machine state without depending on those
 * services. Each setter replaces one callback under a shared mutex. Each getter copies its
 * callback out under the lock and calls it only after the lock is released, so a provider that
 * calls a setter does not block on the mutex. Without a callback, the getters answer an empty
 * string, no value or 0. reset clears all four callbacks.
 */
#include "store/store_hooks.h"

#include <mutex>

namespace ltf {

namespace {
struct Hooks {
    std::mutex mutex;
    std::function<QString()> portForwarding;
    std::function<QString()> lanAddress;
    std::function<std::optional<QString>()> statusOverride;
    std::function<int()> machineState;
};
Hooks& hooks()
{
    // A function-local static, built on first use, so the hooks exist even when they are set
    // during another static's initialisation.
    static Hooks h;
    return h;
}
template <class F>
F get(F Hooks::*member)
{
    std::lock_guard<std::mutex> lock(hooks().mutex);
    return hooks().*member;
}
template <class F>
void set(F Hooks::*member, F value)
{
    std::lock_guard<std::mutex> lock(hooks().mutex);
    hooks().*member = std::move(value);
}
} // namespace

void StoreHooks::setPortForwardingProgram(std::function<QString()> provider) { set(&Hooks::portForwarding, std::move(provider)); }
QString StoreHooks::portForwardingProgram()
{
    auto provider = get(&Hooks::portForwarding);
    return provider ? provider() : QString();
}

void StoreHooks::setLANAddress(std::function<QString()> provider) { set(&Hooks::lanAddress, std::move(provider)); }
QString StoreHooks::lanAddress()
{
    auto provider = get(&Hooks::lanAddress);
    return provider ? provider() : QString();
}

void StoreHooks::setStatusOverride(std::function<std::optional<QString>()> provider) { set(&Hooks::statusOverride, std::move(provider)); }
std::optional<QString> StoreHooks::statusOverride()
{
    auto provider = get(&Hooks::statusOverride);
    return provider ? provider() : std::nullopt;
}

void StoreHooks::setMachineState(std::function<int()> provider) { set(&Hooks::machineState, std::move(provider)); }
int StoreHooks::machineState()
{
    auto provider = get(&Hooks::machineState);
    return provider ? provider() : 0;
}

void StoreHooks::reset()
{
    std::lock_guard<std::mutex> lock(hooks().mutex);
    hooks().portForwarding = nullptr;
    hooks().lanAddress = nullptr;
    hooks().statusOverride = nullptr;
    hooks().machineState = nullptr;
}

} // namespace ltf
