#pragma once

// Declares the module in a module's source, once, after its table:
//
//     LTF_MODULE(kModule)
//
// exports the build id the module was made with and its entry function.

#include "platform/module.h"

#include <QtGlobal>

namespace ltf {
// Keeps the host and sets up what every module shares with the process.
void enterModule(const ModuleHost* host);
} // namespace ltf

#define LTF_MODULE(table)                                                            \
    extern "C" Q_DECL_EXPORT const char* ltf_module_build_id() { return ltf::buildId(); } \
    extern "C" Q_DECL_EXPORT const void* ltf_module_entry(const ltf::ModuleHost* host) \
    {                                                                                \
        ltf::enterModule(host);                                                      \
        return &(table);                                                             \
    }
