#include "sharing/bonjour_advertiser.h"

#include "platform/shared_instance.h"

namespace ltf {

BonjourAdvertiser& BonjourAdvertiser::sharedInstance()
{
    return SharedInstance<BonjourAdvertiser>::get();
}

} // namespace ltf
