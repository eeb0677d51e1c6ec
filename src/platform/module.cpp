#include "platform/module.h"

#include "platform/environment.h"
#include "platform/log.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLibrary>

#include <cstring>
#include <mutex>

namespace ltf {

namespace {

const ModuleHost kHost{&Log::write};

using BuildIdFunction = const char* (*)();
using EntryFunction = const void* (*)(const ModuleHost* host);

struct Loaded {
    const void* table = nullptr;
    QString problem;
};

// What each module file gave, failures included, so that each is tried (and
// a failure logged) once.  Modules are never unloaded, so this record lives as
// long as the process: it is never torn down, not even at exit, while a
// thread may still be loading one.
struct LoadedModules {
    std::mutex mutex;
    QHash<QString, Loaded> byPath;
};

LoadedModules& loadedModules()
{
    static auto* modules = new LoadedModules();
    return *modules;
}

QString fileName(const char* name)
{
    return QStringLiteral("lanternfold-%1.so").arg(QLatin1String(name));
}

Loaded load(const QString& folder, const QString& file)
{
    const QString path = folder + QLatin1Char('/') + file;
    const auto failed = [&](const QString& why) {
        return Loaded{nullptr, QStringLiteral("Lanternfold's module %1 could not be loaded from %2: %3. Reinstall Lanternfold.")
                                   .arg(file, folder, why)};
    };
    if (!QFileInfo(path).isFile())
        return failed(QStringLiteral("the file is missing"));
    // The library stays loaded when the QLibrary object goes.
    QLibrary library(path);
    if (!library.load())
        return failed(library.errorString());
    const auto moduleBuildId = reinterpret_cast<BuildIdFunction>(library.resolve("ltf_module_build_id"));
    const auto entry = reinterpret_cast<EntryFunction>(library.resolve("ltf_module_entry"));
    if (!moduleBuildId || !entry)
        return failed(QStringLiteral("it is not a Lanternfold module"));
    if (std::strcmp(moduleBuildId(), buildId()) != 0)
        return failed(QStringLiteral("it was built from other sources than this program (build %1, the program's %2)")
                          .arg(QString::fromLatin1(moduleBuildId()), QString::fromLatin1(buildId())));
    if (const void* table = entry(&kHost))
        return Loaded{table, QString()};
    return failed(QStringLiteral("it gave no table"));
}

} // namespace

QString moduleFolder()
{
    const QString overridden = Environment::shared().moduleDirectory;
    if (!overridden.isEmpty())
        return QDir::cleanPath(overridden);
    // Beside the program's own folder, whether or not an application object
    // exists; the program does not move while it runs.
    static const QString besideProgram = QDir::cleanPath(
        QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath()
        + QStringLiteral("/../lib/lanternfold"));
    return besideProgram;
}

const void* loadModule(const char* name)
{
    LoadedModules& modules = loadedModules();
    std::lock_guard<std::mutex> lock(modules.mutex);
    const QString folder = moduleFolder();
    const QString path = folder + QLatin1Char('/') + fileName(name);
    const auto found = modules.byPath.constFind(path);
    if (found != modules.byPath.constEnd())
        return found->table;
    const Loaded loaded = load(folder, fileName(name));
    if (!loaded.table)
        Log::write(loaded.problem);
    modules.byPath.insert(path, loaded);
    return loaded.table;
}

QString moduleProblem(const char* name)
{
    LoadedModules& modules = loadedModules();
    std::lock_guard<std::mutex> lock(modules.mutex);
    return modules.byPath.value(moduleFolder() + QLatin1Char('/') + fileName(name)).problem;
}

} // namespace ltf
