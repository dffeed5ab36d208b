// A test body run in a process of its own, on POSIX and on Windows alike: a host that
// dies (_exit) or crashes takes only that process with it, and the test looks at what
// it left. On POSIX the test program forks; on Windows it starts itself again with
// "--backupfiles-child=<name>" and the arguments, so bodies are named and take text.
#ifndef BACKUPFILES_CHILDPROCESS_H
#define BACKUPFILES_CHILDPROCESS_H

#include <QStringList>

#include <string>

// A body registered under name: its arguments, and the exit code it gives.
using ChildBody = int (*)(const QStringList &arguments);

class ChildRegistration
{
public:
    ChildRegistration(const char *name, ChildBody body);
};

// What the child came to.
struct ChildOutcome
{
    bool exited = false; // ended by itself, not by a signal or the timeout
    int code = -1;       // its exit code, when it exited
    std::string what;    // how it ended, for a failure's message
};

// Runs the body registered under name in a child process, waiting at most seconds.
ChildOutcome runChild(const char *name, const QStringList &arguments, unsigned seconds = 60);

// For a test program's own main: when its arguments ask for a child, runs it and gives
// its exit code through code (true); false for an ordinary run of the tests.
bool runChildIfAsked(int argc, char **argv, int &code);

#endif // BACKUPFILES_CHILDPROCESS_H
