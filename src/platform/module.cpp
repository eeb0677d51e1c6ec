#include "platform/module.h"

#include "platform/environment.h"
#include "platform/log.h"
#include "platform/shared_instance.h"

#include "build_config.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLibrary>

#include <mutex>

namespace ltf {

namespace {

const ModuleHost kHost{&Log::write};

// What each module file gave, failures included, so that each is tried
// (and a failure logged) once.
struct LoadedModules {
    std::mutex mutex;
    QHash<QString, const void*> tables;
};

QString moduleFile(const QString& name)
{
    const QString file = QStringLiteral("lanternfold-%1.so").arg(name);
    const QStringList folders = moduleFolders();
    for (const QString& folder : folders)
        if (QFileInfo(folder + QLatin1Char('/') + file).isFile())
            return folder + QLatin1Char('/') + file;
    return folders.value(0) + QLatin1Char('/') + file;
}

} // namespace

QStringList moduleFolders()
{
    const QString overridden = Environment::shared().moduleDirectory;
    if (!overridden.isEmpty())
        return {overridden};
    QStringList folders;
    if (QCoreApplication::instance())
        folders << QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/lanternfold"));
    folders << QStringLiteral(LTF_BUILD_MODULE_DIR) << QStringLiteral(LTF_INSTALLED_MODULE_DIR);
    return folders;
}

const void* loadModule(const char* name, const char* entry)
{
    LoadedModules& loaded = SharedInstance<LoadedModules>::get();
    std::lock_guard<std::mutex> lock(loaded.mutex);
    const QString file = moduleFile(QString::fromLatin1(name));
    const auto found = loaded.tables.constFind(file);
    if (found != loaded.tables.constEnd())
        return found.value();
    // The library stays loaded when the QLibrary object goes.
    QLibrary library(file);
    const auto function = reinterpret_cast<ModuleEntry>(library.resolve(entry));
    const void* table = function ? function(&kHost) : nullptr;
    if (!table)
        Log::write(QStringLiteral("The module %1 could not be loaded (%2); reinstall Lanternfold")
                       .arg(file, library.errorString()));
    loaded.tables.insert(file, table);
    return table;
}

} // namespace ltf
