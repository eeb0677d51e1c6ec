#pragma once

#include "store/website.h"

#include <functional>

class QAction;
class QMenu;
class QToolBar;

namespace ltf {

// The one enabling rule for menu and toolbar items, by the item's tag.
// Every responder that validates items hands the item and its current
// website (or nothing) to this rule and enables the item by the answer.
//
// An item's tag is an int held in the QAction's dynamic property "tag"
// (setTag/tag below); an action without the property has tag 0, which is
// never enabled.  Menus and toolbars share QActions: validateMenuItem also
// keeps the check mark of the Let's Encrypt item (tag 33; the action is
// made checkable), validateToolbarItem never touches it.
class ItemValidator {
public:
    enum Tag {
        TagAlways = 1,           // always enabled
        TagRecord = 2,           // a website or a group is given
        TagWebsite = 3,          // a website (not a group) is given
        TagGroup = 4,            // a group is given
        TagComponents = 5,       // Vagrant, VirtualBox and the machine are installed
        TagMachineCommand = 6,   // ... and no Vagrant command is running
        // Machine commands that act only in some states of the machine: each
        // is enabled as tag 6 is, and only while the machine is in a state
        // that the command changes.
        TagPowerOn = 61,         // the machine does not run (off, paused, aborted, ...)
        TagPowerOff = 62,        // the machine is not powered off
        TagMachineRunning = 63,  // the machine runs (restart, pause)
        TagMachinePaused = 64,   // the machine is paused, its state saved (resume)
        TagUseCertbot = 33,      // menus: a website is given, checked by its useCertbot; toolbars: never
        TagAlwaysToo = 999,      // always enabled
    };

    static constexpr const char* kTagProperty = "tag";

    static void setTag(QAction* item, int tag);
    static int tag(const QAction* item);

    // Whether the item is enabled; may set the check state of tag 33.
    static bool validateMenuItem(QAction* item, const WebsitePtr& website);
    static bool validateToolbarItem(QAction* item, const WebsitePtr& website);

    // Wiring: the items of the menu are validated each time it is about to
    // show, and the items of the menu or toolbar before a key press in their
    // window reaches the shortcuts (so a shortcut fires exactly when its item
    // would be enabled).  website answers the responder's current website
    // (empty: none).  Submenus need their own call.  Widgets placed in a
    // toolbar are left as they are.
    using WebsiteProvider = std::function<WebsitePtr()>;
    static void validateMenu(QMenu* menu, WebsiteProvider website = {});
    static void validateToolbar(QToolBar* toolbar, WebsiteProvider website = {});
};

} // namespace ltf
