#include "Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace backupfiles {

qint64 currentTime()
{
#if defined(_WIN32)
    return _time64(nullptr);
#else
    static_assert(sizeof(time_t) == 8, "a 64-bit time_t is needed past 2038");
    return static_cast<qint64>(std::time(nullptr));
#endif
}

QString longPathForm(const QString &path)
{
    QString native = path;
    native.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (native.startsWith(QLatin1String("\\\\?\\")) || native.startsWith(QLatin1String("\\\\.\\")))
        return native;

    QString prefix;
    QStringList root; // the components ".." never climbs above
    QString rest;
    const ushort drive = native.size() >= 3 ? native.at(0).unicode() : 0;
    if (((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z'))
        && native.at(1) == QLatin1Char(':') && native.at(2) == QLatin1Char('\\')) {
        prefix = QStringLiteral("\\\\?\\");
        root << native.left(2);
        rest = native.mid(3);
    } else if (native.size() > 2 && native.startsWith(QLatin1String("\\\\"))
               && native.at(2) != QLatin1Char('\\')) {
        prefix = QStringLiteral("\\\\?\\UNC\\");
        const QStringList parts = native.mid(2).split(QLatin1Char('\\'));
        root = parts.mid(0, 2); // server and share
        rest = parts.mid(2).join(QLatin1Char('\\'));
    } else {
        return native;
    }

    QStringList kept;
    for (const QString &part : rest.split(QLatin1Char('\\'))) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!kept.isEmpty())
                kept.removeLast();
            continue;
        }
        kept << part;
    }
    QString result = prefix + root.join(QLatin1Char('\\'));
    if (kept.isEmpty() && root.size() == 1)
        return result + QLatin1Char('\\'); // "\\?\C:" would be the drive, not its root
    for (const QString &part : kept)
        result += QLatin1Char('\\') + part;
    return result;
}

#if defined(_WIN32)
namespace {

const wchar_t *wide(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

} // namespace

QString nativePath(const QString &path)
{
    QString native = QDir::toNativeSeparators(path);
    if (native.startsWith(QLatin1String("\\\\?\\")) || native.startsWith(QLatin1String("\\\\.\\")))
        return native;
    const DWORD needed = GetFullPathNameW(wide(native), 0, nullptr, nullptr);
    if (needed > 0) {
        QVector<wchar_t> full(static_cast<int>(needed) + 1);
        const DWORD length = GetFullPathNameW(wide(native), needed + 1, full.data(), nullptr);
        if (length > 0 && length <= needed) {
            QString absolute = QString::fromWCharArray(full.data(), static_cast<int>(length));
            for (int i = native.size() - 1; i >= 0 && native.at(i) == QLatin1Char(' '); --i)
                absolute += QLatin1Char(' ');
            native = absolute;
        }
    }
    return longPathForm(native);
}

namespace {

HANDLE asHandle(qintptr handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

} // namespace
#endif

QByteArray fileFingerprint(const QString &path)
{
    QByteArray fingerprint;
#if defined(_WIN32)
    // A handle for the attributes alone opens whatever sharing others asked for. The
    // creation time is left out: a file renamed over another may take the other's
    // (file system tunnelling), where the file number stays its own.
    const HANDLE file = CreateFileW(wide(nativePath(path)), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION information;
        const bool known = GetFileInformationByHandle(file, &information);
        CloseHandle(file);
        if (known) {
            const DWORD fields[] = {information.dwVolumeSerialNumber,
                                    information.nFileIndexHigh,
                                    information.nFileIndexLow,
                                    information.nFileSizeHigh,
                                    information.nFileSizeLow,
                                    information.ftLastWriteTime.dwHighDateTime,
                                    information.ftLastWriteTime.dwLowDateTime};
            fingerprint.append(reinterpret_cast<const char *>(fields), sizeof fields);
            return fingerprint;
        }
    }
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide(nativePath(path)), GetFileExInfoStandard, &data))
        return fingerprint;
    // Without a handle there is no file number; the creation time stands in for it,
    // since a save always makes a new file.
    const FILETIME times[] = {data.ftCreationTime, data.ftLastWriteTime};
    fingerprint.append(reinterpret_cast<const char *>(times), sizeof times);
    fingerprint.append(reinterpret_cast<const char *>(&data.nFileSizeHigh),
                       sizeof data.nFileSizeHigh);
    fingerprint.append(reinterpret_cast<const char *>(&data.nFileSizeLow),
                       sizeof data.nFileSizeLow);
#else
    struct stat info;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return fingerprint;
    const qint64 fields[] = {qint64(info.st_dev), qint64(info.st_ino), qint64(info.st_size),
                             qint64(info.st_mtim.tv_sec), qint64(info.st_mtim.tv_nsec)};
    fingerprint.append(reinterpret_cast<const char *>(fields), sizeof fields);
#endif
    return fingerprint;
}

RenameResult replaceFile(const QString &from, const QString &to)
{
    if (from.isEmpty() || to.isEmpty())
        return RenameResult::Failed;
#if defined(_WIN32)
    const QString source = nativePath(from), target = nativePath(to);
    // A folder only takes a free name: Windows refuses to let it replace anything, and
    // Wine would let it replace a file, which would be lost.
    const DWORD sourceAttributes = GetFileAttributesW(wide(source));
    const bool folder = sourceAttributes != INVALID_FILE_ATTRIBUTES
                        && (sourceAttributes & FILE_ATTRIBUTE_DIRECTORY);
    // No MOVEFILE_COPY_ALLOWED: its copy writes over the old file in place, and a copy
    // that stops half-way would leave neither the old content nor the new.
    const DWORD flags = folder ? 0 : MOVEFILE_REPLACE_EXISTING;
    // Windows refuses to replace a read-only file; Wine would replace it all the same.
    const DWORD standing = GetFileAttributesW(wide(target));
    if (standing != INVALID_FILE_ATTRIBUTES && (standing & FILE_ATTRIBUTE_READONLY))
        return RenameResult::Failed;
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(wide(source), wide(target), flags))
            return RenameResult::Renamed;
        const DWORD error = GetLastError();
        if (error == ERROR_NOT_SAME_DEVICE)
            return RenameResult::OtherVolume;
        // While anyone holds the file at to open without sharing its deletion (a
        // reader of the document, a virus scanner, an indexer, another save's check),
        // it cannot be replaced: that passes, and is waited out for up to a second. A
        // read-only file or a folder at to refuses for good.
        const DWORD targetAttributes = GetFileAttributesW(wide(target));
        const bool mayPass =
            (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) && !folder
            && targetAttributes != INVALID_FILE_ATTRIBUTES
            && !(targetAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
        if (!mayPass || attempt == 50)
            return RenameResult::Failed;
        Sleep(20);
    }
#else
    // rename(2) replaces an existing file atomically.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return RenameResult::Renamed;
    return errno == EXDEV ? RenameResult::OtherVolume : RenameResult::Failed;
#endif
}

bool windowsHoldsName(const QString &name)
{
    for (const QChar c : name) {
        const ushort u = c.unicode();
        if ((u >= 1 && u < 0x20) || u == '<' || u == '>' || u == ':' || u == '"' || u == '|'
            || u == '?' || u == '*')
            return false;
    }
    return true;
}

bool fileSystemHolds(const QString &name)
{
#if defined(_WIN32)
    return windowsHoldsName(name);
#else
    (void)name;
    return true;
#endif
}

bool mayOpenForWriting(const QString &path)
{
#if defined(_WIN32)
    // Every kind of sharing, so that the check never stops another save's rename.
    const HANDLE file = CreateFileW(wide(nativePath(path)), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
#else
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly);
#endif
}

QString symbolicLinkTarget(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isSymbolicLink())
        return QString();
#if defined(_WIN32)
    return info.symLinkTarget();
#else
    // The link's text as it stands: Qt would resolve ".." by the spelling of the path,
    // the kernel resolves it by the folders it really passes through.
    QByteArray text(4096, '\0');
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), text.data(),
                                      static_cast<size_t>(text.size()));
    if (length <= 0 || length >= text.size())
        return QString();
    const QString target = QFile::decodeName(text.left(static_cast<int>(length)));
    if (target.startsWith(QLatin1Char('/')))
        return target;
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? target : path.left(slash + 1) + target;
#endif
}

HeldFile::~HeldFile()
{
    release();
}

#if defined(_WIN32)

HeldFile::Created HeldFile::create(const QString &path)
{
    release();
    // Created and held in one step. Sharing deletion lets this process rename the file
    // while it holds it; a clean-up, which opens with no sharing at all, is refused.
    const HANDLE file = CreateFileW(wide(nativePath(path)), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? Created::Taken
                                                                           : Created::Failed;
    }
    handle = reinterpret_cast<qintptr>(file);
    return Created::Yes;
}

void HeldFile::copyModeFrom(const QString &) {}

bool HeldFile::syncToDisk()
{
    return handle != -1 && FlushFileBuffers(asHandle(handle));
}

void HeldFile::release()
{
    if (handle != -1)
        CloseHandle(asHandle(handle));
    handle = -1;
}

bool removeUnheldFile(const QString &path)
{
    // No sharing: refused while anyone, a save in this process included, holds it open.
    const HANDLE file = CreateFileW(wide(nativePath(path)), DELETE | FILE_READ_ATTRIBUTES, 0,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION information;
    bool removed = false;
    if (GetFileInformationByHandle(file, &information)
        && !(information.dwFileAttributes
             & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        FILE_DISPOSITION_INFO disposition;
        disposition.DeleteFile = TRUE;
        removed =
            SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
    }
    CloseHandle(file);
    return removed;
}

#else

namespace {

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int lockExclusively(int descriptor, int how)
{
    int result;
    while ((result = ::flock(descriptor, how)) != 0 && errno == EINTR) {
    }
    return result;
}

} // namespace

HeldFile::Created HeldFile::create(const QString &path)
{
    release();
    const QByteArray name = QFile::encodeName(path);
    const int descriptor =
        ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (descriptor < 0)
        return errno == EEXIST ? Created::Taken : Created::Failed;
    // Where the file system has no such locks, the clean-up cannot take them either,
    // and so removes nothing: the file is as safe unlocked.
    (void)lockExclusively(descriptor, LOCK_EX);
    // A clean-up may open the file between its creation and the lock and remove it;
    // the name is then no longer this file's, and another name is tried.
    struct stat held, named;
    if (::fstat(descriptor, &held) != 0 || ::lstat(name.constData(), &named) != 0
        || !sameFile(held, named)) {
        ::close(descriptor);
        return Created::Taken;
    }
    handle = descriptor;
    return Created::Yes;
}

void HeldFile::copyModeFrom(const QString &model)
{
    struct stat info;
    if (handle != -1 && ::stat(QFile::encodeName(model).constData(), &info) == 0)
        (void)::fchmod(static_cast<int>(handle), info.st_mode & 07777);
}

bool HeldFile::syncToDisk()
{
    return handle != -1 && ::fsync(static_cast<int>(handle)) == 0;
}

void HeldFile::release()
{
    if (handle != -1)
        ::close(static_cast<int>(handle));
    handle = -1;
}

bool removeUnheldFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // Only regular files are opened at all: opening a device can do something.
    // O_NOFOLLOW and O_NONBLOCK keep a link or a pipe put there since from being opened.
    struct stat held, named;
    if (::lstat(name.constData(), &named) != 0 || !S_ISREG(named.st_mode))
        return false;
    // Any access mode will do for the lock; a file of mode 0200 opens only for writing.
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int descriptor = ::open(name.constData(), O_RDONLY | flags);
    if (descriptor < 0)
        descriptor = ::open(name.constData(), O_WRONLY | flags);
    if (descriptor < 0)
        return false;
    const bool removed = ::fstat(descriptor, &held) == 0 && S_ISREG(held.st_mode)
                         && lockExclusively(descriptor, LOCK_EX | LOCK_NB) == 0
                         && ::lstat(name.constData(), &named) == 0 && sameFile(held, named)
                         && ::unlink(name.constData()) == 0;
    ::close(descriptor);
    return removed;
}

#endif

LockedFile::~LockedFile()
{
    release();
}

bool LockedFile::isOpen() const
{
    return handle != -1;
}

bool LockedFile::append(const QByteArray &bytes, qint64 at)
{
    if (handle == -1)
        return false;
    const qint64 end = at + bytes.size();
    const bool mapped = at > 0 && bytes.size() >= 4
                        && ((window && at >= windowAt && end <= windowAt + windowSize)
                            || mapWindow(at, bytes.size()));
    if (!mapped)
        return writeAt(bytes, at);
    char *to = window + (at - windowAt);
    std::memcpy(to + 4, bytes.constData() + 4, size_t(bytes.size() - 4));
    // A kill between the two copies leaves the first four bytes as the zeros taken ahead.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(to, bytes.constData(), 4);
    return true;
}

#if defined(_WIN32)

namespace {

// The lock covers one byte far beyond any content: a locked range of a Windows file
// cannot be read by others, and the tool and the host may read the journal.
constexpr DWORD lockOffsetHigh = 0x7fffffff;

bool deletePending(HANDLE file)
{
    FILE_STANDARD_INFO information;
    return GetFileInformationByHandleEx(file, FileStandardInfo, &information, sizeof information)
           && information.DeletePending;
}

} // namespace

LockedFile::Opened LockedFile::open(const QString &name, bool create)
{
    release();
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Every sharing mode: the host may still read, rename and delete the file, and
        // the folders above it keep theirs except that the root folder cannot be
        // removed while it holds an open file. No DELETE access: a reader that does not
        // share deletion (Qt's, the C library's) could not open the file beside it.
        const HANDLE file =
            CreateFileW(wide(nativePath(name)), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        create ? OPEN_ALWAYS : OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND)
                return Opened::Missing;
            return error == ERROR_SHARING_VIOLATION ? Opened::Busy : Opened::Failed;
        }
        BY_HANDLE_FILE_INFORMATION information;
        if (!GetFileInformationByHandle(file, &information)
            || (information.dwFileAttributes
                & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
            CloseHandle(file);
            return Opened::Failed;
        }
        OVERLAPPED at = {};
        at.OffsetHigh = lockOffsetHigh;
        if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
            const DWORD error = GetLastError();
            CloseHandle(file);
            return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? Opened::Busy
                                                                              : Opened::Failed;
        }
        // The holder before us removed it after we opened it: the name is free again.
        if (deletePending(file)) {
            CloseHandle(file);
            continue;
        }
        handle = reinterpret_cast<qintptr>(file);
        path = name;
        return Opened::Yes;
    }
    return Opened::Failed;
}

std::string LockedFile::readAll(bool &ok)
{
    ok = false;
    std::string bytes;
    LARGE_INTEGER size, start = {};
    if (handle == -1 || !GetFileSizeEx(asHandle(handle), &size)
        || !SetFilePointerEx(asHandle(handle), start, nullptr, FILE_BEGIN))
        return bytes;
    bytes.resize(size_t(size.QuadPart));
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        const DWORD asked = DWORD(qMin<size_t>(bytes.size() - done, 1 << 30));
        if (!ReadFile(asHandle(handle), &bytes[done], asked, &got, nullptr))
            return std::string();
        if (got == 0)
            break;
        done += got;
    }
    bytes.resize(done);
    ok = true;
    return bytes;
}

bool LockedFile::truncate(qint64 length)
{
    LARGE_INTEGER at;
    at.QuadPart = length;
    return handle != -1 && SetFilePointerEx(asHandle(handle), at, nullptr, FILE_BEGIN)
           && SetEndOfFile(asHandle(handle));
}

// A file mapped on Windows could not be cut short while the mapping lives, so appends
// are plain writes there.
bool LockedFile::mapWindow(qint64, qint64)
{
    return false;
}

void LockedFile::unmap() {}

bool LockedFile::writeAt(const QByteArray &bytes, qint64 at)
{
    LARGE_INTEGER offset;
    offset.QuadPart = at;
    if (handle == -1 || !SetFilePointerEx(asHandle(handle), offset, nullptr, FILE_BEGIN))
        return false;
    DWORD written = 0;
    return WriteFile(asHandle(handle), bytes.constData(), DWORD(bytes.size()), &written, nullptr)
           && written == DWORD(bytes.size());
}

bool LockedFile::syncToDisk()
{
    return handle != -1 && FlushFileBuffers(asHandle(handle));
}

bool LockedFile::removeAndRelease()
{
    // Through a handle of its own with DELETE access, taken while the lock is held and
    // only when it reaches this very file.
    bool removed = false;
    if (handle != -1) {
        const HANDLE deleting =
            CreateFileW(wide(nativePath(path)), DELETE | FILE_READ_ATTRIBUTES,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        BY_HANDLE_FILE_INFORMATION held, named;
        if (deleting != INVALID_HANDLE_VALUE) {
            if (GetFileInformationByHandle(asHandle(handle), &held)
                && GetFileInformationByHandle(deleting, &named)
                && held.dwVolumeSerialNumber == named.dwVolumeSerialNumber
                && held.nFileIndexHigh == named.nFileIndexHigh
                && held.nFileIndexLow == named.nFileIndexLow) {
                FILE_DISPOSITION_INFO disposition;
                disposition.DeleteFile = TRUE;
                removed = SetFileInformationByHandle(deleting, FileDispositionInfo, &disposition,
                                                     sizeof disposition);
            }
            CloseHandle(deleting);
        }
    }
    release();
    return removed;
}

void LockedFile::release()
{
    if (handle != -1)
        CloseHandle(asHandle(handle));
    handle = -1;
}

#else

LockedFile::Opened LockedFile::open(const QString &name, bool create)
{
    release();
    const QByteArray encoded = QFile::encodeName(name);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int flags =
            O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | (create ? O_CREAT : 0);
        const int descriptor = ::open(encoded.constData(), flags, 0666);
        if (descriptor < 0)
            return errno == ENOENT ? Opened::Missing : Opened::Failed;
        struct stat held, named;
        if (::fstat(descriptor, &held) != 0 || !S_ISREG(held.st_mode)) {
            ::close(descriptor);
            return Opened::Failed;
        }
        if (lockExclusively(descriptor, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(descriptor);
            return error == EWOULDBLOCK ? Opened::Busy : Opened::Failed;
        }
        // The holder before us removed it after we opened it: the name is free again,
        // or another's by now.
        if (::lstat(encoded.constData(), &named) != 0 || !sameFile(held, named)) {
            ::close(descriptor);
            continue;
        }
        handle = descriptor;
        path = name;
        return Opened::Yes;
    }
    return Opened::Failed;
}

std::string LockedFile::readAll(bool &ok)
{
    ok = false;
    std::string bytes;
    struct stat info;
    if (handle == -1 || ::fstat(static_cast<int>(handle), &info) != 0)
        return bytes;
    bytes.resize(size_t(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got =
            ::pread(static_cast<int>(handle), &bytes[done], bytes.size() - done, off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::string();
        if (got == 0)
            break;
        done += size_t(got);
    }
    bytes.resize(done);
    ok = true;
    return bytes;
}

bool LockedFile::truncate(qint64 length)
{
    unmap();
    return handle != -1 && ::ftruncate(static_cast<int>(handle), off_t(length)) == 0;
}

namespace {

// Appends go into a mapped window of this size, its space taken on the disk before it
// is mapped, so that a full disk fails the mapping rather than a write into it.
constexpr qint64 windowBytes = 1 << 20;

} // namespace

bool LockedFile::mapWindow(qint64 at, qint64 size)
{
    unmap();
    const qint64 page = qint64(::sysconf(_SC_PAGESIZE));
    const qint64 start = at / page * page;
    if (size > windowBytes / 2 || page <= 0 || windowBytes % page != 0
        || ::posix_fallocate(static_cast<int>(handle), off_t(start), off_t(windowBytes)) != 0)
        return false;
    void *mapped = ::mmap(nullptr, size_t(windowBytes), PROT_READ | PROT_WRITE, MAP_SHARED,
                          static_cast<int>(handle), off_t(start));
    if (mapped == MAP_FAILED)
        return false;
    window = static_cast<char *>(mapped);
    windowAt = start;
    windowSize = windowBytes;
    return true;
}

void LockedFile::unmap()
{
    if (window)
        ::munmap(window, size_t(windowSize));
    window = nullptr;
    windowSize = 0;
}

bool LockedFile::writeAt(const QByteArray &bytes, qint64 at)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::pwrite(static_cast<int>(handle), bytes.constData() + done,
                                       size_t(bytes.size() - done), off_t(at + done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += wrote;
    }
    return true;
}

bool LockedFile::syncToDisk()
{
    return handle != -1 && (!window || ::msync(window, size_t(windowSize), MS_SYNC) == 0)
           && ::fdatasync(static_cast<int>(handle)) == 0;
}

bool LockedFile::removeAndRelease()
{
    const bool removed = handle != -1 && ::unlink(QFile::encodeName(path).constData()) == 0;
    release();
    return removed;
}

void LockedFile::release()
{
    unmap();
    if (handle != -1)
        ::close(static_cast<int>(handle));
    handle = -1;
}

#endif

} // namespace backupfiles
