#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace ltf {

// Process-wide single instances ("sharedInstance"), created on first use and
// kept for the life of the process.  Tests tear them all down between cases
// through resetAll(), so that each case starts from a fresh home folder.
class SharedInstances {
public:
    static void registerReset(std::function<void()> reset);
    static void resetAll();
};

template <class T>
class SharedInstance {
public:
    static T& get()
    {
        std::lock_guard<std::recursive_mutex> lock(mutex());
        auto& slot = instance();
        if (!slot) {
            slot.reset(new T());
            if (!registered()) {
                registered() = true;
                SharedInstances::registerReset([] {
                    std::unique_ptr<T> old;
                    {
                        std::lock_guard<std::recursive_mutex> l(mutex());
                        old = std::move(instance());
                    }
                });
            }
        }
        return *slot;
    }

    static bool exists()
    {
        std::lock_guard<std::recursive_mutex> lock(mutex());
        return instance() != nullptr;
    }

private:
    static std::recursive_mutex& mutex()
    {
        static std::recursive_mutex m;
        return m;
    }
    static std::unique_ptr<T>& instance()
    {
        static std::unique_ptr<T> p;
        return p;
    }
    static bool& registered()
    {
        static bool r = false;
        return r;
    }
};

} // namespace ltf
