#include "platform/module.h"

#include "platform/bundle.h"
#include "platform/log.h"
#include "platform/module_file.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QLibrary>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <sys/stat.h>

namespace ltf {

namespace {

const ModuleHost kHost{&Log::write};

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
    QString folder; // setModuleFolder's, when set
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

Loaded load(const QString& folder, const char* name)
{
    const QString file = fileName(name);
    const QString path = folder + QLatin1Char('/') + file;
    const auto failed = [&](const QString& why) {
        return Loaded{nullptr, QStringLiteral("Lanternfold's module %1 could not be loaded from %2: %3. Reinstall Lanternfold.")
                                   .arg(file, folder, why)};
    };
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        if (errno == EACCES)
            return failed(QStringLiteral("the folder cannot be read (%1)").arg(qt_error_string(errno)));
        return failed(QStringLiteral("the file is missing"));
    }
    if (!S_ISREG(status.st_mode))
        return failed(QStringLiteral("the file is missing"));
    // What the file is, read before any of its code runs.
    const ModuleFile module = ModuleFile::read(path);
    if (!module.problem.isEmpty())
        return failed(module.problem);
    if (module.name != name)
        return failed(QStringLiteral("it is the module %1, not %2")
                          .arg(fileName(module.name.left(64).constData()), file));
    if (module.buildId != buildId())
        return failed(QStringLiteral("it was built from other sources than this program (build %1, the program's %2)")
                          .arg(QString::fromLatin1(module.buildId.left(64)), QString::fromLatin1(buildId())));
    // The library stays loaded when the QLibrary object goes.
    QLibrary library(path);
    if (!library.load())
        return failed(library.errorString());
    const auto entry = reinterpret_cast<EntryFunction>(library.resolve("ltf_module_entry"));
    if (!entry)
        return failed(QStringLiteral("it is not a Lanternfold module"));
    if (const void* table = entry(&kHost))
        return Loaded{table, QString()};
    return failed(QStringLiteral("it gave no table"));
}

// The folder, with the modules' lock held.
QString moduleFolder(const LoadedModules& modules)
{
    if (!modules.folder.isEmpty())
        return QDir::cleanPath(modules.folder);
    // Read from the process's environment, which lives as long as the
    // process, as this record does: a module may be loaded on any thread.
    const QString overridden = qEnvironmentVariable("LTF_MODULE_DIR");
    if (!overridden.isEmpty())
        return QDir::cleanPath(overridden);
    return QDir::cleanPath(Bundle::programDirectory() + QStringLiteral("/../lib/lanternfold"));
}

} // namespace

void setModuleFolder(const QString& folder)
{
    LoadedModules& modules = loadedModules();
    std::lock_guard<std::mutex> lock(modules.mutex);
    modules.folder = folder;
}

QString moduleFolder()
{
    LoadedModules& modules = loadedModules();
    std::lock_guard<std::mutex> lock(modules.mutex);
    return moduleFolder(modules);
}

const void* loadModule(const char* name)
{
    LoadedModules& modules = loadedModules();
    std::lock_guard<std::mutex> lock(modules.mutex);
    const QString folder = moduleFolder(modules);
    const QString path = folder + QLatin1Char('/') + fileName(name);
    const auto found = modules.byPath.constFind(path);
    if (found != modules.byPath.constEnd())
        return found->table;
    const Loaded loaded = load(folder, name);
    if (!loaded.table)
        Log::write(loaded.problem);
    modules.byPath.insert(path, loaded);
    return loaded.table;
}

QString moduleProblem(const char* name)
{
    LoadedModules& modules = loadedModules();
    std::lock_guard<std::mutex> lock(modules.mutex);
    return modules.byPath.value(moduleFolder(modules) + QLatin1Char('/') + fileName(name)).problem;
}

} // namespace ltf
