// Built into every module (not into the program): what a module does as
// the program loads it.
#include "platform/module_entry.h"

#include <openssl/crypto.h>

namespace ltf {

void enterModule(const ModuleHost* host)
{
    moduleHost() = host;
    // libcrypto is shared by the modules (SSH, TLS keys, libzip, Qt's TLS
    // back end) and set up by whichever is loaded first, before any of them
    // uses it: without its clean-up at exit, which would tear it down under
    // work still running on other threads as the process ends.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

} // namespace ltf
