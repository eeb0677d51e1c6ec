#include "picker/browser_helper.h"

#include "platform/shared_instance.h"

namespace ltf {

BrowserHelper& BrowserHelper::sharedInstance()
{
    return SharedInstance<BrowserHelper>::get();
}

void BrowserHelper::setup() {}

void BrowserHelper::hidePickerWindow() {}

} // namespace ltf
