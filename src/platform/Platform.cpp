#include "Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <csetjmp>
#include <csignal>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif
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

namespace {

#if defined(_WIN32)
// The creation time is left out: a file renamed over another may take the other's
// (file system tunnelling), where the file number stays its own.
QByteArray fingerprintOf(const BY_HANDLE_FILE_INFORMATION &information)
{
    const DWORD fields[] = {information.dwVolumeSerialNumber,
                            information.nFileIndexHigh,
                            information.nFileIndexLow,
                            information.nFileSizeHigh,
                            information.nFileSizeLow,
                            information.ftLastWriteTime.dwHighDateTime,
                            information.ftLastWriteTime.dwLowDateTime};
    return QByteArray(reinterpret_cast<const char *>(fields), sizeof fields);
}
#else
QByteArray fingerprintOf(const struct stat &info)
{
    const qint64 fields[] = {qint64(info.st_dev), qint64(info.st_ino), qint64(info.st_size),
                             qint64(info.st_mtim.tv_sec), qint64(info.st_mtim.tv_nsec)};
    return QByteArray(reinterpret_cast<const char *>(fields), sizeof fields);
}
#endif

} // namespace

QByteArray fileFingerprint(const QString &path)
{
#if defined(_WIN32)
    // A handle for the attributes alone opens whatever sharing others asked for.
    const HANDLE file = CreateFileW(wide(nativePath(path)), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return QByteArray();
    BY_HANDLE_FILE_INFORMATION information;
    const bool known = GetFileInformationByHandle(file, &information);
    CloseHandle(file);
    return known ? fingerprintOf(information) : QByteArray();
#else
    struct stat info;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QByteArray();
    return fingerprintOf(info);
#endif
}

void syncFolderOf(const QString &path)
{
#if defined(_WIN32)
    Q_UNUSED(path);
#else
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int descriptor = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        ::fsync(descriptor);
        ::close(descriptor);
    }
#endif
}

QByteArray fileFingerprint(QFile &file)
{
    if (file.handle() < 0)
        return QByteArray();
#if defined(_WIN32)
    BY_HANDLE_FILE_INFORMATION information;
    const HANDLE held = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    return GetFileInformationByHandle(held, &information) ? fingerprintOf(information)
                                                          : QByteArray();
#else
    struct stat info;
    return ::fstat(file.handle(), &info) == 0 ? fingerprintOf(info) : QByteArray();
#endif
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
    return held();
}

LockedFile::View::View(View &&other) noexcept
    : ok(other.ok), bytes(other.bytes), length(other.length), mapping(other.mapping)
{
    other.bytes = nullptr;
    other.length = 0;
    other.mapping = 0;
}

bool LockedFile::append(const QByteArray &bytes, qint64 at)
{
    if (!held())
        return false;
    const qint64 end = at + bytes.size();
    const bool mapped = at > 0 && bytes.size() >= 4
                        && ((window && at >= windowAt && end <= windowAt + windowSize)
                            || mapWindow(at, bytes.size()));
    if (!mapped)
        return writeAt(bytes, at);
    switch (copyIntoWindow(window + (at - windowAt), bytes)) {
    case Copied::Yes:
        return true;
    case Copied::Lost:
        // The file was cut short beneath the mapping: plain writes from now on.
        unmap();
        mappable = 0;
        break;
    case Copied::NotHere:
        break;
    }
    return writeAt(bytes, at);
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

LockedFile::View LockedFile::view()
{
    View view;
    LARGE_INTEGER size;
    if (!held() || !GetFileSizeEx(asHandle(handle), &size))
        return view;
    view.ok = true;
    if (size.QuadPart == 0)
        return view;
    const HANDLE mapping =
        CreateFileMappingW(asHandle(handle), nullptr, PAGE_READONLY, 0, 0, nullptr);
    const void *bytes =
        mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, SIZE_T(size.QuadPart)) : nullptr;
    if (!bytes) {
        if (mapping)
            CloseHandle(mapping);
        view.ok = false;
        return view;
    }
    view.bytes = static_cast<const char *>(bytes);
    view.length = size.QuadPart;
    view.mapping = reinterpret_cast<qintptr>(mapping);
    return view;
}

LockedFile::View::~View()
{
    if (bytes)
        UnmapViewOfFile(bytes);
    if (mapping)
        CloseHandle(reinterpret_cast<HANDLE>(mapping));
}

bool LockedFile::held() const
{
    return handle != -1;
}

bool LockedFile::truncate(qint64 length)
{
    LARGE_INTEGER at;
    at.QuadPart = length;
    return held() && SetFilePointerEx(asHandle(handle), at, nullptr, FILE_BEGIN)
           && SetEndOfFile(asHandle(handle));
}

// A file mapped on Windows could not be cut short while the mapping lives, so appends
// are plain writes there.
bool LockedFile::mapWindow(qint64, qint64)
{
    return false;
}

LockedFile::Copied LockedFile::copyIntoWindow(char *, const QByteArray &)
{
    return Copied::NotHere;
}

void LockedFile::unmap() {}

bool LockedFile::writeAt(const QByteArray &bytes, qint64 at)
{
    LARGE_INTEGER offset;
    offset.QuadPart = at;
    if (!held() || !SetFilePointerEx(asHandle(handle), offset, nullptr, FILE_BEGIN))
        return false;
    DWORD written = 0;
    return WriteFile(asHandle(handle), bytes.constData(), DWORD(bytes.size()), &written, nullptr)
           && written == DWORD(bytes.size());
}

bool LockedFile::syncToDisk()
{
    return held() && FlushFileBuffers(asHandle(handle));
}

namespace {

// A handle of its own on what path names, with DELETE access when asked.
HANDLE openNamed(const QString &path, DWORD access)
{
    return CreateFileW(wide(nativePath(path)), access | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool sameFile(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION x, y;
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y)
           && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber
           && x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

} // namespace

bool LockedFile::stillNamed() const
{
    if (!held())
        return false;
    const HANDLE named = openNamed(path, 0);
    if (named == INVALID_HANDLE_VALUE)
        return false;
    const bool same = sameFile(asHandle(handle), named);
    CloseHandle(named);
    return same;
}

bool LockedFile::remove()
{
    // Through a handle of its own with DELETE access, taken while the lock is held and
    // only when it reaches this very file.
    if (!held())
        return false;
    const HANDLE deleting = openNamed(path, DELETE);
    if (deleting == INVALID_HANDLE_VALUE)
        return false;
    bool removed = false;
    if (sameFile(asHandle(handle), deleting)) {
        FILE_DISPOSITION_INFO disposition;
        disposition.DeleteFile = TRUE;
        removed = SetFileInformationByHandle(deleting, FileDispositionInfo, &disposition,
                                             sizeof disposition);
    }
    CloseHandle(deleting);
    return removed;
}

void LockedFile::release()
{
    if (handle != -1)
        CloseHandle(asHandle(handle));
    handle = -1;
}

#else

namespace {

// Descriptors of held files, closed in a child that a host forks: the lock belongs to
// the open file, which the child would otherwise keep, and with it a dead host's
// journal, for as long as the child lives.
std::mutex heldDescriptorsLock;
std::vector<int> heldDescriptors;
std::atomic<unsigned> forks{0};

void beforeFork()
{
    heldDescriptorsLock.lock();
}

void afterForkInParent()
{
    heldDescriptorsLock.unlock();
}

void afterForkInChild()
{
    for (int descriptor : heldDescriptors)
        ::close(descriptor);
    heldDescriptors.clear();
    forks.fetch_add(1);
    heldDescriptorsLock.unlock();
}

// Taken from before a descriptor of a held file is opened (or a mapping of one made)
// until it is noted (or marked to stay out of children), and from before it is closed
// until it is forgotten: a fork from another thread meanwhile waits.
std::unique_lock<std::mutex> keepingForksOut()
{
    return std::unique_lock<std::mutex>(heldDescriptorsLock);
}

// Registered when the library loads, before a host registers its own: prepare handlers
// run last registered first, so a host's (which may take its own locks, or fork again)
// all run before this one takes the lock, and no lock order can be turned around.
const bool forkHandlersRegistered =
    ::pthread_atfork(beforeFork, afterForkInParent, afterForkInChild) == 0;

void noteHeld(int descriptor)
{
    heldDescriptors.push_back(descriptor);
}

void forgetHeld(int descriptor)
{
    heldDescriptors.erase(std::remove(heldDescriptors.begin(), heldDescriptors.end(), descriptor),
                          heldDescriptors.end());
}

// A mapping keeps its file open, and with it the lock, in a child the host forks.
void keepOutOfChildren(void *mapped, size_t size)
{
#if defined(__linux__)
    ::madvise(mapped, size, MADV_DONTFORK);
#else
    (void)mapped;
    (void)size;
#endif
}

} // namespace

LockedFile::Opened LockedFile::open(const QString &name, bool create)
{
    release();
    const QByteArray encoded = QFile::encodeName(name);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::unique_lock<std::mutex> forksWait = keepingForksOut();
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
        generation = forks.load();
        noteHeld(descriptor);
        path = name;
        return Opened::Yes;
    }
    return Opened::Failed;
}

bool LockedFile::held() const
{
    return handle != -1 && generation == forks.load();
}

LockedFile::View LockedFile::view()
{
    View view;
    struct stat info;
    if (!held() || ::fstat(static_cast<int>(handle), &info) != 0)
        return view;
    view.ok = true;
    if (info.st_size == 0)
        return view;
    const std::unique_lock<std::mutex> forksWait = keepingForksOut();
    void *bytes =
        ::mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_SHARED, static_cast<int>(handle), 0);
    if (bytes == MAP_FAILED) {
        view.ok = false;
        return view;
    }
    keepOutOfChildren(bytes, size_t(info.st_size));
    view.bytes = static_cast<const char *>(bytes);
    view.length = qint64(info.st_size);
    return view;
}

LockedFile::View::~View()
{
    if (bytes)
        ::munmap(const_cast<char *>(bytes), size_t(length));
}

bool LockedFile::truncate(qint64 length)
{
    unmap();
    return held() && ::ftruncate(static_cast<int>(handle), off_t(length)) == 0;
}

namespace {

// Appends go into a mapped window of this size, its space taken on the disk before it
// is mapped, so that a full disk fails the mapping rather than a write into it.
constexpr qint64 windowBytes = 1 << 20;

// File systems on which space taken ahead is there for certain when written into
// through a mapping (ext4, XFS, tmpfs); on others (copy-on-write ones above all) a
// full disk would end the process with SIGBUS, so appends are plain writes there.
bool takesSpaceAhead(int descriptor)
{
#if defined(__linux__)
    struct statfs info;
    if (::fstatfs(descriptor, &info) != 0)
        return false;
    const unsigned long type = static_cast<unsigned long>(info.f_type);
    return type == 0xEF53 || type == 0x58465342 || type == 0x01021994;
#else
    (void)descriptor;
    return false;
#endif
}

} // namespace

namespace {

// A mapped file that another program cuts short ends the next copy into the lost part
// with SIGBUS. The copy into a window runs with a way back, which this handler takes for
// a fault inside that copy only; any other SIGBUS meets the disposition that was there
// before, as if this handler had never been installed.
__attribute__((tls_model("initial-exec"))) thread_local sigjmp_buf *copyingIntoWindow = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local const char *copyFrom = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local const char *copyTo = nullptr;
// Which window this thread last asked its signal mask for, and what it said.
__attribute__((tls_model("initial-exec"))) thread_local quint64 busAskedFor = 0;
__attribute__((tls_model("initial-exec"))) thread_local bool busBlocked = false;
std::atomic<quint64> windowsMapped{0};
struct sigaction busBefore;

void onBusError(int signal, siginfo_t *info, void *context)
{
    const char *at = static_cast<const char *>(info->si_addr);
    if (copyingIntoWindow && info->si_code > 0 && at >= copyFrom && at < copyTo) {
        sigjmp_buf *back = copyingIntoWindow;
        copyingIntoWindow = nullptr;
        sigset_t bus;
        sigemptyset(&bus);
        sigaddset(&bus, SIGBUS);
        ::pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
        ::siglongjmp(*back, 1);
    }
    // Any other SIGBUS is handed on as the disposition from before would take it, with
    // this handler staying in place for the journal's own copies.
    if (busBefore.sa_flags & SA_SIGINFO) {
        const auto handler = busBefore.sa_sigaction;
        if (busBefore.sa_flags & SA_RESETHAND)
            busBefore.sa_handler = SIG_DFL;
        handler(signal, info, context);
    } else if (busBefore.sa_handler == SIG_IGN) {
        return;
    } else if (busBefore.sa_handler != SIG_DFL) {
        const auto handler = busBefore.sa_handler;
        if (busBefore.sa_flags & SA_RESETHAND)
            busBefore.sa_handler = SIG_DFL;
        handler(signal);
    } else {
        // The default action ends the process: a fault would happen again, a sent
        // signal waits, blocked, until this returns.
        struct sigaction fallback = {};
        fallback.sa_handler = SIG_DFL;
        ::sigaction(SIGBUS, &fallback, nullptr);
        ::raise(signal);
    }
}

// Installed once. A handler the host installs later stands in front of this one; one
// that passes on what is not its own reaches this one, which passes it on in turn.
void catchBusErrors()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action = {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &busBefore);
    });
}

} // namespace

bool LockedFile::mapWindow(qint64 at, qint64 size)
{
    unmap();
    if (mappable < 0)
        mappable = takesSpaceAhead(static_cast<int>(handle)) ? 1 : 0;
    const qint64 page = qint64(::sysconf(_SC_PAGESIZE));
    const qint64 start = page > 0 ? at / page * page : 0;
    if (!mappable || size > windowBytes / 2 || page <= 0 || windowBytes % page != 0)
        return false;
    catchBusErrors();
#if defined(__linux__)
    if (::fallocate(static_cast<int>(handle), 0, off_t(start), off_t(windowBytes)) != 0)
        return false;
#endif
    const std::unique_lock<std::mutex> forksWait = keepingForksOut();
    void *mapped = ::mmap(nullptr, size_t(windowBytes), PROT_READ | PROT_WRITE, MAP_SHARED,
                          static_cast<int>(handle), off_t(start));
    if (mapped == MAP_FAILED)
        return false;
    keepOutOfChildren(mapped, size_t(windowBytes));
    windowSerial = windowsMapped.fetch_add(1) + 1;
    window = static_cast<char *>(mapped);
    windowAt = start;
    windowSize = windowBytes;
    return true;
}

LockedFile::Copied LockedFile::copyIntoWindow(char *to, const QByteArray &bytes)
{
    // A fault that the thread blocks is not handled but ends the process, so a thread
    // that blocks SIGBUS writes plainly. Its mask is asked once a window and thread (a
    // system call each time would cost more than the copy).
    if (busAskedFor != windowSerial) {
        sigset_t mask;
        busBlocked =
            ::pthread_sigmask(SIG_BLOCK, nullptr, &mask) != 0 || sigismember(&mask, SIGBUS) == 1;
        busAskedFor = windowSerial;
    }
    if (busBlocked)
        return Copied::NotHere;
    sigjmp_buf back;
    if (sigsetjmp(back, 0) != 0)
        return Copied::Lost;
    copyFrom = to;
    copyTo = to + bytes.size();
    copyingIntoWindow = &back;
    std::memcpy(to + 4, bytes.constData() + 4, size_t(bytes.size() - 4));
    // A kill between the two copies leaves the first four bytes as the zeros taken ahead.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(to, bytes.constData(), 4);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    copyingIntoWindow = nullptr;
    return Copied::Yes;
}

void LockedFile::unmap()
{
    // A forked child has no such mapping, and the range may hold another one by now.
    if (window && generation == forks.load())
        ::munmap(window, size_t(windowSize));
    window = nullptr;
    windowSize = 0;
}

bool LockedFile::writeAt(const QByteArray &bytes, qint64 at)
{
    if (!held())
        return false;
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
    return held() && (!window || ::msync(window, size_t(windowSize), MS_SYNC) == 0)
           && ::fdatasync(static_cast<int>(handle)) == 0;
}

bool LockedFile::stillNamed() const
{
    struct stat own, named;
    return held() && ::fstat(static_cast<int>(handle), &own) == 0
           && ::lstat(QFile::encodeName(path).constData(), &named) == 0 && sameFile(own, named);
}

bool LockedFile::remove()
{
    return stillNamed() && ::unlink(QFile::encodeName(path).constData()) == 0;
}

void LockedFile::release()
{
    unmap();
    // In a forked child the descriptor is closed already, and its number may be
    // another file's by now.
    if (held()) {
        const std::unique_lock<std::mutex> forksWait = keepingForksOut();
        ::close(static_cast<int>(handle));
        forgetHeld(static_cast<int>(handle));
    }
    handle = -1;
    mappable = -1;
}

#endif

} // namespace backupfiles
