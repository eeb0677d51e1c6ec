#pragma once

#include <QString>
#include <QVariant>

namespace ltf {

// The program's own bundle: its version values and its resource files.
class Bundle {
public:
    static QString shortVersionString(); // CFBundleShortVersionString
    static QString bundleVersion();      // CFBundleVersion
    static QString name();
    static QString identifier();         // com.fernhollow.Lanternfold
    // Info values by key (CFBundleShortVersionString, CFBundleVersion,
    // CFBundleName, CFBundleIdentifier, OFSubmitFeedbackURL).
    static QVariant objectForInfoDictionaryKey(const QString& key);

    // The folder holding the resource files: LTF_RESOURCES_DIR when set
    // (tests), otherwise share/lanternfold beside the program's own bin/
    // folder, in an installation as in the build tree (never another
    // installation's).
    static QString resourcesDirectory();
    // The folder of the running program's file.
    static QString programDirectory();
    // Path of resource "<name>.<type>" (type may be empty), or empty when missing.
    static QString pathForResource(const QString& name, const QString& type = QString());
};

} // namespace ltf
