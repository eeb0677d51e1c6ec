#pragma once

namespace ltf::test {

// Makes every process the test program starts (servers, the programs under
// test, the scripts and daemons they start in turn) die with it, however it
// ends: a failed assertion, a crash, kill -9 or ctest's time limit.
//
// The program becomes the leader of a process group of its own, and a small
// watcher process waits for it to end; then it kills the whole group, and
// every process that left the group but carries the group's variable in its
// environment (a program that detaches into a session of its own).  The
// program's temporary folders (TMPDIR) lie in a folder of its own, which
// the watcher then removes.  Call
// once, first thing in main(), before any thread exists.  A test program
// started by another test program dies with it.
void killPeersWithProgram();

} // namespace ltf::test
