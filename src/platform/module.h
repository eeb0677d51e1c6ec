#pragma once

#include <QString>

namespace ltf {

// Code that needs a heavy library (libssh2 and OpenSSL's libcrypto) is built
// as a module of its own, lanternfold-<name>.so, and loaded the first time it
// is used: mapping and relocating those libraries would cost every start a
// few milliseconds before the first window, for code that start-up does not
// run.
//
// A module exports one C function, named by its interface's version, that
// takes the ModuleHost and answers the module's table of functions.  A
// module links nothing of the program: what it needs of it comes through the
// host.

struct ModuleHost {
    void (*log)(const QString& line); // the program's diagnostic log
};

using ModuleEntry = const void* (*)(const ModuleHost* host);

// The table that entry of lanternfold-<name>.so answers, the module loaded
// once (and never unloaded); null when the module cannot be found or
// loaded, which is logged once.  Thread-safe.
const void* loadModule(const char* name, const char* entry);

template <class Table>
const Table* moduleTable(const char* name, const char* entry)
{
    return static_cast<const Table*>(loadModule(name, entry));
}

// Inside a module: the host its entry function was given, and its log.
inline const ModuleHost*& moduleHost()
{
    static const ModuleHost* host = nullptr;
    return host;
}
inline void moduleLog(const QString& line)
{
    if (const ModuleHost* host = moduleHost())
        host->log(line);
}

// Where modules are looked for, in order: beside an installed program
// (<prefix>/lib/lanternfold), the build tree's module folder, the install
// prefix's; only LTF_MODULE_DIR when that is set.
QStringList moduleFolders();

} // namespace ltf
