#include "sharing/refresh_manager.h"

#include "platform/shared_instance.h"

namespace ltf {

RefreshManager& RefreshManager::sharedInstance()
{
    return SharedInstance<RefreshManager>::get();
}

} // namespace ltf
