// Files and folders on Windows.
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/WindowsCalls.h"

#include <QDir>
#include <QFileInfo>
#include <QVector>

#include <vector>

namespace backupfiles {

using windows::calling;
using windows::closeHandle;
using windows::everySharing;
using windows::lastError;
using windows::wide;

// ---- Errors ------------------------------------------------------------------------

Outcome Outcome::of(int code)
{
    // A drive letter that names no drive (ERROR_INVALID_DRIVE) is not an absence: a
    // network drive or a removable disk comes back, and what stood on it with it.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
        return Outcome(Absent, code);
    return Outcome(Failed, code == 0 ? ERROR_IO_DEVICE : code);
}

Outcome Outcome::linkLoop()
{
    return Outcome(Failed, ERROR_CANT_RESOLVE_FILENAME);
}

bool Outcome::mayPass() const
{
    if (what != Failed)
        return false;
    // A file that another program holds (ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION),
    // memory or handles to be had for now, a full disk, an I/O or network error: all
    // pass. ERROR_ACCESS_DENIED lasts, although Windows also gives it for a file whose
    // removal is pending until its last handle closes.
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_WRITE_PROTECT:
    case ERROR_CANT_RESOLVE_FILENAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_FILE_TOO_LARGE:
    case ERROR_INVALID_PARAMETER:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_DIR_NOT_EMPTY:
    case ERROR_NOT_SAME_DEVICE:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_NOT_A_REPARSE_POINT:
    case ERROR_INVALID_HANDLE:
        return false;
    default:
        return true;
    }
}

bool Outcome::heldByAnother() const
{
    return what == Failed && (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION);
}

bool Outcome::otherVolume() const
{
    return what == Failed && error == ERROR_NOT_SAME_DEVICE;
}

bool Outcome::taken() const
{
    return what == Failed && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS);
}

// ---- Paths handed to Windows -----------------------------------------------------------

namespace {

bool inLongForm(const QString &native)
{
    return native.startsWith(QLatin1String("\\\\?\\"));
}

bool inDeviceForm(const QString &native)
{
    return native.startsWith(QLatin1String("\\\\.\\"));
}

// Whether Windows resolves native (native separators) from the current folder: a
// relative path, one rooted on the current drive ("\a"), or one on a drive but not
// from its root ("C:a", from that drive's current folder).
bool fromCurrentFolder(const QString &native)
{
    if (native.startsWith(QLatin1String("\\\\")))
        return false;
    return !(native.size() >= 3 && native.at(1) == QLatin1Char(':')
             && native.at(2) == QLatin1Char('\\'));
}

// What Windows' own calls make of native (native separators): absolute, "." and ".."
// taken, the trailing dots and spaces of the last name dropped, a device's name made
// "\\.\NUL". The trailing spaces are put back, as Qt puts them back for its own calls,
// so that both name one file.
Outcome fullPathName(const QString &native, QString &absolute)
{
    // Only the current folder is asked for; an absolute path is resolved by its
    // spelling alone.
    const bool asks = fromCurrentFolder(native);
    QVector<wchar_t> full(MAX_PATH + 1);
    DWORD length = 0;
    for (;;) {
        const auto resolve = [&] {
            return GetFullPathNameW(wide(native), DWORD(full.size()), full.data(), nullptr);
        };
        length = asks ? calling(SystemCall::CurrentFolder, DWORD(0), resolve) : resolve();
        if (length == 0)
            return lastError();
        if (length < DWORD(full.size()))
            break;
        if (length > (1u << 20))
            return Outcome::failure(ERROR_FILENAME_EXCED_RANGE);
        full.resize(int(length) + 1);
    }
    absolute = QString::fromWCharArray(full.data(), int(length));
    for (int i = native.size() - 1; i >= 0 && native.at(i) == QLatin1Char(' '); --i)
        absolute += QLatin1Char(' ');
    return Outcome();
}

} // namespace

QString nativePath(const QString &path)
{
    QString native = QDir::toNativeSeparators(path);
    if (inLongForm(native) || inDeviceForm(native))
        return native;
    // Should Windows refuse it here, it refuses the path in the call itself as well.
    QString absolute;
    return longPathForm(fullPathName(native, absolute).done() ? absolute : native);
}

// ---- What stands at a path -------------------------------------------------------------

namespace {

// The creation time is left out: a file renamed over another may take the other's (file
// system tunnelling), where the file index stays its own. Journals hold these very bytes
// and must keep meeting them.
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

FileStatus statusOf(const BY_HANDLE_FILE_INFORMATION &information)
{
    FileStatus status;
    status.type = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileStatus::Folder
                                                                            : FileStatus::Regular;
    status.size = windows::sizeOf(information);
    status.identity = windows::identityOf(information);
    status.fingerprint = fingerprintOf(information);
    status.readOnly = (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    return status;
}

Outcome fileInformation(HANDLE file, BY_HANDLE_FILE_INFORMATION &information)
{
    if (!calling(SystemCall::Status, FALSE,
                 [&] { return GetFileInformationByHandle(file, &information); }))
        return lastError();
    return Outcome();
}

// The attributes of what native (a nativePath) names, without opening it.
Outcome attributesAt(const QString &native, DWORD &attributes)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!calling(SystemCall::Status, FALSE,
                 [&] { return GetFileAttributesExW(wide(native), GetFileExInfoStandard, &data); }))
        return lastError();
    attributes = data.dwFileAttributes;
    return Outcome();
}

// Whether every name on the way in native (a nativePath) is one that Windows lets a file
// or folder have. The root ("\\?\C:", "\\?\UNC\server\share") is no such name; a device
// path is Windows' own to judge.
bool holdsEveryName(const QString &native)
{
    if (native.startsWith(QLatin1String("\\\\.\\")))
        return true;
    int at = 0;
    int rootNames = 0;
    if (native.startsWith(QLatin1String("\\\\?\\UNC\\"))) {
        at = 8;
        rootNames = 2;
    } else if (native.startsWith(QLatin1String("\\\\?\\"))) {
        at = 4;
    }
    if (rootNames == 0 && native.size() >= at + 2 && native.at(at + 1) == QLatin1Char(':'))
        at += 2;
    while (at <= native.size()) {
        int end = native.indexOf(QLatin1Char('\\'), at);
        if (end < 0)
            end = native.size();
        if (rootNames > 0)
            --rootNames;
        else if (!windowsHoldsName(native.mid(at, end - at)))
            return false;
        at = end + 1;
    }
    return true;
}

} // namespace

Outcome fileStatus(const QString &path, Links links, FileStatus &status)
{
    if (path.isEmpty())
        return Outcome::of(ERROR_FILE_NOT_FOUND);
    const QString native = nativePath(path);
    // A name that no Windows file or folder can have is no answer that nothing stands
    // there: a ":" may name a stream of a file that does stand ("f:s", "ab::$INDEX_..."),
    // or, under Wine, a link to a drive ("dosdevices/c:"), which the calls then reach.
    if (!holdsEveryName(native))
        return Outcome::of(ERROR_INVALID_NAME);
    // For the attributes alone, which no other opener's sharing refuses; a folder opens
    // only with backup semantics. A link kept is opened itself.
    const DWORD flags =
        FILE_FLAG_BACKUP_SEMANTICS | (links == Links::Kept ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    const HANDLE file = calling(SystemCall::Open, INVALID_HANDLE_VALUE, [&] {
        return CreateFileW(wide(native), FILE_READ_ATTRIBUTES, everySharing, nullptr, OPEN_EXISTING,
                           flags, nullptr);
    });
    if (file == INVALID_HANDLE_VALUE)
        return lastError();
    BY_HANDLE_FILE_INFORMATION information;
    Outcome outcome = fileInformation(file, information);
    FileStatus found;
    if (outcome.done()) {
        found = statusOf(information);
        // Only symbolic links and junctions lead elsewhere; other reparse points (a
        // file that a cloud drive keeps, a deduplicated one) are files where they stand.
        FILE_ATTRIBUTE_TAG_INFO tag;
        if (links == Links::Kept && (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            if (!calling(SystemCall::Status, FALSE, [&] {
                    return GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag,
                                                        sizeof tag);
                }))
                outcome = lastError();
            else if (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK
                     || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT)
                found.type = FileStatus::Link;
        }
    }
    closeHandle(file);
    if (outcome.done())
        status = found;
    return outcome;
}

Outcome nameOnDisk(const QString &path, QString &name)
{
    const QString native = nativePath(path);
    // "*" and "?" would be patterns to the search; no Windows name holds them.
    if (!holdsEveryName(native))
        return Outcome::of(ERROR_INVALID_NAME);
    WIN32_FIND_DATAW found;
    const HANDLE search = calling(SystemCall::Status, INVALID_HANDLE_VALUE,
                                  [&] { return FindFirstFileW(wide(native), &found); });
    if (search == INVALID_HANDLE_VALUE)
        return lastError();
    FindClose(search);
    name = QString::fromWCharArray(found.cFileName);
    return Outcome();
}

Outcome readLink(const QString &path, QString &target)
{
    // Qt's own reading of the link (QFileInfo::symLinkTarget): a symbolic link's or a
    // junction's target, a relative one taken from the link's own folder. Qt says
    // nothing of why it fails, so a link it cannot read counts as one that cannot be
    // resolved, which lasts.
    QString linked;
    if (!calling(SystemCall::Read, FALSE, [&] {
            linked = QFileInfo(path).symLinkTarget();
            if (linked.isEmpty())
                SetLastError(ERROR_CANT_RESOLVE_FILENAME);
            return linked.isEmpty() ? FALSE : TRUE;
        }))
        return lastError();
    target = linked;
    return Outcome();
}

// ---- Operations on names ----------------------------------------------------------------

Outcome replaceFile(const QString &from, const QString &to)
{
    if (from.isEmpty() || to.isEmpty())
        return Outcome::of(ERROR_FILE_NOT_FOUND);
    const QString source = nativePath(from), target = nativePath(to);
    // A folder only takes a free name: Windows refuses to let it replace anything, and
    // Wine would let it replace a file, which would be lost.
    DWORD sourceAttributes = 0;
    const Outcome sourceLooked = attributesAt(source, sourceAttributes);
    if (!sourceLooked.done())
        return sourceLooked;
    const bool folder = (sourceAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // No MOVEFILE_COPY_ALLOWED: its copy writes over the old file in place, and a copy
    // that stops half-way would leave neither the old content nor the new.
    const DWORD flags = folder ? 0 : MOVEFILE_REPLACE_EXISTING;
    // Windows refuses to replace a read-only file; Wine would replace it all the same.
    // A target that cannot be looked at might be one.
    DWORD targetAttributes = 0;
    const Outcome targetLooked = attributesAt(target, targetAttributes);
    if (targetLooked.failed())
        return targetLooked;
    if (targetLooked.done() && (targetAttributes & FILE_ATTRIBUTE_READONLY))
        return Outcome::failure(ERROR_ACCESS_DENIED);
    HolderWait wait;
    for (;;) {
        if (calling(SystemCall::Rename, FALSE,
                    [&] { return MoveFileExW(wide(source), wide(target), flags); }))
            return Outcome();
        const Outcome failed = lastError();
        // While anyone holds the file at to open without sharing its deletion (a
        // reader of the document, a virus scanner, an indexer, another save's check),
        // it cannot be replaced: that passes, and is waited out. A read-only file or a
        // folder at to refuses for good.
        if ((failed.code() != ERROR_ACCESS_DENIED && !failed.heldByAnother()) || folder)
            return failed;
        if (!attributesAt(target, targetAttributes).done()
            || (targetAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))
            || !wait.pause())
            return failed;
    }
}

bool HolderWait::pause()
{
    if (pauses == mostPauses)
        return false;
    ++pauses;
    Sleep(DWORD(pauseMilliseconds));
    return true;
}

Outcome removeName(const QString &path)
{
    // Refused for a read-only file, and for one that another program holds without
    // sharing its deletion: both keep their name.
    const QString native = nativePath(path);
    if (!calling(SystemCall::Remove, FALSE, [&] { return DeleteFileW(wide(native)); }))
        return lastError();
    return Outcome();
}

Outcome removeUnheldFile(const QString &path)
{
    // No sharing: refused while anyone, a save in this process included, holds it open.
    // The link itself, were one put there, and never a folder (which opens only with
    // backup semantics).
    const QString native = nativePath(path);
    const HANDLE file = calling(SystemCall::Open, INVALID_HANDLE_VALUE, [&] {
        return CreateFileW(wide(native), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    });
    if (file == INVALID_HANDLE_VALUE)
        return lastError();
    BY_HANDLE_FILE_INFORMATION information;
    Outcome outcome = fileInformation(file, information);
    if (outcome.done()
        && (information.dwFileAttributes
            & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        outcome = Outcome::failure(ERROR_INVALID_PARAMETER);
    } else if (outcome.done()) {
        FILE_DISPOSITION_INFO disposition;
        disposition.DeleteFile = TRUE;
        if (!calling(SystemCall::Remove, FALSE, [&] {
                return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                                  sizeof disposition);
            }))
            outcome = lastError();
    }
    closeHandle(file);
    return outcome;
}

Outcome listFolder(const QString &folder, QStringList &names)
{
    const QString native = nativePath(folder.isEmpty() ? QStringLiteral(".") : folder);
    const QString pattern =
        native + (native.endsWith(QLatin1Char('\\')) ? QLatin1String("*") : QLatin1String("\\*"));
    WIN32_FIND_DATAW entry;
    const HANDLE search = calling(SystemCall::Open, INVALID_HANDLE_VALUE, [&] {
        return FindFirstFileExW(wide(pattern), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                nullptr, FIND_FIRST_EX_LARGE_FETCH);
    });
    names.clear();
    if (search == INVALID_HANDLE_VALUE) {
        const Outcome failed = lastError();
        // Nothing matched: a drive's root, which has no "." and "..", may be empty. A
        // folder missing on the way is ERROR_PATH_NOT_FOUND.
        if (failed.code() != ERROR_FILE_NOT_FOUND)
            return failed;
        DWORD attributes = 0;
        const Outcome looked = attributesAt(native, attributes);
        if (looked.done() && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return Outcome::failure(ERROR_DIRECTORY);
        return looked;
    }
    Outcome outcome;
    for (;;) {
        const QString name = QString::fromWCharArray(entry.cFileName);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names << name;
        if (!calling(SystemCall::ListFolder, FALSE,
                     [&] { return FindNextFileW(search, &entry); })) {
            const Outcome failed = lastError();
            if (failed.code() != ERROR_NO_MORE_FILES)
                outcome = failed;
            break;
        }
    }
    (void)faultFor(SystemCall::Close);
    FindClose(search);
    return outcome;
}

Outcome syncFolderOf(const QString &)
{
    return Outcome();
}

Outcome currentFolder(QString &folder)
{
    QVector<wchar_t> buffer(MAX_PATH + 1);
    for (;;) {
        // The answer counts the terminating zero only when the buffer was too small.
        const DWORD length = calling(SystemCall::CurrentFolder, DWORD(0), [&] {
            return GetCurrentDirectoryW(DWORD(buffer.size()), buffer.data());
        });
        if (length == 0)
            return lastError();
        if (length < DWORD(buffer.size())) {
            folder =
                QDir::fromNativeSeparators(QString::fromWCharArray(buffer.data(), int(length)));
            break;
        }
        if (length > (1u << 20))
            return Outcome::failure(ERROR_FILENAME_EXCED_RANGE);
        buffer.resize(int(length) + 1);
    }
    // As Qt gives the current folder: the drive letter in upper case.
    if (folder.size() >= 2 && folder.at(1) == QLatin1Char(':'))
        folder[0] = folder.at(0).toUpper();
    return Outcome();
}

Outcome absolutePath(const QString &path, QString &absolute)
{
    // Judged as Windows takes the path when it is handed to it: a drive-relative
    // ("C:a") or rooted ("\a") path, a UNC path or a device path ("\\.\C:\a") each by
    // the absolute path that Windows resolves, whatever its spelling says.
    // The empty path is the current folder, as it is to Qt.
    QString native = path.isEmpty() ? QStringLiteral(".") : QDir::toNativeSeparators(path);
    if (!inLongForm(native)) {
        QString full;
        const Outcome resolved = fullPathName(native, full);
        if (!resolved.done())
            return resolved;
        native = full;
    }
    // A drive's path, and a UNC path, in the long or the device form is the drive's
    // ("\\?\C:\a" and "\\.\C:\a" are "C:\a", "\\?\UNC\s\sh\a" is "\\s\sh\a"), and is
    // compared as such. The long form is taken literally by the calls, which refuse its
    // "." and ".." names: it is cleaned by its spelling, and so judged at the place
    // where the library then acts on it. Another device path ("\\.\NUL", a volume) is
    // kept as Windows resolved it.
    const auto onDrive = [&native](int at) {
        return native.size() >= at + 2 && native.at(at + 1) == QLatin1Char(':')
               && (native.size() == at + 2 || native.at(at + 2) == QLatin1Char('\\'));
    };
    if (native.startsWith(QLatin1String("\\\\?\\UNC\\")))
        native = QStringLiteral("\\\\") + native.mid(8);
    else if ((inLongForm(native) || inDeviceForm(native)) && onDrive(4))
        native = native.mid(4);
    absolute = QDir::fromNativeSeparators(native);
    if (!inLongForm(native) && !inDeviceForm(native))
        absolute = QDir::cleanPath(absolute);
    return Outcome();
}

Outcome anchoredPath(const QString &path, QString &anchored)
{
    return absolutePath(path, anchored);
}

namespace {

// The path of what stands at native as Windows keeps it: links and junctions followed,
// short (8.3) names made long, each name in the letter case it was made with.
Outcome finalPathOf(const QString &native, QString &final)
{
    if (!holdsEveryName(native))
        return Outcome::of(ERROR_INVALID_NAME);
    const HANDLE file = calling(SystemCall::Open, INVALID_HANDLE_VALUE, [&] {
        return CreateFileW(wide(native), FILE_READ_ATTRIBUTES, everySharing, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    });
    if (file == INVALID_HANDLE_VALUE)
        return lastError();
    // Room for the longest path Windows has: not every version says how much a longer
    // one needs.
    std::vector<wchar_t> name(32768);
    const DWORD length = calling(SystemCall::Status, DWORD(0), [&] {
        return GetFinalPathNameByHandleW(file, name.data(), DWORD(name.size()),
                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    });
    closeHandle(file);
    if (length > 0 && length < name.size())
        return absolutePath(QString::fromWCharArray(name.data(), int(length)), final);
    // Where the handle's path cannot be had (Wine, past 260 characters), the long names
    // of the path itself: its short names made long, its links left as they stand.
    const DWORD longLength = calling(SystemCall::Status, DWORD(0), [&] {
        return GetLongPathNameW(wide(native), name.data(), DWORD(name.size()));
    });
    if (longLength == 0)
        return lastError();
    if (longLength >= name.size())
        return Outcome::of(ERROR_FILENAME_EXCED_RANGE);
    return absolutePath(QString::fromWCharArray(name.data(), int(longLength)), final);
}

} // namespace

Outcome canonicalPath(const QString &path, QString &canonical)
{
    QString absolute;
    const Outcome made = absolutePath(path, absolute);
    if (!made.done())
        return made;
    // The longest leading part that stands is resolved by Windows; the rest, which does
    // not stand yet, is kept as spelled.
    return resolveStandingPart(
        absolute,
        [](const QString &part, QString &resolved) {
            return finalPathOf(nativePath(part), resolved);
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
    // Every sharing: a read never keeps another save from replacing the file, and the
    // check for writing never stops another save's rename.
    const DWORD wanted = access == Access::Read ? GENERIC_READ : GENERIC_WRITE;
    const QString native = nativePath(path);
    const HANDLE file = calling(SystemCall::Open, INVALID_HANDLE_VALUE, [&] {
        return CreateFileW(wide(native), wanted, everySharing, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    });
    if (file == INVALID_HANDLE_VALUE)
        return lastError();
    handle = reinterpret_cast<qintptr>(file);
    return Outcome();
}

Outcome File::createHeld(const QString &path)
{
    close();
    // Created and held in one step, so no clean-up can come in between. Sharing
    // deletion lets this process rename the file while it holds it; a clean-up, which
    // opens with no sharing at all, is refused.
    const QString native = nativePath(path);
    const HANDLE file = calling(SystemCall::Open, INVALID_HANDLE_VALUE, [&] {
        return CreateFileW(wide(native), GENERIC_WRITE, everySharing, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    });
    if (file == INVALID_HANDLE_VALUE)
        return lastError();
    handle = reinterpret_cast<qintptr>(file);
    return Outcome();
}

namespace {

// One call moves at most this much: ReadFile and WriteFile count in 32 bits.
constexpr qint64 mostAtOnce = qint64(1) << 30;

} // namespace

Outcome File::read(char *into, qint64 most, qint64 &got)
{
    DWORD n = 0;
    if (!calling(SystemCall::Read, FALSE, [&] {
            return ReadFile(windows::asHandle(handle), into, DWORD(qMin(most, mostAtOnce)), &n,
                            nullptr);
        }))
        return lastError();
    got = qint64(n);
    return Outcome();
}

// Unlike pread, a read at an offset moves the file's position past what it read: no
// caller mixes the two ways of reading one file.
Outcome File::readAt(qint64 at, char *into, qint64 most, qint64 &got)
{
    OVERLAPPED offset = {};
    offset.Offset = DWORD(quint64(at));
    offset.OffsetHigh = DWORD(quint64(at) >> 32);
    DWORD n = 0;
    if (!calling(SystemCall::Read, FALSE, [&] {
            return ReadFile(windows::asHandle(handle), into, DWORD(qMin(most, mostAtOnce)), &n,
                            &offset);
        })) {
        // A read at an offset past the end says so instead of reading nothing.
        const Outcome failed = lastError();
        if (failed.code() != ERROR_HANDLE_EOF)
            return failed;
        n = 0;
    }
    got = qint64(n);
    return Outcome();
}

Outcome File::write(const char *bytes, qint64 size)
{
    for (qint64 done = 0; done < size;) {
        DWORD n = 0;
        if (!calling(SystemCall::Write, FALSE, [&] {
                return WriteFile(windows::asHandle(handle), bytes + done,
                                 DWORD(qMin(size - done, mostAtOnce)), &n, nullptr);
            }))
            return lastError();
        if (n == 0)
            return Outcome::failure(ERROR_DISK_FULL);
        done += n;
    }
    return Outcome();
}

Outcome File::status(FileStatus &status) const
{
    BY_HANDLE_FILE_INFORMATION information;
    const Outcome known = fileInformation(windows::asHandle(handle), information);
    if (known.done())
        status = statusOf(information);
    return known;
}

Outcome File::sync()
{
    if (!calling(SystemCall::Sync, FALSE,
                 [&] { return FlushFileBuffers(windows::asHandle(handle)); }))
        return lastError();
    return Outcome();
}

// Windows' mode is a few attributes: the hidden and the system ones are copied, so that
// a file the user hid stays hidden once replaced; the read-only one never is. (The
// rename that replaces the file keeps the new file's own security and streams: the
// call that would carry the old file's over, ReplaceFileW, cannot rename a file that
// is still held, as the new one is until it has taken the old one's place.)
Outcome File::copyModeFrom(const QString &model)
{
    DWORD attributes = 0;
    const Outcome looked = attributesAt(nativePath(model), attributes);
    if (!looked.done())
        return looked;
    const DWORD kept = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    if (kept == 0)
        return Outcome();
    BY_HANDLE_FILE_INFORMATION own;
    const Outcome known = fileInformation(windows::asHandle(handle), own);
    if (!known.done())
        return known;
    // Times left at 0 stay as they are.
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = (own.dwFileAttributes & ~DWORD(FILE_ATTRIBUTE_NORMAL)) | kept;
    if (!calling(SystemCall::Mode, FALSE, [&] {
            return SetFileInformationByHandle(windows::asHandle(handle), FileBasicInfo, &basic,
                                              sizeof basic);
        }))
        return lastError();
    return Outcome();
}

void File::close()
{
    if (handle != -1)
        closeHandle(windows::asHandle(handle));
    handle = -1;
}

} // namespace backupfiles
