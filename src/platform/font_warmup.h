#pragma once

#include <thread>

namespace ltf {

// Reads the system's font configuration on a second thread while the
// application starts.  Fontconfig parses every configuration file and maps
// every font cache the first time a text is measured, which takes longer
// than making the application object; Qt's font database then finds it
// done.  The configuration is the process's shared one, so nothing changes
// but when the work happens.
class FontWarmup {
public:
    FontWarmup();
    ~FontWarmup();
    FontWarmup(const FontWarmup&) = delete;
    FontWarmup& operator=(const FontWarmup&) = delete;

    // Waits for the warm-up started by the living FontWarmup, if any: called
    // before the first window measures a text, so that Qt does not read the
    // configuration a second time beside it.
    static void finish();

private:
    std::thread m_thread;
};

} // namespace ltf
