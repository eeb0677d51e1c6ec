#include "shell/main_window_controller.h"

#include "server/status_pill_access.h"
#include "shell/app_delegate.h"
#include "shell/item_validator.h"
#include "shell/status_pill.h"

#include <QAction>
#include <QLabel>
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
    auto* spacerLeft = new QWidget(toolbar);
    spacerLeft->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* spacerRight = new QWidget(toolbar);
    spacerRight->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_statusPill = new StatusPillContainer(toolbar);
    toolbar->addWidget(spacerLeft);
    toolbar->addWidget(m_statusPill);
    toolbar->addWidget(spacerRight);

    auto* central = new QWidget(m_window.get());
    auto* layout = new QVBoxLayout(central);
    auto* placeholder = new QLabel(QStringLiteral("Lanternfold"), central);
    placeholder->setAlignment(Qt::AlignCenter);
    layout->addWidget(placeholder);
    m_window->setCentralWidget(central);

    buildMenus(delegate);

    // Long operations below the shell drive the pill's progress bar.
    StatusPillAccess::setProgressHandler([pill = m_statusPill](double progress, bool animated, double duration, bool hide) {
        pill->setProgress(progress, animated, duration, hide);
    });
}

MainWindowController::~MainWindowController()
{
    StatusPillAccess::setProgressHandler(nullptr);
}

void MainWindowController::buildMenus(AppDelegate* delegate)
{
    QMenu* application = m_window->menuBar()->addMenu(QStringLiteral("&Lanternfold"));
    application->addAction(delegate->quitAction());

    QMenu* machine = m_window->menuBar()->addMenu(QStringLiteral("&Virtual Machine"));
    machine->addAction(delegate->mnuBind());
    machine->addAction(delegate->mnuUnbind());

    // Nothing is selected in this window yet: its items see no website.
    for (QMenu* menu : {application, machine})
        ItemValidator::validateMenu(menu);
}

void MainWindowController::showWindow()
{
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

} // namespace ltf
