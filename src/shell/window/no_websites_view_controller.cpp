/*
 * Shows the empty detail view with two buttons: New Website hands the request to the main window
 * actions reached through ParentViewController, and Getting Started opens the installation guide
 * on the maker's website. The buttons are wired in the constructor and exposed through accessors.
 */
#include "shell/window/no_websites_view_controller.h"

#include "ui_no_websites_view_controller.h"

#include "platform/environment.h"
#include "platform/workspace.h"
#include "shell/keys.h"
#include "shell/main_window_actions.h"

#include <QUrl>

namespace ltf {

NoWebsitesViewController::NoWebsitesViewController(QWidget* parent)
    : ParentViewController(parent)
    , ui(std::make_unique<Ui::NoWebsitesViewController>())
{
    ui->setupUi(this);
    connect(ui->btnNewWebsite, &QPushButton::clicked, this, [this] { newWebsite(); });
    connect(ui->btnGettingStarted, &QPushButton::clicked, this, [this] { gettingStarted(); });
}

NoWebsitesViewController::~NoWebsitesViewController() = default;

QPushButton* NoWebsitesViewController::newWebsiteButton() const { return ui->btnNewWebsite; }
QPushButton* NoWebsitesViewController::gettingStartedButton() const { return ui->btnGettingStarted; }

// Does nothing until a main window controller has been set on this view.
void NoWebsitesViewController::newWebsite()
{
    // The main window reads the modifier keys (Alt makes it a group).
    if (MainWindowActions* main = mainWindowController())
        main->newWebsite();
}

void NoWebsitesViewController::gettingStarted()
{
    // The guide URL is the maker site's base URL with the page path appended as plain text.
    Workspace::openURL(QUrl(Environment::shared().makerWebsiteBaseURL + QString::fromLatin1(kInstallGuidePagePath)));
}

} // namespace ltf
