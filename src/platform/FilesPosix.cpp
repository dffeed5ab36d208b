// Files and folders on POSIX systems.
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/PosixCalls.h"

#include <QDir>

#include <atomic>
#include <climits>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace backupfiles {

using posix::encoded;
using posix::lastError;
using posix::retrying;

// ---- Errors ------------------------------------------------------------------------

Outcome Outcome::of(int code)
{
    if (code == ENOENT || code == ENOTDIR)
        return Outcome(Absent, code);
    return Outcome(Failed, code == 0 ? EIO : code);
}

Outcome Outcome::linkLoop()
{
    return Outcome(Failed, ELOOP);
}

bool Outcome::mayPass() const
{
    if (what != Failed)
        return false;
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ELOOP:
    case ENAMETOOLONG:
    case EISDIR:
    case ENXIO:
    case ENODEV:
    case EOVERFLOW:
    case EFBIG:
    case ETXTBSY:
    case EINVAL:
    case EEXIST:
    case ENOTEMPTY:
    case EXDEV:
    case EMLINK:
    case EOPNOTSUPP:
    case ENOSYS:
    case EBADF:
        return false;
    default:
        return true;
    }
}

// Another program's hold never keeps this library from a file here: locks are advisory.
bool Outcome::heldByAnother() const
{
    return false;
}

bool Outcome::otherVolume() const
{
    return what == Failed && error == EXDEV;
}

bool Outcome::taken() const
{
    return what == Failed && error == EEXIST;
}

// ---- Descriptors that forked children let go of ---------------------------------------

namespace posix {

namespace {

// A slot is set once its descriptor is open and cleared before it is closed, so a child
// never closes a number that is not the library's. Room for as many journals as any
// host keeps open; one that finds none is noted at a later append.
constexpr int heldSlots = 4096;
std::atomic<int> held[heldSlots];
std::atomic<unsigned> forks{0};

void inForkedChild()
{
    for (std::atomic<int> &slot : held) {
        const int descriptor = slot.exchange(-1);
        if (descriptor >= 0)
            ::close(descriptor);
    }
    forks.fetch_add(1);
}

// Registered when the library loads. The handler runs in the child only, takes no lock
// and calls only what a child of a threaded process may call, so no order of a host's
// own handlers can meet it.
const bool forkHandlerRegistered = [] {
    for (std::atomic<int> &slot : held)
        slot.store(-1);
    return ::pthread_atfork(nullptr, nullptr, inForkedChild) == 0;
}();

} // namespace

bool noteHeld(int descriptor)
{
    for (std::atomic<int> &slot : held) {
        int empty = -1;
        if (slot.load(std::memory_order_relaxed) == -1
            && slot.compare_exchange_strong(empty, descriptor))
            return true;
    }
    return false;
}

void forgetHeld(int descriptor)
{
    // Read before the exchange: most descriptors closed were never noted, and a locked
    // exchange at each of the slots would cost more than the close.
    for (std::atomic<int> &slot : held) {
        int expected = descriptor;
        if (slot.load(std::memory_order_relaxed) == descriptor
            && slot.compare_exchange_strong(expected, -1))
            return;
    }
}

unsigned forkGeneration()
{
    return forks.load();
}

void closeDescriptor(int descriptor)
{
    if (descriptor < 0)
        return;
    forgetHeld(descriptor);
    (void)faultFor(SystemCall::Close);
    ::close(descriptor);
}

} // namespace posix

// ---- What stands at a path -------------------------------------------------------------

namespace {

FileStatus statusOf(const struct stat &info)
{
    FileStatus status;
    if (S_ISREG(info.st_mode))
        status.type = FileStatus::Regular;
    else if (S_ISDIR(info.st_mode))
        status.type = FileStatus::Folder;
    else if (S_ISLNK(info.st_mode))
        status.type = FileStatus::Link;
    status.size = qint64(info.st_size);
    status.identity.device = quint64(info.st_dev);
    status.identity.file = quint64(info.st_ino);
    const qint64 fields[] = {qint64(info.st_dev), qint64(info.st_ino), qint64(info.st_size),
                             qint64(info.st_mtim.tv_sec), qint64(info.st_mtim.tv_nsec)};
    status.fingerprint = QByteArray(reinterpret_cast<const char *>(fields), sizeof fields);
    return status;
}

} // namespace

Outcome fileStatus(const QString &path, Links links, FileStatus &status)
{
    if (path.isEmpty())
        return Outcome::of(ENOENT);
    const QByteArray name = encoded(path);
    struct stat info;
    const int result = retrying(SystemCall::Status, [&] {
        return links == Links::Followed ? ::stat(name.constData(), &info)
                                        : ::lstat(name.constData(), &info);
    });
    if (result != 0)
        return lastError();
    status = statusOf(info);
    return Outcome();
}

Outcome nameOnDisk(const QString &, QString &name)
{
    // The name a path ends with is the file's own here.
    name.clear();
    return Outcome();
}

Outcome readLink(const QString &path, QString &target)
{
    // The link's text as it stands: Qt would resolve ".." by the spelling of the path,
    // the kernel resolves it by the folders it really passes through.
    const QByteArray name = encoded(path);
    QByteArray text(4096, '\0');
    const ssize_t length = retrying(SystemCall::Read, [&] {
        return ::readlink(name.constData(), text.data(), size_t(text.size()));
    });
    if (length < 0)
        return lastError();
    if (length >= text.size())
        return Outcome::failure(ENAMETOOLONG);
    const QString linked = QFile::decodeName(text.left(int(length)));
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    target =
        linked.startsWith(QLatin1Char('/')) || slash < 0 ? linked : path.left(slash + 1) + linked;
    return Outcome();
}

// ---- Operations on names ----------------------------------------------------------------

Outcome replaceFile(const QString &from, const QString &to)
{
    if (from.isEmpty() || to.isEmpty())
        return Outcome::of(ENOENT);
    const QByteArray source = encoded(from), target = encoded(to);
    // rename(2) replaces an existing file atomically.
    if (retrying(SystemCall::Rename,
                 [&] { return ::rename(source.constData(), target.constData()); })
        != 0)
        return lastError();
    return Outcome();
}

bool HolderWait::pause()
{
    if (pauses == mostPauses)
        return false;
    ++pauses;
    struct timespec left = {0, long(pauseMilliseconds) * 1000 * 1000};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    return true;
}

Outcome removeName(const QString &path)
{
    const QByteArray name = encoded(path);
    if (retrying(SystemCall::Remove, [&] { return ::unlink(name.constData()); }) != 0)
        return lastError();
    return Outcome();
}

namespace {

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

Outcome removeUnheldFile(const QString &path)
{
    const QByteArray name = encoded(path);
    // Only regular files are opened at all: opening a device can do something.
    // O_NOFOLLOW and O_NONBLOCK keep a link or a pipe put there since from being opened.
    struct stat held, named;
    if (retrying(SystemCall::Status, [&] { return ::lstat(name.constData(), &named); }) != 0)
        return lastError();
    if (!S_ISREG(named.st_mode))
        return Outcome::failure(EINVAL);
    // Any access mode will do for the lock; a file of mode 0200 opens only for writing.
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int descriptor =
        retrying(SystemCall::Open, [&] { return ::open(name.constData(), O_RDONLY | flags); });
    if (descriptor < 0)
        descriptor =
            retrying(SystemCall::Open, [&] { return ::open(name.constData(), O_WRONLY | flags); });
    if (descriptor < 0)
        return lastError();
    Outcome outcome;
    if (retrying(SystemCall::Status, [&] { return ::fstat(descriptor, &held); }) != 0
        || retrying(SystemCall::Lock, [&] { return ::flock(descriptor, LOCK_EX | LOCK_NB); }) != 0
        || retrying(SystemCall::Status, [&] { return ::lstat(name.constData(), &named); }) != 0)
        outcome = lastError();
    else if (!S_ISREG(held.st_mode) || !sameFile(held, named))
        outcome = Outcome::failure(EBUSY);
    else if (retrying(SystemCall::Remove, [&] { return ::unlink(name.constData()); }) != 0)
        outcome = lastError();
    posix::closeDescriptor(descriptor);
    return outcome;
}

Outcome listFolder(const QString &folder, QStringList &names)
{
    const QByteArray name = encoded(folder.isEmpty() ? QStringLiteral(".") : folder);
    const int descriptor = retrying(SystemCall::Open, [&] {
        return ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    });
    if (descriptor < 0)
        return lastError();
    DIR *entries = ::fdopendir(descriptor);
    if (!entries) {
        const Outcome failed = lastError();
        posix::closeDescriptor(descriptor);
        return failed;
    }
    Outcome outcome;
    names.clear();
    for (;;) {
        errno = 0;
        dirent *entry = nullptr;
        if (const int error = faultFor(SystemCall::ListFolder))
            errno = error;
        else
            entry = ::readdir(entries);
        if (!entry) {
            if (errno == EINTR)
                continue;
            if (errno != 0)
                outcome = lastError();
            break;
        }
        const QByteArray entryName(entry->d_name);
        if (entryName != "." && entryName != "..")
            names << QFile::decodeName(entryName);
    }
    (void)faultFor(SystemCall::Close);
    ::closedir(entries);
    return outcome;
}

Outcome syncFolderOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QByteArray folder = encoded(slash < 0    ? QStringLiteral(".")
                                      : slash == 0 ? QStringLiteral("/")
                                                   : path.left(slash));
    const int descriptor = retrying(SystemCall::Open, [&] {
        return ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    });
    if (descriptor < 0)
        return lastError();
    Outcome outcome;
    if (retrying(SystemCall::Sync, [&] { return ::fsync(descriptor); }) != 0)
        outcome = lastError();
    posix::closeDescriptor(descriptor);
    return outcome;
}

Outcome currentFolder(QString &folder)
{
    QByteArray buffer(4096, '\0');
    for (;;) {
        const char *got = nullptr;
        const int result = retrying(SystemCall::CurrentFolder, [&] {
            got = ::getcwd(buffer.data(), size_t(buffer.size()));
            return got ? 0 : -1;
        });
        if (result == 0)
            break;
        if (errno != ERANGE || buffer.size() > (1 << 20))
            return lastError();
        buffer.resize(buffer.size() * 2);
    }
    folder = QFile::decodeName(QByteArray(buffer.constData()));
    return Outcome();
}

Outcome absolutePath(const QString &path, QString &absolute)
{
    if (path.startsWith(QLatin1Char('/'))) {
        absolute = QDir::cleanPath(path);
        return Outcome();
    }
    QString folder;
    const Outcome found = currentFolder(folder);
    if (found.done())
        absolute = QDir::cleanPath(folder + QLatin1Char('/') + path);
    return found;
}

Outcome anchoredPath(const QString &path, QString &anchored)
{
    if (path.startsWith(QLatin1Char('/'))) {
        anchored = path;
        return Outcome();
    }
    QString folder;
    const Outcome found = currentFolder(folder);
    if (found.done())
        anchored = folder + QLatin1Char('/') + path;
    return found;
}

Outcome canonicalPath(const QString &path, QString &canonical)
{
    QString absolute;
    const Outcome made = absolutePath(path, absolute);
    if (!made.done())
        return made;
    // The longest leading part that stands is resolved by the system; the rest, which
    // does not stand yet, is kept.
    return resolveStandingPart(
        absolute,
        [](const QString &part, QString &resolved) {
            const QByteArray name = encoded(part);
            char real[PATH_MAX];
            if (retrying(SystemCall::Status,
                         [&] { return ::realpath(name.constData(), real) ? 0 : -1; })
                != 0)
                return lastError();
            resolved = QFile::decodeName(QByteArray(real));
            if (resolved.startsWith(QLatin1String("//")))
                resolved.remove(0, 1);
            return Outcome();
        },
        canonical);
}

Outcome mayOpenForWriting(const QString &path)
{
    File file;
    return file.open(path, File::Access::WriteExisting);
}

// ---- Files ----------------------------------------------------------------------------

File::~File()
{
    close();
}

Outcome File::open(const QString &path, Access access)
{
    close();
    const QByteArray name = encoded(path);
    // O_NONBLOCK: a pipe put at the name never keeps the host waiting for its other end.
    const int flags = (access == Access::Read ? O_RDONLY : O_WRONLY | O_APPEND) | O_CLOEXEC
                      | O_NONBLOCK | O_NOCTTY;
    const int descriptor =
        retrying(SystemCall::Open, [&] { return ::open(name.constData(), flags); });
    if (descriptor < 0)
        return lastError();
    handle = descriptor;
    return Outcome();
}

Outcome File::createHeld(const QString &path)
{
    close();
    const QByteArray name = encoded(path);
    const int descriptor = retrying(SystemCall::Open, [&] {
        return ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    });
    if (descriptor < 0)
        return lastError();
    // A clean-up opens the file and removes it only under this lock. Where the file
    // system has no such locks, a clean-up cannot take them either, and so removes
    // nothing; should the lock fail otherwise, a clean-up that removes the file makes
    // the save that writes it fail whole, which loses nothing.
    (void)retrying(SystemCall::Lock, [&] { return ::flock(descriptor, LOCK_EX); });
    // A clean-up may open the file between its creation and the lock and remove it;
    // the name is then no longer this file's, and another name is tried.
    struct stat held, named;
    if (retrying(SystemCall::Status, [&] { return ::fstat(descriptor, &held); }) != 0
        || retrying(SystemCall::Status, [&] { return ::lstat(name.constData(), &named); }) != 0) {
        const Outcome failed = lastError();
        posix::closeDescriptor(descriptor);
        return failed.absent() ? Outcome::failure(EEXIST) : failed;
    }
    if (!sameFile(held, named)) {
        posix::closeDescriptor(descriptor);
        return Outcome::failure(EEXIST);
    }
    handle = descriptor;
    (void)posix::noteHeld(descriptor);
    return Outcome();
}

Outcome File::read(char *into, qint64 most, qint64 &got)
{
    const ssize_t n =
        retrying(SystemCall::Read, [&] { return ::read(int(handle), into, size_t(most)); });
    if (n < 0)
        return lastError();
    got = qint64(n);
    return Outcome();
}

Outcome File::readAt(qint64 at, char *into, qint64 most, qint64 &got)
{
    const ssize_t n = retrying(SystemCall::Read,
                               [&] { return ::pread(int(handle), into, size_t(most), off_t(at)); });
    if (n < 0)
        return lastError();
    got = qint64(n);
    return Outcome();
}

Outcome File::write(const char *bytes, qint64 size)
{
    for (qint64 done = 0; done < size;) {
        const ssize_t n = retrying(SystemCall::Write, [&] {
            return ::write(int(handle), bytes + done, size_t(size - done));
        });
        if (n < 0)
            return lastError();
        if (n == 0)
            return Outcome::failure(ENOSPC);
        done += n;
    }
    return Outcome();
}

Outcome File::status(FileStatus &status) const
{
    struct stat info;
    if (retrying(SystemCall::Status, [&] { return ::fstat(int(handle), &info); }) != 0)
        return lastError();
    status = statusOf(info);
    return Outcome();
}

Outcome File::sync()
{
    if (retrying(SystemCall::Sync, [&] { return ::fsync(int(handle)); }) != 0)
        return lastError();
    return Outcome();
}

Outcome File::copyModeFrom(const QString &model)
{
    const QByteArray name = encoded(model);
    struct stat info;
    if (retrying(SystemCall::Status, [&] { return ::stat(name.constData(), &info); }) != 0)
        return lastError();
    if (retrying(SystemCall::Mode, [&] { return ::fchmod(int(handle), info.st_mode & 07777); })
        != 0)
        return lastError();
    return Outcome();
}

void File::close()
{
    if (handle != -1)
        posix::closeDescriptor(int(handle));
    handle = -1;
}

} // namespace backupfiles
