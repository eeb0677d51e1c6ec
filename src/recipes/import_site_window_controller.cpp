/*
 * Runs the dialog that restores a website from a backup bundle. On load it unpacks the bundle in
 * the background into a temporary folder under the working directory. It then fills the
 * DatabaseRowsModel from the bundle's rows, ticking the website's remembered databases, or shows
 * an alert when the bundle cannot be opened. Import runs BackupRestore::restore in the background
 * with the ticked rows, emits ended, closes the dialog and reports a failed or partial result on
 * the parent window. The unpack folder is shared by pointer with each background task, so it lasts
 * as long as any of them still uses it.
 */
#include "recipes/import_site_window_controller.h"

#include "platform/alerts.h"
#include "platform/dispatch.h"
#include "platform/window_keys.h"
#include "recipes/backup_restore.h"
#include "recipes/keys.h"
#include "server/keys.h"
#include "server/main_window_access.h"
#include "store/application_extras.h"
#include "ui_import_site_window_controller.h"

#include <QDir>
#include <QHeaderView>

#include <optional>

namespace ltf {

namespace {

// The first few lines, then how many more there are.
QString shortList(const QStringList& all)
{
    // mid keeps at most kRestoreLeftOutShown entries, and one extra line counts the rest: with a
    // limit of 5 and 8 entries, 5 lines plus one line for the remaining 3.
    QStringList lines = all.mid(0, kRestoreLeftOutShown);
    if (all.size() > lines.size())
        lines << QString::fromLatin1(kRestoreLeftOutMoreFormat).arg(all.size() - lines.size());
    return lines.join(QLatin1Char('\n'));
}

// One line per part of the backup that was left out, the first few of them.
QString leftOutList(const QStringList& leftOut)
{
    return QString::fromLatin1(kRestoreLeftOutListFormat).arg(shortList(leftOut));
}

// What the user is told when a restore did not go wholly through; nothing
// when it did.
std::optional<Alert> restoreAlert(const BackupRestore::Outcome& outcome)
{
    Alert alert;
    // A general error comes first, then failed databases, then left-out parts; only the
    // left-out-only case is informational.
    if (!outcome.error.isEmpty()) {
        alert.messageText = QString::fromLatin1(kRestoreFailedMessage);
        alert.informativeText = QString::fromLatin1(kRestoreFailedInformativeFormat).arg(outcome.error);
    } else if (!outcome.failedDatabases.isEmpty()) {
        // The message differs by whether any database was restored at all.
        alert.messageText = QString::fromLatin1(outcome.restoredDatabases.isEmpty() ? kRestoreDatabasesFailedMessage
                                                                                     : kRestoreSomeDatabasesFailedMessage);
        alert.informativeText = QString::fromLatin1(kRestoreDatabasesFailedInformativeFormat).arg(shortList(outcome.failedDatabases));
        if (!outcome.leftOut.isEmpty())
            alert.informativeText += QStringLiteral("\n\n") + leftOutList(outcome.leftOut);
    } else if (!outcome.leftOut.isEmpty()) {
        alert.messageText = QString::fromLatin1(kRestoreLeftOutMessage);
        alert.informativeText = QString::fromLatin1(kRestoreLeftOutInformativeFormat).arg(leftOutList(outcome.leftOut));
        alert.style = Alert::Style::Informational;
    } else {
        // Nothing to report means a full restore.
        return std::nullopt;
    }
    return alert;
}

} // namespace

ImportSiteWindowController::ImportSiteWindowController(WebsitePtr website, QString filename, QWidget* parentWindow)
    : QDialog(parentWindow)
    , m_ui(std::make_unique<Ui::ImportSiteWindowController>())
    , m_website(std::move(website))
    , m_filename(std::move(filename))
    , m_parentWindow(parentWindow)
{
    m_ui->setupUi(this);
    m_rows = new DatabaseRowsModel(this);
    m_ui->tableView->setModel(m_rows);
    m_ui->tableView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    connect(m_ui->importButton, &QPushButton::clicked, this, &ImportSiteWindowController::importBackup);
    connect(m_ui->cancelButton, &QPushButton::clicked, this, &ImportSiteWindowController::cancel);
    closeOnEscape(this, m_ui->cancelButton);
    windowDidLoad();
}

// The unpack folder goes with the sheet (a running unpack keeps it until it ends).
ImportSiteWindowController::~ImportSiteWindowController() = default;

ImportSiteWindowController* ImportSiteWindowController::open(WebsitePtr website, const QString& filename,
                                                             QWidget* parentWindow)
{
    // Without a given parent, the dialog attaches to the main window.
    QWidget* parent = parentWindow ? parentWindow : MainWindowAccess::window();
    auto* sheet = new ImportSiteWindowController(std::move(website), filename, parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->QDialog::open();
    return sheet;
}

QTableView* ImportSiteWindowController::tableView() const { return m_ui->tableView; }
QPushButton* ImportSiteWindowController::cancelButton() const { return m_ui->cancelButton; }
QPushButton* ImportSiteWindowController::importButton() const { return m_ui->importButton; }
QProgressBar* ImportSiteWindowController::spinner() const { return m_ui->spinner; }

void ImportSiteWindowController::setBusy(bool busy)
{
    m_busy = busy;
    m_ui->cancelButton->setEnabled(!busy);
    // Import stays disabled until the bundle has been read, even when the dialog is not busy.
    m_ui->importButton->setEnabled(!busy && m_readable);
    m_ui->tableView->setEnabled(!busy);
    m_ui->spinner->setVisible(busy);
}

void ImportSiteWindowController::windowDidLoad()
{
    // The dialog starts busy because no row can be shown until the bundle is unpacked.
    setBusy(true);
    doInitialImport();
}

void ImportSiteWindowController::doInitialImport()
{
    const QString working = ApplicationExtras::workingDirectory();
    // Each load makes a new temporary folder; copies of the shared pointer in the tasks keep it
    // until the last holder is gone, after which QTemporaryDir removes it.
    m_unpackFolder = std::make_shared<QTemporaryDir>(working + QLatin1Char('/') + QString::fromLatin1(kRestoreWorkingTemplate));
    QPointer<ImportSiteWindowController> self(this);
    const QStringList chosen = m_website->defaultsDatabases();
    // The task captures copies, never this, and reaches the dialog only through the QPointer on
    // the main thread.
    Dispatch::background([self, folder = m_unpackFolder, bundlePath = m_filename, chosen, working] {
        BackupRestore::Bundle bundle;
        if (folder->isValid()) {
            bundle = BackupRestore::openBundle(bundlePath, folder->path());
        } else {
            // A folder that could not be made is given the System cause, so the alert says the
            // bundle could not be opened here rather than that it is unreadable.
            bundle.error = QStringLiteral("Cannot make a folder in %1.").arg(working);
            bundle.cause = ZipArchive::Cause::System;
        }
        Dispatch::onMain([self, bundle, chosen] {
            if (!self)
                return;
            self->m_readable = bundle.ok;
            self->m_bundle = bundle;
            QList<QVariantMap> rows;
            if (bundle.ok) {
                self->m_info = bundle.info;
                // Each row is copied and ticked when its name is among the remembered databases.
                for (QVariantMap row : bundle.rows) {
                    row.insert(QString::fromLatin1(kBackupRowSelected),
                               chosen.contains(row.value(QString::fromLatin1(kBackupRowName)).toString()) ? 1 : 0);
                    rows << row;
                }
            }
            // The model is reset even when opening failed, then with an empty list.
            self->m_rows->setRows(rows);
            self->setBusy(false);
            if (!bundle.ok) {
                // The System cause points at this machine; any other cause points at the bundle.
                const bool here = bundle.cause == ZipArchive::Cause::System;
                Alert alert;
                alert.messageText = QString::fromLatin1(here ? kRestoreCannotOpenMessage : kRestoreUnreadableMessage);
                alert.informativeText = QString::fromLatin1(here ? kRestoreCannotOpenInformativeFormat : kRestoreUnreadableInformativeFormat)
                                            .arg(bundle.error);
                Alerts::beginSheet(alert, self, nullptr);
            }
        });
    });
}

void ImportSiteWindowController::importBackup()
{
    if (!m_readable)
        return;
    setBusy(true);
    QPointer<ImportSiteWindowController> self(this);
    QPointer<QWidget> parentWindow = m_parentWindow;
    Dispatch::background([self, parentWindow, folder = m_unpackFolder, bundle = m_bundle, localPath = m_website->localPath(),
                          rows = m_rows->selectedRows()] {
        Q_UNUSED(folder) // the unpack folder stays while the restore runs
        BackupRestore::Outcome outcome = BackupRestore::restore(bundle, localPath, rows);
        // Parts left out while opening come first, then those left out by the restore.
        outcome.leftOut = bundle.leftOut + outcome.leftOut;
        Dispatch::onMain([self, parentWindow, outcome] {
            if (self) {
                // ended is true when there is no general error, so a restore with some failed
                // databases still reports true.
                emit self->ended(outcome.error.isEmpty());
                self->accept();
            }
            // The dialog has just closed, so the alert goes on the parent window, or on the main
            // window once that parent is gone.
            if (const std::optional<Alert> alert = restoreAlert(outcome))
                Alerts::beginSheet(*alert, parentWindow ? parentWindow.data() : MainWindowAccess::window(), nullptr);
        });
    });
}

void ImportSiteWindowController::cancel()
{
    // Cancelling always reports false, matching an import that did not happen.
    emit ended(false);
    reject();
}

} // namespace ltf
