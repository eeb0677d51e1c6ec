/*
 * Builds the single main window: a toolbar that centers the status pill between two spacers, and a
 * split view with the sidebar on the left and a placeholder detail area on the right. The
 * constructor also installs the pill's progress handler in StatusPillAccess and registers the
 * window with MainWindowAccess; the destructor clears both before m_window, which owns the pill,
 * is destroyed. Menu items are wired to AppDelegate slots or take the delegate's own actions, and
 * are validated once when built.
 */
#include "shell/main_window_controller.h"

#include "server/main_window_access.h"
#include "server/status_pill_access.h"
#include "shell/app_delegate.h"
#include "shell/item_validator.h"
#include "shell/ltf_split_view.h"
#include "shell/sidebar_view_controller.h"
#include "shell/status_pill.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QVBoxLayout>

namespace ltf {

MainWindowController::MainWindowController(AppDelegate* delegate)
    : m_window(std::make_unique<QMainWindow>())
{
    m_window->setWindowTitle(QStringLiteral("Lanternfold"));
    m_window->setMinimumSize(800, 500);

    auto* toolbar = m_window->addToolBar(QStringLiteral("Toolbar"));
    toolbar->setMovable(false);
    // Two expanding spacers, one on each side, keep the pill centered in the toolbar.
    auto* spacerLeft = new QWidget(toolbar);
    spacerLeft->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* spacerRight = new QWidget(toolbar);
    spacerRight->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_statusPill = new StatusPillContainer(toolbar);
    toolbar->addWidget(spacerLeft);
    toolbar->addWidget(m_statusPill);
    toolbar->addWidget(spacerRight);

    // The sidebar on the left, the detail area on the right.
    auto* split = new LTFSplitView(m_window.get());
    m_sidebarViewController = new SidebarViewController(split);
    split->addWidget(m_sidebarViewController);
    auto* detail = new QWidget(split);
    auto* layout = new QVBoxLayout(detail);
    auto* placeholder = new QLabel(QStringLiteral("Lanternfold"), detail);
    placeholder->setAlignment(Qt::AlignCenter);
    layout->addWidget(placeholder);
    split->addWidget(detail);
    // The sidebar starts at 200 pixels and the detail area at 600, matching the 800-pixel minimum
    // width.
    split->setSizes({200, 600});
    m_window->setCentralWidget(split);
    // Loaded only after the sidebar sits in the split view.
    m_sidebarViewController->reloadSidebarWithGuidToSelect();

    buildMenus(delegate);

    // Long operations below the shell drive the pill's progress bar.
    StatusPillAccess::setProgressHandler([pill = m_statusPill](double progress, bool animated, double duration, bool hide) {
        pill->setProgress(progress, animated, duration, hide);
    });
    MainWindowAccess::setWindow(m_window.get());
}

MainWindowController::~MainWindowController()
{
    StatusPillAccess::setProgressHandler(nullptr);
    MainWindowAccess::setWindow(nullptr);
}

void MainWindowController::buildMenus(AppDelegate* delegate)
{
    QMenu* application = m_window->menuBar()->addMenu(QStringLiteral("&Lanternfold"));
    QAction* about = application->addAction(QStringLiteral("About Lanternfold"));
    about->setObjectName(QStringLiteral("mnuAbout"));
    QObject::connect(about, &QAction::triggered, delegate, &AppDelegate::showAboutWindow);
    QAction* newsletter = application->addAction(QStringLiteral("Join Newsletter..."));
    newsletter->setObjectName(QStringLiteral("mnuJoinNewsletter"));
    QObject::connect(newsletter, &QAction::triggered, delegate, &AppDelegate::joinNewsletter);
    QAction* preferences = application->addAction(QStringLiteral("Preferences..."));
    preferences->setObjectName(QStringLiteral("mnuPreferences"));
    preferences->setShortcut(QKeySequence::Preferences);
    QObject::connect(preferences, &QAction::triggered, delegate, &AppDelegate::showPreferences);
    QAction* updates = application->addAction(QStringLiteral("Check for Updates..."));
    updates->setObjectName(QStringLiteral("mnuCheckForUpdates"));
    QObject::connect(updates, &QAction::triggered, delegate, &AppDelegate::checkForUpdates);
    // These four items are tagged TagAlways for the validator.
    for (QAction* item : {about, newsletter, preferences, updates})
        ItemValidator::setTag(item, ItemValidator::TagAlways);
    application->addSeparator();
    // The quit action belongs to the delegate and is shared, not created here.
    application->addAction(delegate->quitAction());

    QMenu* machine = m_window->menuBar()->addMenu(QStringLiteral("&Virtual Machine"));
    machine->addAction(delegate->mnuBind());
    machine->addAction(delegate->mnuUnbind());
    machine->addSeparator();
    // A null entry in the delegate's list becomes a separator.
    for (QAction* action : delegate->machineMenuActions()) {
        if (action)
            machine->addAction(action);
        else
            machine->addSeparator();
    }

    // Nothing is selected in this window yet: its items see no website.
    for (QMenu* menu : {application, machine})
        ItemValidator::validateMenu(menu);
}

void MainWindowController::showWindow()
{
    // Raising and activating bring the window to the front even when it is already shown.
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

} // namespace ltf
