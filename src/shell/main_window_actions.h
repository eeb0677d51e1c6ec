#pragma once

#include <QString>

namespace ltf {

class SidebarViewController;

// What the sidebar and the detail views ask of the main window: the
// selection they report and the actions they forward.  The main window
// controller answers it; tests record the calls.
class MainWindowActions {
public:
    virtual ~MainWindowActions() = default;
    // The guid of the record selected in the sidebar; null when none.
    virtual void setSelectedGUID(const QString& guid) = 0;
    virtual void newWebsite() = 0;
    virtual void newGroup() = 0;
    virtual void newWebsiteWithinCurrentSelection() = 0;
    virtual void newGroupWithinCurrentSelection() = 0;
    virtual void deleteWebsite() = 0;
    // The window's sidebar, when there is one.
    virtual SidebarViewController* sidebarViewController() const { return nullptr; }
};

} // namespace ltf
