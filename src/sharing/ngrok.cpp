#include "sharing/ngrok.h"

#include "platform/dispatch.h"
#include "platform/shared_instance.h"

namespace ltf {

NGROK& NGROK::sharedInstance()
{
    return SharedInstance<NGROK>::get();
}

void NGROK::start() {}

void NGROK::setMainWindow(QWidget*) {}

void NGROK::stopTunnels(const QStringList&, std::function<void()> completionHandler)
{
    if (completionHandler)
        Dispatch::onMain(std::move(completionHandler));
}

void NGROK::terminateAgent() {}

} // namespace ltf
