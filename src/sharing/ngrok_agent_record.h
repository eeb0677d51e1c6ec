#pragma once

#include <QString>
#include <QtGlobal>

namespace ltf {

// The ngrok agent this program started, written down in the user's private
// runtime folder, so that an agent that outlived its program (killed in a
// way that took the agent's own end with it, or left by an older version)
// is found and ended at the next start; its public tunnel ends with it.
// The record names the process by its id, its start time and the boot, so
// that no other process that later got the same id is touched.
namespace NgrokAgentRecord {

// Writes down the running agent.
void remember(qint64 pid);
// The agent has ended: nothing to find any more.
void forget();
// Ends the agent written down when it still runs (the termination signal,
// then the kill signal when it is still there after graceMs), and forgets
// it.  Answers the process id it ended, 0 when there was none.
qint64 endLeftover(int graceMs);

// The file (for tests).
QString path();

} // namespace NgrokAgentRecord

} // namespace ltf
