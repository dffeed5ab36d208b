// The one door to the operating system: what each call came to, classified once here,
// and the seam through which a test makes any call fail in turn.
#ifndef BACKUPFILES_SYSTEMCALLS_H
#define BACKUPFILES_SYSTEMCALLS_H

#include <QtGlobal>

namespace backupfiles {

// What one call to the system came to: done; absent (nothing stands at the path, or a
// folder on the way to it is missing); or failed, with the system's own code kept
// (errno; on Windows, GetLastError). A call interrupted by a signal is made again at
// once and never reaches a caller. A failure is never an absence: what could not be
// established is not taken to be missing.
class Outcome
{
public:
    enum Kind : quint8 { Done, Absent, Failed };

    Outcome() = default; // done
    // The answer a system code gives: absent for the codes of a missing name, failed for
    // every other (0 is taken as failed too: a call that failed without saying why).
    static Outcome of(int code);
    static Outcome failure(int code) { return Outcome(Failed, code); }
    // The failure of a path whose symbolic links never end.
    static Outcome linkLoop();

    Kind kind() const { return what; }
    int code() const { return error; }
    bool done() const { return what == Done; }
    bool absent() const { return what == Absent; }
    bool failed() const { return what == Failed; }

    // A failure that may pass without anything being done about the file: an I/O error,
    // no descriptor, memory or lock to be had for now, a file that another program holds
    // (a Windows sharing violation or lock), and any code not known to be the file's
    // own. The file's own failures last: no permission, a name too long, a loop of
    // links, a folder or a device where a file was asked for, a file too large.
    bool mayPass() const;
    // A file that another program holds open without sharing, or has locked in part (a
    // Windows sharing or lock violation; nothing holds a file that way elsewhere): it
    // passes once that program lets go, and is waited out (HolderWait, Files.h).
    bool heldByAnother() const;
    // A rename between volumes, which no rename can do: the file must be copied.
    bool otherVolume() const;
    // Something already stands where a new file was to be made.
    bool taken() const;

private:
    Outcome(Kind kind, int code) : what(kind), error(code) {}

    Kind what = Done;
    int error = 0;
};

// The calls the layer makes, by kind, for the seam below.
enum class SystemCall : quint8 {
    Open,          // opening or creating a file or folder
    Close,         // closing it
    Read,          // reading a file, or a link's text
    Write,         // writing a file
    Status,        // what stands at a path, or behind a descriptor
    Sync,          // waiting for a file or a folder to reach the device
    Truncate,      // setting a file's length, or taking space for it
    Lock,          // a lock on a file
    Rename,        // giving a file another name
    Remove,        // removing a name
    ListFolder,    // reading a folder's names
    CurrentFolder, // asking for the current folder
    Mode,          // a file's permission bits
    Kinds
};

// The seam through which a test makes the system's calls fail, as SQLite's I/O layer is
// tested: from the moment a plan is set, calls of the kinds it names are counted, and
// the nth of them (from 1) and the times - 1 after it fail with error, without reaching
// the system. error is an errno code, on Windows a Windows error code; an interrupted
// call (EINTR) is made again, as the system's own would be. A plan whose nth is 0 only
// counts.
struct FaultPlan
{
    quint32 kinds = 0; // 1 << SystemCall, or-ed
    quint64 nth = 0;
    quint64 times = 1;
    int error = 0;
};

inline quint32 faultKind(SystemCall call)
{
    return 1u << unsigned(call);
}

// Sets the plan, and counts afresh from here on; a default plan makes no call fail.
void planFaults(const FaultPlan &plan);
// How many calls of kind were made since the plan was set (every kind is counted).
quint64 callsMade(SystemCall kind);
// How many calls the plan has made fail so far.
quint64 faultsMade();

// Each call of the layer asks first: the error to fail it with, or 0.
int faultFor(SystemCall call);

// Seconds since 1970-01-01 00:00 UTC, from the runtime's 64-bit clock.
qint64 currentTime();

} // namespace backupfiles

#endif // BACKUPFILES_SYSTEMCALLS_H
