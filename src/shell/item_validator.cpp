#include "shell/item_validator.h"

#include "server/vagrant_helper.h"

#include <QAction>
#include <QVariant>

namespace ltf {

namespace {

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
        if (menuItem && tag == ItemValidator::TagUseCertbot) {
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
    if (tag == ItemValidator::TagMachineCommand) {
        VagrantHelper& helper = VagrantHelper::sharedInstance();
        return helper.allRequiredComponentsAreInstalled() && !helper.commandInProgress();
    }
    return false;
}

} // namespace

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
