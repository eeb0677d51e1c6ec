#pragma once

#include <QByteArray>
#include <QString>

namespace ltf {

// What a module's file says of itself, read from its ELF headers without
// loading it, so that none of its code (constructors included) runs before
// the program knows it is the module asked for, of its own build, and whole:
// the dynamic loader maps a file cut short by a full disk or a broken update
// and crashes on the part that is not there (SIGBUS).
struct ModuleFile {
    // Empty when the file is an ELF shared object whose every part lies
    // within the file; otherwise why not, in words for the user.
    QString problem;
    QByteArray name;    // section .ltf_module_name (LTF_MODULE)
    QByteArray buildId; // section .ltf_build_id

    static ModuleFile read(const QString& path);
};

} // namespace ltf
