// A host's own process, as the tests of its signals, its forks and its deaths need it
// (POSIX): a dead session left by a killed host, a host program started afresh, a bus
// error of the host's own, and how a child ended.
#ifndef BACKUPFILES_TESTS_HOSTPROCESS_H
#define BACKUPFILES_TESTS_HOSTPROCESS_H

#if !defined(_WIN32)

#include <functional>
#include <string>

class BackupFilesManager;

// How a child ended, from its wait status: "exit <code>" or "signal <number>".
std::string describe(int status);

// The host makes calls on a manager of "<root>/id" in a child, and is killed with
// SIGKILL after them, without its release: a dead session's journal, as a kill leaves
// it.
void deadSession(const std::function<void(BackupFilesManager *)> &calls, const std::string &root);

// Runs host in this test program started afresh for the running test alone: a real host
// sets up its signal handling and fork handlers before it makes a manager, while a child
// forked from this suite inherits whatever earlier tests left in the process. The fresh
// program runs the test up to this call again, then host (which ends it, with 4 when it
// returns) in place of the rest. The result is the fresh program's wait status, or -1
// inside the fresh program for a variant it was not started for: a test that tries
// several variants in turn goes on to the next one then.
int freshHost(const char *variant, const std::function<void()> &host);

// A bus error of the host's own: a mapping of a file at scratch that the host cut short
// itself, written past the new end.
void hostBusError(const std::string &scratch);

#endif

#endif // BACKUPFILES_TESTS_HOSTPROCESS_H
