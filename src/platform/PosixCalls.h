// What the POSIX files of the platform layer share: each call made through the seam and
// again while interrupted, and the descriptors that a forked child lets go of.
#ifndef BACKUPFILES_POSIXCALLS_H
#define BACKUPFILES_POSIXCALLS_H

#if !defined(_WIN32)

#include "platform/SystemCalls.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>

namespace backupfiles {
namespace posix {

// Makes call, which answers -1 and sets errno when it fails, again while it is
// interrupted; a failure that the seam plans stands in for the system's answer.
template<typename Call>
auto retrying(SystemCall kind, Call call) -> decltype(call())
{
    for (;;) {
        decltype(call()) result;
        if (const int error = faultFor(kind)) {
            errno = error;
            result = -1;
        } else {
            result = call();
        }
        if (result != -1 || errno != EINTR)
            return result;
    }
}

inline Outcome lastError()
{
    return Outcome::of(errno);
}

inline QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// Closes a descriptor of the library's own. close() is never made again after EINTR:
// the descriptor is gone either way, and its number may be another's by then. Its
// failure (a write that a network file system reports late) is not an answer the
// callers need: each one that writes has waited for the device before.
void closeDescriptor(int descriptor);

// Descriptors that a child forked without exec closes at once: kept in a fixed table
// that the child's handler walks, taking no lock. One not in the table (more held at once
// than it has room for: false) is let go of when the child exits or execs.
bool noteHeld(int descriptor);
void forgetHeld(int descriptor);
// Counts the forks the handler saw: a descriptor noted under another count is not held
// by this process.
unsigned forkGeneration();

} // namespace posix
} // namespace backupfiles

#endif // !_WIN32

#endif // BACKUPFILES_POSIXCALLS_H
