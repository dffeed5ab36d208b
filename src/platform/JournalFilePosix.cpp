// The journal's file on POSIX systems.
#include "platform/JournalFile.h"
#include "platform/PosixCalls.h"

#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

namespace backupfiles {

using posix::encoded;
using posix::lastError;
using posix::retrying;

namespace {

// An inode number is unique only within its file system, so the device goes with it. Descriptor
// and path results both pass through here, which makes them directly comparable.
FileIdentity identityOf(const struct stat &info)
{
    FileIdentity identity;
    identity.device = quint64(info.st_dev);
    identity.file = quint64(info.st_ino);
    return identity;
}

} // namespace

JournalFile::~JournalFile()
{
    release();
}

// Lets go of any file already held, even if this open then fails. The lock can only be taken on an
// open descriptor, so the name is compared with the descriptor after locking. Members are set only
// once every check has passed, and each earlier exit closes the descriptor itself.
JournalFile::Opened JournalFile::open(const QString &name, bool create)
{
    release();
    Outcome outcome;
    const QByteArray file = encoded(name);
    for (int attempt = 0; attempt < 16; ++attempt) {
        // With O_NOFOLLOW a symbolic link as the last part of the path is an error, not a way to
        // another file. O_NONBLOCK keeps the open from waiting on a special file, which the
        // regular-file test below then turns away.
        const int flags =
            O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | (create ? O_CREAT : 0);
        const int descriptor =
            retrying(SystemCall::Open, [&] { return ::open(file.constData(), flags, 0666); });
        if (descriptor < 0) {
            outcome = lastError();
            return outcome.absent() ? Opened::Missing : Opened::Failed;
        }
        struct stat held, named;
        if (retrying(SystemCall::Status, [&] { return ::fstat(descriptor, &held); }) != 0) {
            outcome = lastError();
            posix::closeDescriptor(descriptor);
            return Opened::Failed;
        }
        if (!S_ISREG(held.st_mode)) {
            posix::closeDescriptor(descriptor);
            outcome = Outcome::failure(EINVAL);
            return Opened::Failed;
        }
        // A flock lock belongs to the open file description, so a second open within this same
        // process conflicts too. LOCK_NB answers at once with EWOULDBLOCK, which becomes Busy; any
        // other error is Failed.
        if (retrying(SystemCall::Lock, [&] { return ::flock(descriptor, LOCK_EX | LOCK_NB); })
            != 0) {
            outcome = lastError();
            posix::closeDescriptor(descriptor);
            return outcome.code() == EWOULDBLOCK ? Opened::Busy : Opened::Failed;
        }
        // The holder before us removed it after we opened it: the name is free again,
        // or another's by now.
        if (retrying(SystemCall::Status, [&] { return ::lstat(file.constData(), &named); }) != 0) {
            outcome = lastError();
            posix::closeDescriptor(descriptor);
            // The next attempt creates a new file if create is set; otherwise its open finds
            // nothing and answers Missing.
            if (outcome.absent())
                continue;
            return Opened::Failed;
        }
        // A lock on a file that no longer has the name would keep out nobody who opens that name,
        // so start again with the file now there.
        if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
            posix::closeDescriptor(descriptor);
            continue;
        }
        handle = descriptor;
        generation = posix::forkGeneration();
        identity = identityOf(held);
        path = name;
        noted = posix::noteHeld(descriptor);
        // Without its folder, every check looks at the path itself.
        const int slash = name.lastIndexOf(QLatin1Char('/'));
        // "/a/j" gives "/a" and a bare "j" gives ".". For "/j" the slash is at 0, where left(0)
        // would be empty, so the root is spelled out.
        const QByteArray folderName = encoded(slash < 0    ? QStringLiteral(".")
                                              : slash == 0 ? QStringLiteral("/")
                                                           : name.left(slash));
        const int opened = retrying(SystemCall::Open, [&] {
            return ::open(folderName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
        });
        // The folder holds no lock: a forked child that keeps it keeps nothing of the
        // journal's.
        folder = opened;
        // An empty stamp matches no folder, so the first standing() looks at the path.
        folderStamp.clear();
        stampTells = false;
        return Opened::Yes;
    }
    outcome = Outcome::failure(EBUSY);
    return Opened::Failed;
}

// A forked child's copy still has the handle number, but its generation no longer matches. The
// other methods ask here before they touch the descriptor.
bool JournalFile::held() const
{
    return handle != -1 && generation == posix::forkGeneration();
}

Outcome JournalFile::size(qint64 &length) const
{
    if (!held())
        return Outcome::failure(EBADF);
    struct stat info;
    if (retrying(SystemCall::Status, [&] { return ::fstat(int(handle), &info); }) != 0)
        return lastError();
    length = qint64(info.st_size);
    return Outcome();
}

// With 60 bytes left and most at 100, one call may give 60 and the next 0: the result is success
// with got at 60. After an error, got counts the bytes read before it.
Outcome JournalFile::readAt(qint64 at, char *into, qint64 most, qint64 &got) const
{
    got = 0;
    if (!held())
        return Outcome::failure(EBADF);
    while (got < most) {
        const ssize_t n = retrying(SystemCall::Read, [&] {
            return ::pread(int(handle), into + got, size_t(most - got), off_t(at + got));
        });
        if (n < 0)
            return lastError();
        if (n == 0)
            break;
        got += n;
    }
    return Outcome();
}

// A short write is resumed where it stopped. With 10 and 20 bytes, a call that writes 14 leaves
// done at 14: first is skipped, intoSecond is 4, and the last 16 bytes go to at + 14. An error
// midway leaves the earlier bytes in the file.
Outcome JournalFile::writeAt(qint64 at, const QByteArray &first, const QByteArray &second)
{
    if (!held())
        return Outcome::failure(EBADF);
    const qint64 size = qint64(first.size()) + second.size();
    for (qint64 done = 0; done < size;) {
        iovec parts[2];
        int count = 0;
        if (done < first.size()) {
            parts[count].iov_base = const_cast<char *>(first.constData() + done);
            parts[count++].iov_len = size_t(first.size() - done);
        }
        const qint64 intoSecond = qMax<qint64>(0, done - first.size());
        if (intoSecond < second.size()) {
            parts[count].iov_base = const_cast<char *>(second.constData() + intoSecond);
            parts[count++].iov_len = size_t(second.size() - intoSecond);
        }
        const ssize_t n = retrying(SystemCall::Write, [&] {
            return ::pwritev(int(handle), parts, count, off_t(at + done));
        });
        if (n < 0)
            return lastError();
        // Without this, a call that writes nothing would repeat forever.
        if (n == 0)
            return Outcome::failure(ENOSPC);
        done += n;
    }
    return Outcome();
}

Outcome JournalFile::truncate(qint64 length)
{
    if (!held())
        return Outcome::failure(EBADF);
    if (retrying(SystemCall::Truncate, [&] { return ::ftruncate(int(handle), off_t(length)); })
        != 0)
        return lastError();
    return Outcome();
}

// fdatasync also flushes the metadata needed to read the data back, such as a new length, but may
// leave out the file's times.
Outcome JournalFile::syncToDevice()
{
    if (!held())
        return Outcome::failure(EBADF);
    if (retrying(SystemCall::Sync, [&] { return ::fdatasync(int(handle)); }) != 0)
        return lastError();
    return Outcome();
}

// False also when the look at the path fails for any reason, not only when the name is gone.
bool JournalFile::stillNamed() const
{
    if (!held())
        return false;
    const QByteArray name = encoded(path);
    struct stat named;
    return retrying(SystemCall::Status, [&] { return ::lstat(name.constData(), &named); }) == 0
           && identityOf(named) == identity;
}

namespace {

// The folder's times and identity: a name added, removed or renamed in it changes them,
// once the times are older than the coarsest clock a file system keeps (FAT's two
// seconds): a change within the same tick as the times would leave them as they were.
constexpr qint64 coarsestTick = 2;

struct FolderStamp
{
    // Five fields of one type leave no padding, so the bytes can be compared and stored whole.
    qint64 fields[5];
    explicit FolderStamp(const struct stat &info)
        : fields{qint64(info.st_ino), qint64(info.st_mtim.tv_sec), qint64(info.st_mtim.tv_nsec),
                 qint64(info.st_ctim.tv_sec), qint64(info.st_ctim.tv_nsec)}
    {}
    bool isIn(const QByteArray &kept) const
    {
        return kept.size() == int(sizeof fields)
               && std::memcmp(kept.constData(), fields, sizeof fields) == 0;
    }
    QByteArray bytes() const
    {
        return QByteArray(reinterpret_cast<const char *>(fields), sizeof fields);
    }
    // Whether a change after the moment seen would show in the times.
    bool tellsChangesAfter(qint64 seen) const
    {
        // With the later time at 100, a clock of 101 is too close to tell, while 102 is enough.
        return seen >= qMax(fields[1], fields[3]) + coarsestTick;
    }
};

} // namespace

// The length is checked on every call. The path is skipped only if the folder is open, its stamp
// is unchanged and was old enough to tell, and thorough is not set.
JournalFile::Standing JournalFile::standing(qint64 length, bool thorough)
{
    if (!held())
        return Standing::Lost;
    // A note that failed in open() is tried again here.
    if (!noted)
        noted = posix::noteHeld(int(handle));
    // Its length from the descriptor's end, which is no look at the file.
    const off_t end =
        retrying(SystemCall::Status, [&] { return ::lseek(int(handle), 0, SEEK_END); });
    // The seek moves the descriptor's offset, which no read or write here depends on: each passes
    // its own position.
    if (end < 0)
        return Standing::Unknown;
    if (qint64(end) != length)
        return Standing::Lost;
    // Checked on every append, so without an allocation. The clock is read first: a
    // change after it, however soon, is one the times will show.
    struct stat info;
    // Stays zero when the kept stamp already tells. If that stamp then proves outdated, the new
    // one is marked as not telling, and the next call reads the clock and looks at the path again.
    timespec seen = {};
    if (folder != -1 && !stampTells)
        (void)::clock_gettime(CLOCK_REALTIME, &seen);
    if (folder != -1) {
        if (retrying(SystemCall::Status, [&] { return ::fstat(int(folder), &info); }) != 0)
            return Standing::Unknown;
        if (!thorough && stampTells && FolderStamp(info).isIn(folderStamp))
            return Standing::Whole;
    }
    const QByteArray name = encoded(path);
    struct stat named;
    if (retrying(SystemCall::Status, [&] { return ::lstat(name.constData(), &named); }) != 0)
        return lastError().absent() ? Standing::Lost : Standing::Unknown;
    if (identityOf(named) != identity)
        return Standing::Lost;
    if (folder != -1) {
        // This was read before the path was looked at, so a change between the two differs from
        // the kept stamp next time.
        const FolderStamp stamp(info);
        if (!stamp.isIn(folderStamp) || !stampTells) {
            folderStamp = stamp.bytes();
            stampTells = stamp.tellsChangesAfter(qint64(seen.tv_sec));
        }
    }
    return Standing::Whole;
}

// The descriptor and its lock stay until release(). An opener that already has the old file gets
// Busy, or after the release finds the name changed and tries again. A name that now belongs to
// another file is left alone with EBUSY.
Outcome JournalFile::remove()
{
    if (!held())
        return Outcome::failure(EBADF);
    const QByteArray name = encoded(path);
    struct stat named;
    if (retrying(SystemCall::Status, [&] { return ::lstat(name.constData(), &named); }) != 0)
        return lastError();
    if (identityOf(named) != identity)
        return Outcome::failure(EBUSY);
    if (retrying(SystemCall::Remove, [&] { return ::unlink(name.constData()); }) != 0)
        return lastError();
    return Outcome();
}

// May be called with nothing held, as open() and the destructor do. The path and identity keep
// their old values, which held() keeps from being used.
void JournalFile::release()
{
    // In a forked child the descriptor is closed already, and its number may be another
    // file's by now.
    if (held()) {
        posix::closeDescriptor(int(handle));
        if (folder != -1)
            posix::closeDescriptor(int(folder));
    }
    handle = -1;
    folder = -1;
    noted = false;
}

bool JournalFile::isOpen() const
{
    return held();
}

} // namespace backupfiles
