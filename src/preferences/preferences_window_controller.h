#pragma once

#include "recipes/import_site_window_controller.h" // held through a QPointer
#include "shell/window_factory.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class QAction;
class QActionGroup;
class QCheckBox;
class QColumnView;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QTimer;
class QToolBar;

namespace Ui {
class PreferencesWindowController;
}

namespace ltf {

class BackupItem;
class BackupsBrowserModel;
class BrowserDomainsModel;
class BrowserDomainsTableView;
class SystemBrowsersModel;

// The preferences window: a toolbar over four panes (General, Sharing,
// Backups, Browsers).  The controller is the window; it frees itself when
// closed, taking its default-status timer and its observation of the shared
// suite with it.  Main thread.
class PreferencesWindowController : public QWidget, public PreferencesPanes {
    Q_OBJECT
public:
    explicit PreferencesWindowController(QWidget* parent = nullptr);
    ~PreferencesWindowController() override;

    void showWindow();

    // ---- Panes (toolbar actions)
    void showGeneral();
    void showSharing();
    void showBackups() override;
    void showBrowser() override;
    void setSelectedItemIdentifier(const QString& identifier) override;
    QString selectedItemIdentifier() const;
    // Swaps the content to view: the window grows or shrinks by the height
    // difference with its top edge in place, the panes cross-fade (0.25 s).
    void swapToView(QWidget* view, bool animated);
    // Makes view fill parent.
    static void pinView(QWidget* view, QWidget* parent);
    // The pane shown (the content view's first subview).
    QWidget* currentView() const;
    // True while a swap animates.
    bool isSwapping() const;

    // ---- Sharing
    // Asks, then draws a new PIN and share identifier (retiring the old one).
    void generateNewPin();
    // A four-digit PIN in 1000...9998 that differs from current.
    static QString drawPIN(const QString& current);
    void shareChange();

    // ---- Backups
    void setupBackupsUI();
    // The Restore button is enabled exactly when a bundle is selected.
    void browserCellSelected();
    // Opens the restore sheet for the selected bundle of a website.
    void restoreBackup();
    BackupItem* selectedBackupItem() const;
    void resetBackupsDefault();
    void chooseBackupsDefaults();
    void revealBackupsFolder();

    // ---- Browsers
    void updateDefaultStatus();
    void setupDomainsTableView();
    void makeDefault();
    void showHideStatusItem();
    void useRunningChecked();
    void toggleShowFullURL();
    void toggleShowPickerOnActiveScreen();
    void addDomain();
    void removeDomain();

    void openAppStore();

    // The default-status timer (for tests: one per window).
    QTimer* defaultStatusTimer() const { return m_defaultStatusTimer; }

    QWidget* generalView() const;
    QWidget* sharingView() const;
    QWidget* backupsView() const;
    QWidget* browserView() const;
    QToolBar* toolbar() const { return m_toolbar; }
    QAction* toolbarItem(const QString& identifier) const;
    QPlainTextEdit* txtVirtualHostDirectives() const;
    QPlainTextEdit* txtDirectoryDirectives() const;
    QLineEdit* backupsPathTextField() const;
    QColumnView* backupsBrowser() const;
    QPushButton* restoreBackupsButton() const;
    QLabel* defaultStatusLabel() const;
    QPushButton* makeDefaultButton() const;
    QTableView* systemBrowsersTableView() const;
    BrowserDomainsTableView* domainsTableView() const;
    QPushButton* removeDomainButton() const;
    QCheckBox* chkRunningBrowsers() const;
    SystemBrowsersModel* browsersModel() const { return m_browsersModel; }
    BrowserDomainsModel* domainsModel() const { return m_domainsModel; }
    BackupsBrowserModel* backupsModel() const { return m_backupsModel; }
    ImportSiteWindowController* importSiteWindowController() const { return m_importSiteWindowController; }
    // A widget of the window's interface by name (tests, screenshots).
    template <typename T>
    T* control(const char* name) const { return findChild<T*>(QString::fromLatin1(name)); }

private:
    void windowDidLoad();
    void setupToolbar();
    void setupGeneral();
    void setupSharing();
    void setupBackups();
    void setupBackupsBrowser();
    void setupBrowsers();
    void observeSharedSuite();
    void showPane(const QString& identifier, const QString& title, QWidget* view);
    void updatePINLabel();

    std::unique_ptr<Ui::PreferencesWindowController> m_ui;
    QToolBar* m_toolbar = nullptr;
    QActionGroup* m_toolbarItems = nullptr;
    QTimer* m_defaultStatusTimer = nullptr;
    SystemBrowsersModel* m_browsersModel = nullptr;
    BrowserDomainsModel* m_domainsModel = nullptr;
    BackupsBrowserModel* m_backupsModel = nullptr;
    QPointer<ImportSiteWindowController> m_importSiteWindowController;
    QPointer<QObject> m_swap; // the running swap animation
};

} // namespace ltf
