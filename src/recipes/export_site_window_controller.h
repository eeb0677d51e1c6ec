#pragma once

#include "recipes/database_rows_model.h"
#include "store/website.h"

#include <QDialog>

#include <memory>

class QProgressBar;
class QPushButton;
class QTableView;

namespace Ui {
class ExportSiteWindowController;
}

namespace ltf {

// The sheet that backs up one website: the machine's databases with a tick
// box each (those chosen last time ticked), Save and Cancel.  While the
// bundle is written the controls are disabled and the spinner runs; the
// writer's end closes the sheet.  Main thread.
class ExportSiteWindowController : public QDialog {
    Q_OBJECT
public:
    explicit ExportSiteWindowController(WebsitePtr website, QWidget* parent = nullptr);
    ~ExportSiteWindowController() override;

    // Makes the sheet for website and opens it window-modal on the main
    // window; it frees itself when it ends.
    static ExportSiteWindowController* open(WebsitePtr website);

    const WebsitePtr& website() const { return m_website; }
    DatabaseRowsModel* databasesArrayController() const { return m_rows; }
    QTableView* tableView() const;
    QPushButton* cancelButton() const;
    QPushButton* saveButton() const;
    QProgressBar* spinner() const;

    void saveBackup();
    void cancel();

private:
    void windowDidLoad();
    void setBusy(bool busy);

    std::unique_ptr<Ui::ExportSiteWindowController> m_ui;
    WebsitePtr m_website;
    DatabaseRowsModel* m_rows = nullptr;
};

} // namespace ltf
