// The Browsers pane of the preferences window: the picker's browser list
// and domain rules (kept in the shared suite), its options, LTFPicker's
// tray icon and whether LTFPicker is the default web browser.
#include "preferences/preferences_window_controller.h"

#include "picker/browser_helper.h"
#include "picker/keys.h"
#include "platform/defaults.h"
#include "platform/workspace.h"
#include "preferences/browser_tables.h"
#include "preferences/keys.h"
#include "ui_preferences_window_controller.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTimer>

namespace ltf {

namespace {

QString str(const char* text) { return QString::fromLatin1(text); }

// Every Browsers-pane setting except the tray icon lives in this suite, reached through the
// BrowserHelper singleton, not in the standard defaults.
BrowserHelper& helper() { return BrowserHelper::sharedInstance(); }
Defaults& suite() { return helper().ltfDefaults(); }

// Commands reach LTFPicker through its scheme; the desktop starts it when
// it does not run (registered first when it never ran).
void tellPicker(const char* url)
{
    BrowserHelper::tellPicker(str(url));
}

} // namespace

void PreferencesWindowController::setupBrowsers()
{
    m_browsersModel = new SystemBrowsersModel(this);
    QTableView* browsers = systemBrowsersTableView();
    browsers->setModel(m_browsersModel);
    browsers->setSelectionBehavior(QAbstractItemView::SelectRows);
    browsers->setSelectionMode(QAbstractItemView::SingleSelection);
    browsers->verticalHeader()->hide();
    browsers->horizontalHeader()->setSectionResizeMode(SystemBrowsersModel::NameColumn, QHeaderView::Stretch);
    // Rows move by drag and drop within the table (a drop between rows).
    browsers->setDragEnabled(true);
    browsers->setAcceptDrops(true);
    browsers->setDropIndicatorShown(true);
    browsers->setDragDropOverwriteMode(false);
    // The DragDrop mode, a MoveAction default and overwrite mode off make a drop insert rows
    // rather than replace the row under the cursor.
    browsers->setDragDropMode(QAbstractItemView::DragDrop);
    browsers->setDefaultDropAction(Qt::MoveAction);
    // A new browser order changes the domain table's browser columns, so they are rebuilt from the
    // saved list.
    connect(m_browsersModel, &SystemBrowsersModel::reordered, this, [this] { setupDomainsTableView(); });

    m_domainsModel = new BrowserDomainsModel(this);
    domainsTableView()->setModel(m_domainsModel);
    connect(domainsTableView()->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { removeDomainButton()->setEnabled(domainsTableView()->selectionModel()->hasSelection()); });
    connect(m_domainsModel, &QAbstractItemModel::modelReset, this, [this] {
        // A reload drops the selection.
        removeDomainButton()->setEnabled(domainsTableView()->selectionModel()->hasSelection());
    });
    // Remove starts disabled; from here on it follows the selection.
    removeDomainButton()->setEnabled(false);

    connect(m_ui->makeDefaultButton, &QPushButton::clicked, this, [this] { makeDefault(); });
    connect(m_ui->addDomainButton, &QPushButton::clicked, this, [this] { addDomain(); });
    connect(m_ui->removeDomainButton, &QPushButton::clicked, this, [this] { removeDomain(); });
    // These handlers use clicked, which fires only on user clicks. The setChecked calls below load
    // stored values without writing them back to the suite.
    connect(m_ui->chkRunningBrowsers, &QCheckBox::clicked, this, [this] { useRunningChecked(); });
    connect(m_ui->chkShowFullURL, &QCheckBox::clicked, this, [this] { toggleShowFullURL(); });
    connect(m_ui->chkShowPickerOnActiveScreen, &QCheckBox::clicked, this, [this] { toggleShowPickerOnActiveScreen(); });
    // The two picker options show what is stored when the window opens.
    m_ui->chkShowFullURL->setChecked(suite().boolForKey(str(kUserDefaultsShowFullPickerURL)));
    m_ui->chkShowPickerOnActiveScreen->setChecked(suite().boolForKey(str(kUserDefaultsShowPickerOnActiveScreen)));
    // The tray checkbox is bound to this program's own setting, stored
    // before the action runs.
    m_ui->chkShowStatusItem->setChecked(Defaults::standard().boolForKey(str(kShowStatusItem)));
    // The value is stored before showHideStatusItem runs, because that method reads the stored
    // value back to choose which command to send.
    connect(m_ui->chkShowStatusItem, &QCheckBox::clicked, this, [this](bool on) {
        Defaults::standard().setBool(str(kShowStatusItem), on);
        showHideStatusItem();
    });
}

void PreferencesWindowController::observeSharedSuite()
{
    const auto runningChanged = [this] {
        // The value is read at once, but the reload and the checkbox update are deferred to the
        // event loop. With this as the context, a deferred call is dropped if the window is
        // destroyed first.
        const bool onlyRunning = suite().boolForKey(str(kUserDefaultsOnlyShowRunningBrowsers));
        QTimer::singleShot(0, this, [this, onlyRunning] {
            m_browsersModel->reload();
            m_ui->chkRunningBrowsers->setChecked(onlyRunning);
        });
    };
    runningChanged(); // the current value at once
    // The window is the context: a closed window is no longer told.
    connect(&suite(), &Defaults::changed, this, [this, runningChanged](const QString& key) {
        // Only these two keys are acted on; a change to any other key of the suite is ignored.
        if (key == QLatin1String(kUserDefaultsOnlyShowRunningBrowsers))
            runningChanged();
        else if (key == QLatin1String(kSavedBrowsers))
            QTimer::singleShot(0, this, [this] { m_browsersModel->reload(); });
    });
}

void PreferencesWindowController::updateDefaultStatus()
{
    // The window's one-second timer calls this, so a change made through the picker shows up
    // without reopening the pane.
    const bool isDefault = helper().isDefaultBrowser();
    m_ui->defaultStatusLabel->setText(str(isDefault ? kIsDefaultBrowserText : kIsNotDefaultBrowserText));
    // When LTFPicker is already the default there is nothing to ask, so the button is disabled.
    m_ui->makeDefaultButton->setEnabled(!isDefault);
}

void PreferencesWindowController::makeDefault()
{
    // This only sends the request. The label catches up on the next timer tick.
    tellPicker(kPickerMakeDefaultURL);
}

void PreferencesWindowController::showHideStatusItem()
{
    // This reads back the value the checkbox handler has just stored, so it must run after
    // setBool.
    tellPicker(Defaults::standard().boolForKey(str(kShowStatusItem)) ? kPickerShowURL : kPickerHideURL);
}

void PreferencesWindowController::useRunningChecked()
{
    suite().setBool(str(kUserDefaultsOnlyShowRunningBrowsers), m_ui->chkRunningBrowsers->isChecked());
}

void PreferencesWindowController::toggleShowFullURL()
{
    suite().setBool(str(kUserDefaultsShowFullPickerURL), m_ui->chkShowFullURL->isChecked());
}

void PreferencesWindowController::toggleShowPickerOnActiveScreen()
{
    suite().setBool(str(kUserDefaultsShowPickerOnActiveScreen), m_ui->chkShowPickerOnActiveScreen->isChecked());
}

void PreferencesWindowController::setupDomainsTableView()
{
    QStringList paths;
    // There is one column per saved browser, in saved order. An entry without a path gives an
    // empty string, not a skipped column.
    for (const QVariant& browser : helper().savedBrowsers())
        paths << browser.toMap().value(str(kBrowserPath)).toString();
    m_domainsModel->setBrowserColumns(paths);
    BrowserDomainsTableView* table = domainsTableView();
    QHeaderView* header = table->horizontalHeader();
    // Every column from FirstBrowserColumn up to columnCount gets the fixed browser width, however
    // many browsers are saved.
    for (int column = BrowserDomainsModel::FirstBrowserColumn; column < m_domainsModel->columnCount(); ++column) {
        header->setSectionResizeMode(column, QHeaderView::Fixed);
        table->setColumnWidth(column, BrowserDomainsTableView::kBrowserColumnWidth);
    }
    // The spacer column is collapsed to zero width, and fitNameColumn runs only after every other
    // width is set.
    table->setColumnWidth(BrowserDomainsModel::SpacerColumn, 0);
    table->fitNameColumn();
}

void PreferencesWindowController::addDomain()
{
    m_domainsModel->addDomain();
    // The new domain is taken to be the last row. Its name cell is made current and opened for
    // editing at once.
    const QModelIndex name = m_domainsModel->index(m_domainsModel->rowCount() - 1, BrowserDomainsModel::NameColumn);
    domainsTableView()->setCurrentIndex(name);
    domainsTableView()->edit(name);
}

void PreferencesWindowController::removeDomain()
{
    // Only the first selected row is removed; an empty selection does nothing.
    const QModelIndexList selected = domainsTableView()->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    m_domainsModel->removeDomain(selected.first().row());
    // The removal can change the selection, so the button is checked again.
    removeDomainButton()->setEnabled(domainsTableView()->selectionModel()->hasSelection());
}

} // namespace ltf
