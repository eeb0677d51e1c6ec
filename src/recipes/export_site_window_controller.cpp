/*
 * Runs the dialog that backs up one website. It lists the machine's databases with tick boxes and
 * pre-ticks the ones the website remembered. The constructor builds the UI, binds a
 * DatabaseRowsModel to the table and calls windowDidLoad; the database list arrives through a
 * callback and is added row by row on the main thread. On Save, saveBackup installs a completion
 * handler on the shared Configurator, stores the ticked names on the website and starts the
 * backup. The controls stay disabled until the handler closes the dialog, which also raises an
 * alert when the backup failed.
 */
#include "recipes/export_site_window_controller.h"

#include "platform/alerts.h"
#include "platform/dispatch.h"
#include "platform/window_keys.h"
#include "recipes/keys.h"
#include "server/configurator.h"
#include "server/keys.h"
#include "server/main_window_access.h"
#include "ui_export_site_window_controller.h"

#include <QHeaderView>
#include <QPointer>

namespace ltf {

ExportSiteWindowController::ExportSiteWindowController(WebsitePtr website, QWidget* parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::ExportSiteWindowController>())
    , m_website(std::move(website))
{
    m_ui->setupUi(this);
    m_rows = new DatabaseRowsModel(this);
    m_ui->tableView->setModel(m_rows);
    m_ui->tableView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    connect(m_ui->saveButton, &QPushButton::clicked, this, &ExportSiteWindowController::saveBackup);
    connect(m_ui->cancelButton, &QPushButton::clicked, this, &ExportSiteWindowController::cancel);
    closeOnEscape(this, m_ui->cancelButton);
    windowDidLoad();
}

ExportSiteWindowController::~ExportSiteWindowController() = default;

ExportSiteWindowController* ExportSiteWindowController::open(WebsitePtr website)
{
    // The dialog frees itself when it closes, so the returned pointer does not outlive it.
    auto* sheet = new ExportSiteWindowController(std::move(website), MainWindowAccess::window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->QDialog::open();
    return sheet;
}

QTableView* ExportSiteWindowController::tableView() const { return m_ui->tableView; }
QPushButton* ExportSiteWindowController::cancelButton() const { return m_ui->cancelButton; }
QPushButton* ExportSiteWindowController::saveButton() const { return m_ui->saveButton; }
QProgressBar* ExportSiteWindowController::spinner() const { return m_ui->spinner; }

// Disables every control and shows the spinner while work runs; Cancel is disabled too, so the
// buttons cannot end the dialog in the middle of a backup.
void ExportSiteWindowController::setBusy(bool busy)
{
    m_ui->cancelButton->setEnabled(!busy);
    m_ui->saveButton->setEnabled(!busy);
    m_ui->tableView->setEnabled(!busy);
    m_ui->spinner->setVisible(busy);
}

void ExportSiteWindowController::windowDidLoad()
{
    setBusy(false);
    const QStringList chosen = m_website->defaultsDatabases();
    // The callbacks hold a QPointer, so a dialog that closed before the list arrived is skipped
    // instead of touched.
    QPointer<ExportSiteWindowController> self(this);
    Configurator::sharedInstance().listDatabases([self, chosen](const QStringList& names) {
        // Rows are added on the main thread because the model feeds a view.
        Dispatch::onMain([self, chosen, names] {
            if (!self)
                return;
            // A name is ticked when it is among the website's remembered databases: with {a}
            // remembered and names {a, b} listed, a is ticked and b is not.
            for (const QString& name : names)
                self->m_rows->addRow({{QString::fromLatin1(kBackupRowName), name},
                                      {QString::fromLatin1(kBackupRowSelected), chosen.contains(name) ? 1 : 0}});
        });
    });
}

void ExportSiteWindowController::saveBackup()
{
    setBusy(true);
    QPointer<ExportSiteWindowController> self(this);
    // The handler is installed before backupWebsite is called, so it is already in place when the
    // backup begins.
    Configurator::sharedInstance().setCompletionHandler([self](const Configurator::BackupResult& result) {
        Dispatch::onMain([self, result] {
            // The dialog closes whatever the result, so the alert goes on the main window rather
            // than on the dialog.
            if (self)
                self->accept();
            Alert alert;
            // An empty bundle path means no bundle was written. A bundle with some failed dumps
            // gets a different alert that lists their names one per line. Full success returns
            // without any alert.
            if (result.bundlePath.isEmpty()) {
                alert.messageText = QString::fromLatin1(kExportFailedMessage);
                alert.informativeText = QString::fromLatin1(kExportFailedInformativeFormat).arg(result.error);
            } else if (!result.failedDatabases.isEmpty()) {
                alert.messageText = QString::fromLatin1(kExportDumpsFailedMessage);
                alert.informativeText =
                    QString::fromLatin1(kExportDumpsFailedInformativeFormat).arg(result.failedDatabases.join(QLatin1Char('\n')));
            } else {
                return;
            }
            Alerts::beginSheet(alert, MainWindowAccess::window(), nullptr);
        });
    });
    // The ticked names are stored on the website before the backup starts, so the next export
    // pre-ticks them whatever this backup's result.
    m_website->setDefaultDatabases(m_rows->selectedNames());
    // content() passes every row with its selected flag, not only the ticked ones.
    Configurator::sharedInstance().backupWebsite(*m_website, m_rows->content());
}

void ExportSiteWindowController::cancel()
{
    reject();
}

} // namespace ltf
