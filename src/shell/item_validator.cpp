#include "shell/item_validator.h"

#include "server/vagrant_helper.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QPointer>
#include <QToolBar>
#include <QVariant>
#include <QWidgetAction>

#include <optional>
#include <vector>

namespace ltf {

namespace {

bool machineCommandsAreAvailable()
{
    VagrantHelper& helper = VagrantHelper::sharedInstance();
    return helper.allRequiredComponentsAreInstalled() && !helper.commandInProgress();
}

// The state of the program's machine as last read from Vagrant's index;
// powered off when there is none.
int machineState()
{
    const std::optional<VagrantEnvironment>& machine = VagrantHelper::sharedInstance().ltfEnvironment();
    return machine ? machine->state() : VagrantEnvironment::PoweredOff;
}

// Whether the machine command of that tag changes a machine in that state;
// nothing for tags of other items.
std::optional<bool> actsInState(int tag, int state)
{
    switch (tag) {
    case ItemValidator::TagPowerOn:
        return state != VagrantEnvironment::Running;
    case ItemValidator::TagPowerOff:
        return state != VagrantEnvironment::PoweredOff;
    case ItemValidator::TagMachineRunning:
        return state == VagrantEnvironment::Running;
    case ItemValidator::TagMachinePaused:
        return state == VagrantEnvironment::Paused;
    default:
        return std::nullopt;
    }
}

bool validate(QAction* item, const WebsitePtr& website, bool menuItem)
{
    const int tag = ItemValidator::tag(item);
    if (menuItem && tag == ItemValidator::TagUseCertbot) {
        item->setCheckable(true);
        item->setChecked(false);
    }
    if (tag == ItemValidator::TagAlwaysToo || tag == ItemValidator::TagAlways)
        return true;
    if (website) {
        if (tag == ItemValidator::TagRecord)
            return true;
        // A group has no certificate: the switch is for websites only.
        if (menuItem && tag == ItemValidator::TagUseCertbot && !website->isGroupValue()) {
            item->setChecked(website->useCertbotValue());
            return true;
        }
        if (tag == ItemValidator::TagWebsite && !website->isGroupValue())
            return true;
        if (tag == ItemValidator::TagGroup && website->isGroupValue())
            return true;
    }
    if (tag == ItemValidator::TagComponents)
        return VagrantHelper::sharedInstance().allRequiredComponentsAreInstalled();
    if (tag == ItemValidator::TagMachineCommand)
        return machineCommandsAreAvailable();
    if (const std::optional<bool> acts = actsInState(tag, machineState()))
        return *acts && machineCommandsAreAvailable();
    return false;
}

// Validates the wired menus and toolbars of a window before its shortcuts
// are looked up: the key press is offered as a shortcut override first.
class ShortcutValidation : public QObject {
public:
    struct Wired {
        QPointer<QWidget> widget; // a QMenu or a QToolBar
        bool menu;
        ItemValidator::WebsiteProvider website;
    };

    static ShortcutValidation& instance()
    {
        static auto* validation = new ShortcutValidation;
        return *validation;
    }

    void add(QWidget* widget, bool menu, ItemValidator::WebsiteProvider website)
    {
        std::erase_if(m_wired, [](const Wired& wired) { return !wired.widget; });
        m_wired.push_back({widget, menu, std::move(website)});
    }

    static void validate(const Wired& wired)
    {
        const WebsitePtr website = wired.website ? wired.website() : nullptr;
        for (QAction* action : wired.widget->actions()) {
            // A widget placed in a toolbar (the status pill, a spacer) keeps
            // its own state: disabling its action would grey it out.
            if (action->isSeparator() || action->menu() || qobject_cast<QWidgetAction*>(action))
                continue;
            action->setEnabled(wired.menu ? ItemValidator::validateMenuItem(action, website)
                                          : ItemValidator::validateToolbarItem(action, website));
        }
    }

protected:
    // A menu is a window of its own: it belongs to the window of its menu bar.
    static QWidget* owningWindow(QWidget* widget)
    {
        while (qobject_cast<QMenu*>(widget) && widget->parentWidget())
            widget = widget->parentWidget();
        return widget->window();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::ShortcutOverride)
            return false;
        // The override travels up from the focus widget: validate once.
        QWidget* focus = QApplication::focusWidget();
        if (focus && watched != focus)
            return false;
        QWidget* window = watched->isWidgetType() ? static_cast<QWidget*>(watched)->window() : QApplication::activeWindow();
        if (!window)
            return false;
        const std::vector<Wired> wired = m_wired; // a validation may show or close windows
        for (const Wired& each : wired)
            if (each.widget && owningWindow(each.widget) == window)
                validate(each);
        return false;
    }

private:
    ShortcutValidation()
        : QObject(QCoreApplication::instance())
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

    std::vector<Wired> m_wired;
};

} // namespace

void ItemValidator::validateMenu(QMenu* menu, WebsiteProvider website)
{
    if (!menu || !QCoreApplication::instance())
        return;
    ShortcutValidation::Wired wired{menu, true, std::move(website)};
    QObject::connect(menu, &QMenu::aboutToShow, menu, [wired] { ShortcutValidation::validate(wired); });
    ShortcutValidation::validate(wired);
    ShortcutValidation::instance().add(menu, true, wired.website);
}

void ItemValidator::validateToolbar(QToolBar* toolbar, WebsiteProvider website)
{
    if (!toolbar || !QCoreApplication::instance())
        return;
    ShortcutValidation::validate({toolbar, false, website});
    ShortcutValidation::instance().add(toolbar, false, std::move(website));
}

void ItemValidator::setTag(QAction* item, int tag)
{
    if (item)
        item->setProperty(kTagProperty, tag);
}

int ItemValidator::tag(const QAction* item)
{
    return item ? item->property(kTagProperty).toInt() : 0;
}

bool ItemValidator::validateMenuItem(QAction* item, const WebsitePtr& website)
{
    return item && validate(item, website, true);
}

bool ItemValidator::validateToolbarItem(QAction* item, const WebsitePtr& website)
{
    return item && validate(item, website, false);
}

} // namespace ltf
