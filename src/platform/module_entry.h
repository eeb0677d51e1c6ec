#pragma once

// Declares the module in a module's source, once, after its table:
//
//     LTF_MODULE(kZipModuleName, kModule)
//
// names the module in its file (the section .ltf_module_name, which the
// program reads before it loads the file, module_file.h) and exports its
// entry function.  The build id the module was made with is in its file
// too (.ltf_build_id, from the generated build_id.cpp).

#include "platform/module.h"

#include <QtGlobal>

#include <cstddef>

namespace ltf {
// Keeps the host and sets up what every module shares with the process.
void enterModule(const ModuleHost* host);

template <std::size_t N>
struct ModuleNameNote {
    char text[N];
};
template <std::size_t N>
constexpr ModuleNameNote<N> moduleNameNote(const char (&name)[N])
{
    ModuleNameNote<N> note{};
    for (std::size_t i = 0; i < N; ++i)
        note.text[i] = name[i];
    return note;
}
} // namespace ltf

#define LTF_MODULE(name, table)                                                       \
    [[gnu::used, gnu::section(".ltf_module_name")]] static constexpr auto ltf_module_name_note = \
        ltf::moduleNameNote(name);                                                    \
    extern "C" Q_DECL_EXPORT const void* ltf_module_entry(const ltf::ModuleHost* host) \
    {                                                                                 \
        ltf::enterModule(host);                                                       \
        return &(table);                                                              \
    }
