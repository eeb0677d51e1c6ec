/*
 * Makes the live-refresh server through the websocket module's function table: a null result when
 * the module's table cannot be had, otherwise the module's server, owned by the caller.
 */
#include "sharing/refresh_server.h"

#include "platform/module.h"

namespace ltf {

std::unique_ptr<RefreshServer> RefreshServer::create(const QString& name, Limits limits, Callbacks callbacks,
                                                     QObject* parent)
{
    const auto* module = moduleTable<WebSocketModule>(kWebSocketModuleName);
    if (!module)
        return nullptr;
    return std::unique_ptr<RefreshServer>(module->createServer(name, limits, std::move(callbacks), parent));
}

} // namespace ltf
