#pragma once

#include "recipes/backup_restore.h"
#include "recipes/database_rows_model.h"
#include "store/website.h"

#include <QDialog>
#include <QPointer>
#include <QTemporaryDir>
#include <QVariantMap>

#include <memory>
#include <optional>

class QProgressBar;
class QPushButton;
class QTableView;

namespace Ui {
class ImportSiteWindowController;
}

namespace ltf {

// The sheet that puts a backup bundle back into a website: it unpacks the
// bundle, lists its databases with a tick box each (those chosen for the
// website ticked), and on Import replaces the website folder's content and
// recreates the ticked databases.  A bundle that cannot be read, or a
// restore that fails before the folder was swapped, changes nothing and is
// told to the user.  Main thread.
class ImportSiteWindowController : public QDialog {
    Q_OBJECT
public:
    ImportSiteWindowController(WebsitePtr website, QString filename, QWidget* parentWindow = nullptr);
    ~ImportSiteWindowController() override;

    // Makes the sheet and opens it window-modal on parentWindow (the main
    // window when null); it frees itself when it ends.
    static ImportSiteWindowController* open(WebsitePtr website, const QString& filename, QWidget* parentWindow = nullptr);

    const WebsitePtr& website() const { return m_website; }
    const QString& filename() const { return m_filename; }
    QWidget* parentWindow() const { return m_parentWindow; }
    const std::optional<QVariantMap>& info() const { return m_info; }
    DatabaseRowsModel* arrayController() const { return m_rows; }
    QTableView* tableView() const;
    QPushButton* cancelButton() const;
    QPushButton* importButton() const;
    QProgressBar* spinner() const;
    // True while the sheet unpacks or restores.
    bool isBusy() const { return m_busy; }

    void importBackup();
    void cancel();

signals:
    // The sheet ended: after a restore (restored says whether the files
    // were put back) or Cancel.
    void ended(bool restored);

private:
    void windowDidLoad();
    void doInitialImport();
    void setBusy(bool busy);

    std::unique_ptr<Ui::ImportSiteWindowController> m_ui;
    WebsitePtr m_website;
    QString m_filename;
    QPointer<QWidget> m_parentWindow;
    std::optional<QVariantMap> m_info;
    DatabaseRowsModel* m_rows = nullptr;
    std::shared_ptr<QTemporaryDir> m_unpackFolder;
    BackupRestore::Bundle m_bundle; // what was read of it
    bool m_busy = false;
    bool m_readable = false;
};

} // namespace ltf
