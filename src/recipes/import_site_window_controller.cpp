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

namespace ltf {

namespace {

// One line per part of the backup that was left out, the first few of them.
QString leftOutList(const QStringList& leftOut)
{
    QStringList lines = leftOut.mid(0, kRestoreLeftOutShown);
    if (leftOut.size() > lines.size())
        lines << QString::fromLatin1(kRestoreLeftOutMoreFormat).arg(leftOut.size() - lines.size());
    return QString::fromLatin1(kRestoreLeftOutListFormat).arg(lines.join(QLatin1Char('\n')));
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
    m_ui->importButton->setEnabled(!busy && m_readable);
    m_ui->tableView->setEnabled(!busy);
    m_ui->spinner->setVisible(busy);
}

void ImportSiteWindowController::windowDidLoad()
{
    setBusy(true);
    doInitialImport();
}

void ImportSiteWindowController::doInitialImport()
{
    const QString working = ApplicationExtras::workingDirectory();
    m_unpackFolder = std::make_shared<QTemporaryDir>(working + QLatin1Char('/') + QString::fromLatin1(kRestoreWorkingTemplate));
    QPointer<ImportSiteWindowController> self(this);
    const QStringList chosen = m_website->defaultsDatabases();
    Dispatch::background([self, folder = m_unpackFolder, bundlePath = m_filename, chosen, working] {
        BackupRestore::Bundle bundle;
        if (folder->isValid())
            bundle = BackupRestore::openBundle(bundlePath, folder->path());
        else
            bundle.error = QStringLiteral("Cannot make a folder in %1.").arg(working);
        Dispatch::onMain([self, bundle, chosen] {
            if (!self)
                return;
            self->m_readable = bundle.ok;
            QList<QVariantMap> rows;
            if (bundle.ok) {
                self->m_info = bundle.info;
                self->m_leftOut = bundle.leftOut;
                for (QVariantMap row : bundle.rows) {
                    row.insert(QString::fromLatin1(kBackupRowSelected),
                               chosen.contains(row.value(QString::fromLatin1(kBackupRowName)).toString()) ? 1 : 0);
                    rows << row;
                }
            }
            self->m_rows->setRows(rows);
            self->setBusy(false);
            if (!bundle.ok) {
                Alert alert;
                alert.messageText = QString::fromLatin1(kRestoreUnreadableMessage);
                alert.informativeText = QString::fromLatin1(kRestoreUnreadableInformativeFormat).arg(bundle.error);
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
    Dispatch::background([self, parentWindow, folder = m_unpackFolder, localPath = m_website->localPath(),
                          rows = m_rows->selectedRows(), leftOut = m_leftOut] {
        BackupRestore::Outcome outcome = BackupRestore::restore(folder->path(), localPath, rows);
        outcome.leftOut = leftOut + outcome.leftOut;
        Dispatch::onMain([self, parentWindow, outcome] {
            if (self) {
                emit self->ended(outcome.error.isEmpty());
                self->accept();
            }
            Alert alert;
            if (!outcome.error.isEmpty()) {
                alert.messageText = QString::fromLatin1(kRestoreFailedMessage);
                alert.informativeText = QString::fromLatin1(kRestoreFailedInformativeFormat).arg(outcome.error);
            } else if (outcome.databasesFailed) {
                alert.messageText = QString::fromLatin1(kRestoreDatabasesFailedMessage);
                alert.informativeText = QString::fromLatin1(kRestoreDatabasesFailedInformative);
                if (!outcome.leftOut.isEmpty())
                    alert.informativeText += QStringLiteral("\n\n") + leftOutList(outcome.leftOut);
            } else if (!outcome.leftOut.isEmpty()) {
                alert.messageText = QString::fromLatin1(kRestoreLeftOutMessage);
                alert.informativeText = QString::fromLatin1(kRestoreLeftOutInformativeFormat).arg(leftOutList(outcome.leftOut));
                alert.style = Alert::Style::Informational;
            } else {
                return;
            }
            Alerts::beginSheet(alert, parentWindow ? parentWindow.data() : MainWindowAccess::window(), nullptr);
        });
    });
}

void ImportSiteWindowController::cancel()
{
    emit ended(false);
    reject();
}

} // namespace ltf
