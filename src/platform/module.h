#pragma once

#include <QString>

namespace ltf {

// Code that needs a heavy library (libssh2, OpenSSL's libcrypto, libzip,
// Qt Network, Qt WebSockets, Avahi) is built as a module of its own,
// lanternfold-<name>.so, and loaded the first time it is used: mapping and
// relocating those libraries would cost every start a few milliseconds
// before the first window, for code that start-up does not run.
//
// A module links nothing of the program: what it needs of it comes through
// the host.  It is declared with LTF_MODULE (module_entry.h), which names it
// in its file and exports its entry function; its file also carries the
// build id it was made with.  Before a file is loaded (and so before any of
// its code runs) the program reads both from it (module_file.h) and loads
// only the module it asked for, of its own build id, so the table layouts
// of both sides always agree, and only a file that is whole.

struct ModuleHost {
    void (*log)(const QString& line); // the program's diagnostic log
};

// The table of lanternfold-<name>.so, the module loaded once and kept for the
// life of the process; null when it cannot be loaded, which is logged once
// (moduleProblem tells why).  Thread-safe.
const void* loadModule(const char* name);

template <class Table>
const Table* moduleTable(const char* name)
{
    return static_cast<const Table*>(loadModule(name));
}

// Why lanternfold-<name>.so could not be loaded, as a sentence that names the
// file and the folder it was looked for in and says what to do; empty while
// it has not been tried or when it loaded.
QString moduleProblem(const char* name);

// The folder the program's modules are read from: the one set with
// setModuleFolder, else LTF_MODULE_DIR when that is set (tests), otherwise
// lib/lanternfold beside the program's own bin/ folder.  The build tree has
// the same layout as an installation, so a program uses only the modules
// that were built or installed with it.
QString moduleFolder();
// For tests: the folder modules are read from from now on (empty: back to
// the rule above).  Kept with the loaded modules, for the life of the
// process.
void setModuleFolder(const QString& folder);

// The id of the sources and build settings this program (or module) was
// built from; a module of another id is refused.
const char* buildId();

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

} // namespace ltf
