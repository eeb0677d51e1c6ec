#pragma once

#include "shell/window/parent_view_controller.h"

#include <memory>

class QPushButton;

namespace Ui {
class NoWebsitesViewController;
}

namespace ltf {

// The detail view when nothing is selected: invites the user to make a
// website and links to the installation guide.
class NoWebsitesViewController : public ParentViewController {
    Q_OBJECT
public:
    explicit NoWebsitesViewController(QWidget* parent = nullptr);
    ~NoWebsitesViewController() override;

    QPushButton* newWebsiteButton() const;
    QPushButton* gettingStartedButton() const;

    void newWebsite();
    void gettingStarted();

private:
    std::unique_ptr<Ui::NoWebsitesViewController> ui;
};

} // namespace ltf
