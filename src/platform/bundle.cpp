/*
 * Answers the program's fixed identity values from build-config macros and literals, maps
 * info-dictionary keys onto them, and finds resource files relative to the running executable.
 * pathForResource builds on resourcesDirectory, which builds on programDirectory; both environment
 * overrides are read again on every call.
 */
#include "platform/bundle.h"

#include "build_config.h"
#include "platform/environment.h"

#include <QDir>
#include <QFileInfo>

namespace ltf {

QString Bundle::shortVersionString() { return QStringLiteral(LTF_BUNDLE_SHORT_VERSION); }
QString Bundle::bundleVersion() { return QStringLiteral(LTF_BUNDLE_VERSION); }
QString Bundle::name() { return QStringLiteral("Lanternfold"); }
QString Bundle::identifier() { return QStringLiteral("com.fernhollow.Lanternfold"); }

// Key matching is exact and case-sensitive; any other key gives an invalid QVariant.
QVariant Bundle::objectForInfoDictionaryKey(const QString& key)
{
    if (key == QLatin1String("CFBundleShortVersionString"))
        return shortVersionString();
    if (key == QLatin1String("CFBundleVersion"))
        return bundleVersion();
    if (key == QLatin1String("CFBundleName"))
        return name();
    if (key == QLatin1String("CFBundleIdentifier"))
        return identifier();
    if (key == QLatin1String("OFSubmitFeedbackURL")) {
        // A non-empty LTF_FEEDBACK_URL wins; unset or empty falls back to the maker website base
        // URL plus "/feedback/submit".
        const QByteArray overridden = qgetenv("LTF_FEEDBACK_URL");
        if (!overridden.isEmpty())
            return QString::fromUtf8(overridden);
        return Environment::shared().makerWebsiteBaseURL + QStringLiteral("/feedback/submit");
    }
    return QVariant();
}

// Follows the /proc/self/exe link to the real executable file and caches its folder in a
// function-local static on the first call.
QString Bundle::programDirectory()
{
    // Whether or not an application object exists; the program does not
    // move while it runs.
    static const QString directory =
        QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
    return directory;
}

QString Bundle::resourcesDirectory()
{
    // Read on each call, so changing the variable while running takes effect at once.
    const QByteArray overridden = qgetenv("LTF_RESOURCES_DIR");
    if (!overridden.isEmpty())
        return QString::fromUtf8(overridden);
    // One rule, as for the modules: <prefix>/bin/lanternfold reads
    // <prefix>/share/lanternfold, and the build tree is laid out alike.
    return QDir::cleanPath(programDirectory() + QStringLiteral("/../share/lanternfold"));
}

QString Bundle::pathForResource(const QString& name, const QString& type)
{
    // Name "Defaults" with type "plist" gives "Defaults.plist"; an empty type leaves the name
    // unchanged.
    const QString file = type.isEmpty() ? name : name + QLatin1Char('.') + type;
    const QString path = resourcesDirectory() + QLatin1Char('/') + file;
    // Only existence is checked, so a folder with that name is returned too.
    return QFileInfo::exists(path) ? path : QString();
}

} // namespace ltf
