#pragma once

#include "shell/window/parent_view_controller.h"
#include "store/website.h"

#include <memory>

class QLabel;
class QPushButton;

namespace Ui {
class GroupSelectedViewController;
}

namespace ltf {

// The detail view of a selected group: its name, and a button that opens
// the group's websites in the browser.  Follows every store save.
class GroupSelectedViewController : public ParentViewController {
    Q_OBJECT
public:
    explicit GroupSelectedViewController(QWidget* parent = nullptr);
    ~GroupSelectedViewController() override;

    WebsitePtr group() const { return m_group; }
    // Shows the group (null: none); the view refreshes on the main loop.
    void setGroup(const WebsitePtr& group);

    QLabel* label() const;
    QPushButton* openAllButton() const;

    void openAllWebsites();

private:
    void refresh();
    void managedObjectContextObjectsDidChange();

    std::unique_ptr<Ui::GroupSelectedViewController> ui;
    WebsitePtr m_group;
};

} // namespace ltf
