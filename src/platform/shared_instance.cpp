#include "platform/shared_instance.h"

#include <vector>

namespace ltf {

namespace {
std::mutex& resetMutex()
{
    static std::mutex m;
    return m;
}
std::vector<std::function<void()>>& resets()
{
    static std::vector<std::function<void()>> r;
    return r;
}
} // namespace

void SharedInstances::registerReset(std::function<void()> reset)
{
    std::lock_guard<std::mutex> lock(resetMutex());
    resets().push_back(std::move(reset));
}

void SharedInstances::resetAll()
{
    std::vector<std::function<void()>> copy;
    {
        std::lock_guard<std::mutex> lock(resetMutex());
        copy = resets();
    }
    // Later services depend on earlier ones; tear down in reverse order.
    for (auto it = copy.rbegin(); it != copy.rend(); ++it)
        (*it)();
}

} // namespace ltf
