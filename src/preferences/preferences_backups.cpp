// The Backups pane of the preferences window: the backups folder and the
// backups browser with its restore.
#include "preferences/preferences_window_controller.h"

#include "platform/defaults.h"
#include "platform/file_chooser.h"
#include "platform/workspace.h"
#include "recipes/backups_browser.h"
#include "recipes/import_site_window_controller.h"
#include "store/application_extras.h"
#include "store/keys.h"

#include <QDir>
#include <QFileInfo>
#include <QColumnView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>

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
    // An empty stored value, or one naming the default folder, counts as no choice. Both paths
    // pass through cleanPath first, so a trailing slash or a "..", as in "a/../b", still matches
    // the default. The text field then stays empty.
    if (stored.isEmpty() || QDir::cleanPath(stored) == QDir::cleanPath(ApplicationExtras::defaultBackupsDirectory()))
        return QString();
    return stored;
}

} // namespace

void PreferencesWindowController::setupBackupsBrowser()
{
    m_backupsModel = new BackupsBrowserModel(this);
    backupsBrowser()->setModel(m_backupsModel);
    backupsBrowser()->setColumnWidths({240, 300});
    // The current item follows clicks and the arrow keys alike.
    connect(backupsBrowser()->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { browserCellSelected(); });
    // A reload can change what sits under the current index, so the Restore button is re-evaluated
    // after every model reset as well as on each move of the current item.
    connect(m_backupsModel, &QAbstractItemModel::modelReset, this, [this] { browserCellSelected(); });
    connect(restoreBackupsButton(), &QPushButton::clicked, this, [this] { restoreBackup(); });
    // Restore starts disabled until browserCellSelected first runs.
    restoreBackupsButton()->setEnabled(false);
}

void PreferencesWindowController::setupBackupsUI()
{
    const QString chosen = chosenBackupsDirectory();
    backupsPathTextField()->setText(chosen.isNull() ? QString("") : chosen);
    // resetBackupsDefault and the folder chooser's callback both come back here, so the field and
    // the list are refreshed after every change of folder.
    m_backupsModel->reload();
}

BackupItem* PreferencesWindowController::selectedBackupItem() const
{
    // A null item disables Restore and makes restoreBackup return early.
    return m_backupsModel->itemAt(backupsBrowser()->currentIndex());
}

void PreferencesWindowController::browserCellSelected()
{
    restoreBackupsButton()->setEnabled(selectedBackupItem() != nullptr);
}

void PreferencesWindowController::restoreBackup()
{
    BackupItem* item = selectedBackupItem();
    // An item without a set, a set without a website, or a group website cannot be restored; each
    // case returns silently.
    if (!item || !item->set())
        return;
    const WebsitePtr website = item->set()->website();
    if (!website || website->isGroupValue())
        return;
    // The sheet frees itself when it ends; a new restore replaces the one held.
    m_importSiteWindowController = ImportSiteWindowController::open(website, item->filePath(), this);
}

void PreferencesWindowController::resetBackupsDefault()
{
    Defaults::standard().removeObject(QString::fromLatin1(kBackupsDirectory));
    setupBackupsUI();
}

void PreferencesWindowController::chooseBackupsDefaults()
{
    const QString chosen = chosenBackupsDirectory();
    // The dialog opens in the chosen folder only if it is still a directory; otherwise it opens in
    // the home folder.
    const QString start = !chosen.isEmpty() && QFileInfo(chosen).isDir() ? chosen : QDir::homePath();
    // The chooser may answer after the window has closed. The new folder is still stored, but the
    // guarded pointer keeps the callback from touching a freed window.
    QPointer<PreferencesWindowController> self = this;
    FileChooser::chooseFolder(this, start, [self](std::optional<QString> path) {
        // A cancelled dialog gives no path and changes nothing.
        if (!path)
            return;
        Defaults::standard().setString(QString::fromLatin1(kBackupsDirectory), *path);
        if (self)
            self->setupBackupsUI();
    });
}

void PreferencesWindowController::revealBackupsFolder()
{
    // The folder is asked of ApplicationExtras, not read from the text field, which stays empty
    // while the default is in use.
    Workspace::revealFile(ApplicationExtras::backupsDirectory());
}

} // namespace ltf
