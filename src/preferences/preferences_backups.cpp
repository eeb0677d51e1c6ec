// The Backups pane of the preferences window: the backups folder and the
// backups browser with its restore.
#include "preferences/preferences_window_controller.h"

#include "platform/defaults.h"
#include "platform/file_chooser.h"
#include "platform/workspace.h"
#include "store/application_extras.h"
#include "store/keys.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>

namespace ltf {

namespace {

QString storedBackupsDirectory()
{
    return Defaults::standard().stringForKey(QString::fromLatin1(kBackupsDirectory));
}

// The stored folder when the user chose one other than the default.
QString chosenBackupsDirectory()
{
    const QString stored = storedBackupsDirectory();
    if (stored.isEmpty() || QDir::cleanPath(stored) == QDir::cleanPath(ApplicationExtras::defaultBackupsDirectory()))
        return QString();
    return stored;
}

} // namespace

void PreferencesWindowController::setupBackupsUI()
{
    backupsPathTextField()->setText(chosenBackupsDirectory().isNull() ? QString("") : chosenBackupsDirectory());
}

void PreferencesWindowController::resetBackupsDefault()
{
    Defaults::standard().removeObject(QString::fromLatin1(kBackupsDirectory));
    setupBackupsUI();
}

void PreferencesWindowController::chooseBackupsDefaults()
{
    const QString chosen = chosenBackupsDirectory();
    const QString start = !chosen.isEmpty() && QFileInfo(chosen).isDir() ? chosen : QDir::homePath();
    QPointer<PreferencesWindowController> self = this;
    FileChooser::chooseFolder(this, start, [self](std::optional<QString> path) {
        if (!path)
            return;
        Defaults::standard().setString(QString::fromLatin1(kBackupsDirectory), *path);
        if (self)
            self->setupBackupsUI();
    });
}

void PreferencesWindowController::revealBackupsFolder()
{
    Workspace::revealFile(ApplicationExtras::backupsDirectory());
}

} // namespace ltf
