/*
 * Forwards session creation and host-key removal to the SSH module's function table, which is
 * looked up by name through moduleTable; when no table comes back, create gives null and
 * forgetHostKey gives false.
 */
#include "server/ssh_session.h"

#include "platform/module.h"

namespace ltf {

namespace {

const SSHModule* sshModule()
{
    return moduleTable<SSHModule>(kSSHModuleName);
}

} // namespace

std::shared_ptr<SSHSession> SSHSession::create(Settings settings)
{
    const SSHModule* module = sshModule();
    return module ? std::shared_ptr<SSHSession>(module->createSession(std::move(settings))) : nullptr;
}

bool SSHSession::forgetHostKey(const QString& knownHostsFile, const QString& host, int port)
{
    const SSHModule* module = sshModule();
    return module && module->forgetHostKey(knownHostsFile, host, port);
}

} // namespace ltf
