#pragma once

#include "recipes/export_site_window_controller.h" // held through a QPointer
#include "shell/main_window_actions.h"
#include "shell/window_factory.h"
#include "store/website.h"

#include <QList>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QAction;
class QDialog;
class QLineEdit;
class QMenu;
class QToolBar;

namespace Ui {
class CustomCertificateSheet;
class MainWindowController;
}

namespace ltf {

class AppDelegate;
class RecipeManager;
class GroupSelectedViewController;
class MainViewController;
class NoWebsitesViewController;
class SidebarViewController;
class StatusPillContainer;

// The main window: the sidebar beside the detail area (the website form,
// the group view or the empty view), the toolbar with the status pill, the
// menus, and the actions on websites and groups: creating, deleting,
// saving and applying changes.  Created once, the first time it is shown,
// and kept.
class MainWindowController : public QObject, public MainWindowActions, public MainWindow {
    Q_OBJECT
public:
    explicit MainWindowController(AppDelegate* delegate);
    ~MainWindowController() override;

    QMainWindow* window() const override { return m_window.get(); }
    QWidget* sidebarView() const;
    QWidget* mainView() const;
    QToolBar* toolbar() const;
    StatusPillContainer* statusPill() const { return m_statusPill; }
    SidebarViewController* sidebarViewController() const override { return m_sidebarViewController; }
    MainViewController* mainViewController() const { return m_mainViewController; }
    // Made when first shown (null before).
    GroupSelectedViewController* groupSelectedViewController() const { return m_groupSelectedViewController; }
    NoWebsitesViewController* noWebsitesViewController() const { return m_noWebsitesViewController; }

    QAction* toolbarNew() const;
    QAction* toolbarDelete() const;
    QAction* toolbarSave() const;
    QAction* toolbarTerminal() const;
    QAction* toolbarAccess() const;
    QAction* toolbarError() const;
    QAction* toolbarHome() const;
    // The window's own menu items by their object name (for example
    // "mnuNewGroup"), or null.
    QAction* menuAction(const QString& name) const;

    void showWindow() override;
    void ensureMinimumWindowSize();

    // ---- Selection and views
    const QString& selectedGUID() const { return m_selectedGUID; }
    void setSelectedGUID(const QString& guid) override;
    void showMainView();
    void showGroupSelectedView();
    void showNoWebsitesView();
    void showViewController(QWidget* controller);
    void setupToolbarItems();

    bool validateMenuItem(QAction* item) const;
    bool validateToolbarItem(QAction* item) const;

    // ---- Actions
    void newWebsite() override;
    void newWebsiteWithinCurrentSelection() override;
    void newGroup() override;
    void newGroupWithinCurrentSelection() override;
    void deleteWebsite() override;
    void revealInFinder();
    void openTerminal();
    void renameGroup();
    void toggleShowFavIcons();
    void toggleShowStatusIcons();
    void repairLaunchdPortBindings();

    // ---- Saving and applying changes
    // Commits the edit in progress, saves the store, then applies the
    // changes (or offers to power the machine on).
    void saveChanges();
    // Commits the edit in progress of the detail form.
    void commitPendingEdit() override;
    // Pill feedback now, the apply after the apply delay.
    void runApplyChanges();

    // ---- Installs, backups and certificates (main_window_install_actions.cpp)
    void installWordPress();
    void installKirby();
    void installPHPMyAdmin();
    void installDrupal();
    void installJoomla();
    // True when the website may receive an install; otherwise says why.
    bool assertWebsiteIsValidBeforeInstall(const WebsitePtr& website);
    void backupWebsite();
    void restoreWebsiteBackup();
    void importCustomCertificate();
    void chooseCertificateFile();
    void choosePrivateKeyFile();
    void chooseChainFile();
    void doCertificateImport();
    void cancelCertificate();
    void certificateHelp();
    void removeCustomCertificate();
    void useCertbotSelected();

    RecipeManager* recipeManager() const { return m_recipeManager.get(); }
    ExportSiteWindowController* exportSiteWindowController() const { return m_exportSiteWindowController; }
    QDialog* sheetCustomCertificate() const { return m_sheetCustomCertificate; }
    QLineEdit* txtCertificateFile() const;
    QLineEdit* txtPrivateKeyFile() const;
    QLineEdit* txtChainFile() const;

private:
    // Makes a detail view the window's own: hidden until shown.
    template <class Controller>
    Controller* adopt(Controller* controller);
    struct Install;
    void install(const Install& install);
    void buildInstallMenuItems(QMenu* menu);
    void chooseCertificatePart(QLineEdit* field);
    // Tells, on the certificate sheet, why nothing was imported.
    void showCertificateNotImported(const QString& informative);
    void askToApply(const char* message, const QString& informative);
    void awakeFromNib();
    void windowDidLoad();
    void buildToolbar(AppDelegate* delegate);
    void buildMenus(AppDelegate* delegate);
    QAction* addMenuAction(QMenu* menu, const char* name, const char* title, int tag, void (MainWindowController::*action)());
    void createRecord(bool isGroup, const WebsitePtr& parentGroup);
    WebsitePtr selectedWebsite() const;
    WebsitePtr recordWithGUID(const QString& guid) const;
    // Sheets go on the window while it is shown; else they are application-modal.
    QWidget* sheetWindow() const;
    // Return presses defaultButton (a destructive question's safe answer).
    void beginSheet(const QString& message, const QString& informative, const QStringList& buttons,
                    std::function<void(int button, bool suppressed)> completion, bool suppressionButton = false,
                    int defaultButton = 0);

    std::unique_ptr<QMainWindow> m_window;
    std::unique_ptr<Ui::MainWindowController> ui;
    AppDelegate* m_delegate = nullptr;
    StatusPillContainer* m_statusPill = nullptr;          // held by the toolbar
    SidebarViewController* m_sidebarViewController = nullptr; // held by sidebarView
    MainViewController* m_mainViewController = nullptr;   // held by the window
    GroupSelectedViewController* m_groupSelectedViewController = nullptr;
    NoWebsitesViewController* m_noWebsitesViewController = nullptr;
    QList<QAction*> m_windowActions; // the window's own menu items
    QMenu* m_websiteMenu = nullptr;
    QString m_selectedGUID;
    bool m_windowDidLoad = false;
    std::unique_ptr<RecipeManager> m_recipeManager;
    QPointer<ExportSiteWindowController> m_exportSiteWindowController;
    QDialog* m_sheetCustomCertificate = nullptr; // held by the window
    std::unique_ptr<Ui::CustomCertificateSheet> m_certificateUi;
};

// The main window as the application's window factory makes it.
inline std::unique_ptr<MainWindow> makeMainWindow(AppDelegate* delegate)
{
    return std::make_unique<MainWindowController>(delegate);
}

} // namespace ltf
