/*
 * Starts fontconfig's initialisation on a thread of its own when a FontWarmup is made and records
 * that thread, so that finish, from the destructor or any caller, joins it under a mutex.
 */
#include "platform/font_warmup.h"

#include <fontconfig/fontconfig.h>

#include <mutex>

namespace ltf {

namespace {
std::mutex warmupMutex;
std::thread* runningWarmup = nullptr;
} // namespace

FontWarmup::FontWarmup()
    : m_thread([] { FcInit(); })
{
    std::lock_guard<std::mutex> lock(warmupMutex);
    runningWarmup = &m_thread;
}

FontWarmup::~FontWarmup()
{
    finish();
}

void FontWarmup::finish()
{
    std::lock_guard<std::mutex> lock(warmupMutex);
    if (runningWarmup && runningWarmup->joinable())
        runningWarmup->join();
    // Cleared so later calls, the destructor's among them, have nothing left to join.
    runningWarmup = nullptr;
}

} // namespace ltf
