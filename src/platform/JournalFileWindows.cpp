// The journal's file on Windows.
#include "platform/JournalFile.h"
#include "platform/Paths.h"
#include "platform/WindowsCalls.h"

namespace backupfiles {

using windows::asHandle;
using windows::calling;
using windows::closeHandle;
using windows::everySharing;
using windows::identityOf;
using windows::lastError;
using windows::wide;

namespace {

// The lock covers one byte far beyond any content: a locked range of a Windows file
// cannot be read by others, and the tool and the host may read the journal.
constexpr DWORD lockOffsetHigh = 0x7fffffff;

OVERLAPPED lockedByte()
{
    OVERLAPPED at = {};
    at.OffsetHigh = lockOffsetHigh;
    return at;
}

OVERLAPPED offsetOf(qint64 at)
{
    OVERLAPPED offset = {};
    offset.Offset = DWORD(quint64(at));
    offset.OffsetHigh = DWORD(quint64(at) >> 32);
    return offset;
}

// One call moves at most this much: ReadFile and WriteFile count in 32 bits.
constexpr qint64 mostAtOnce = qint64(1) << 30;

Outcome fileInformation(HANDLE file, BY_HANDLE_FILE_INFORMATION &information)
{
    if (!calling(SystemCall::Status, FALSE,
                 [&] { return GetFileInformationByHandle(file, &information); }))
        return lastError();
    return Outcome();
}

// Whether the file's removal is pending: it goes once its last handle closes, and its
// name, which still stands meanwhile, refuses every opener.
Outcome deletePending(HANDLE file, bool &pending)
{
    FILE_STANDARD_INFO information;
    if (!calling(SystemCall::Status, FALSE, [&] {
            return GetFileInformationByHandleEx(file, FileStandardInfo, &information,
                                                sizeof information);
        }))
        return lastError();
    pending = information.DeletePending != FALSE;
    return Outcome();
}

// A handle of its own on what path names (the link itself, were one put there), with
// DELETE access when asked.
HANDLE openNamed(const QString &path, DWORD access)
{
    const QString native = nativePath(path);
    return calling(SystemCall::Open, INVALID_HANDLE_VALUE, [&] {
        return CreateFileW(wide(native), access | FILE_READ_ATTRIBUTES, everySharing, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    });
}

} // namespace

JournalFile::~JournalFile()
{
    release();
}

JournalFile::Opened JournalFile::open(const QString &name, bool create)
{
    release();
    Outcome outcome;
    const QString native = nativePath(name);
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Every sharing mode: the host may still read, rename and delete the file, and
        // the folders above it keep theirs except that the root folder cannot be
        // removed while it holds an open file. No DELETE access: a reader that does not
        // share deletion (Qt's, the C library's) could not open the file beside it. A
        // program that holds the file without sharing is no holder of the lock: its
        // sharing violation passes, and the open is tried again at the next change.
        const HANDLE file = calling(SystemCall::Open, INVALID_HANDLE_VALUE, [&] {
            return CreateFileW(wide(native), GENERIC_READ | GENERIC_WRITE, everySharing, nullptr,
                               create ? OPEN_ALWAYS : OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        });
        if (file == INVALID_HANDLE_VALUE) {
            outcome = lastError();
            return outcome.absent() ? Opened::Missing : Opened::Failed;
        }
        BY_HANDLE_FILE_INFORMATION information;
        outcome = fileInformation(file, information);
        if (!outcome.done()) {
            closeHandle(file);
            return Opened::Failed;
        }
        if (information.dwFileAttributes
            & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
            closeHandle(file);
            outcome = Outcome::failure(ERROR_INVALID_PARAMETER);
            return Opened::Failed;
        }
        OVERLAPPED at = lockedByte();
        if (!calling(SystemCall::Lock, FALSE, [&] {
                return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                                  0, &at);
            })) {
            outcome = lastError();
            closeHandle(file);
            const int error = outcome.code();
            return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? Opened::Busy
                                                                              : Opened::Failed;
        }
        // The holder before us removed it after we opened it: the name is free again.
        bool pending = false;
        outcome = deletePending(file, pending);
        if (!outcome.done()) {
            closeHandle(file);
            return Opened::Failed;
        }
        if (pending) {
            closeHandle(file);
            continue;
        }
        handle = reinterpret_cast<qintptr>(file);
        identity = identityOf(information);
        path = name;
        folder = -1;
        folderStamp.clear();
        return Opened::Yes;
    }
    outcome = Outcome::failure(ERROR_BUSY);
    return Opened::Failed;
}

// No process is forked from a Windows holder, so the handle is this process's for as
// long as it is open.
bool JournalFile::held() const
{
    return handle != -1;
}

Outcome JournalFile::size(qint64 &length) const
{
    if (!held())
        return Outcome::failure(ERROR_INVALID_HANDLE);
    LARGE_INTEGER size;
    if (!calling(SystemCall::Status, FALSE, [&] { return GetFileSizeEx(asHandle(handle), &size); }))
        return lastError();
    length = qint64(size.QuadPart);
    return Outcome();
}

Outcome JournalFile::readAt(qint64 at, char *into, qint64 most, qint64 &got) const
{
    got = 0;
    if (!held())
        return Outcome::failure(ERROR_INVALID_HANDLE);
    while (got < most) {
        OVERLAPPED offset = offsetOf(at + got);
        DWORD n = 0;
        if (!calling(SystemCall::Read, FALSE, [&] {
                return ReadFile(asHandle(handle), into + got, DWORD(qMin(most - got, mostAtOnce)),
                                &n, &offset);
            })) {
            // A read at an offset past the end says so instead of reading nothing.
            const Outcome failed = lastError();
            if (failed.code() == ERROR_HANDLE_EOF)
                break;
            return failed;
        }
        if (n == 0)
            break;
        got += n;
    }
    return Outcome();
}

namespace {

// Every byte of bytes at at.
Outcome writeWhole(HANDLE file, qint64 at, const char *bytes, qint64 size)
{
    for (qint64 done = 0; done < size;) {
        OVERLAPPED offset = offsetOf(at + done);
        DWORD n = 0;
        if (!calling(SystemCall::Write, FALSE, [&] {
                return WriteFile(file, bytes + done, DWORD(qMin(size - done, mostAtOnce)), &n,
                                 &offset);
            }))
            return lastError();
        if (n == 0)
            return Outcome::failure(ERROR_DISK_FULL);
        done += n;
    }
    return Outcome();
}

} // namespace

// Two writes: a process that dies between them leaves the first alone, which a replay
// takes as the end of what was written.
Outcome JournalFile::writeAt(qint64 at, const QByteArray &first, const QByteArray &second)
{
    if (!held())
        return Outcome::failure(ERROR_INVALID_HANDLE);
    const Outcome head = writeWhole(asHandle(handle), at, first.constData(), first.size());
    if (!head.done())
        return head;
    return writeWhole(asHandle(handle), at + first.size(), second.constData(), second.size());
}

Outcome JournalFile::truncate(qint64 length)
{
    if (!held())
        return Outcome::failure(ERROR_INVALID_HANDLE);
    // The file's position serves nothing else: every read and write names its offset.
    LARGE_INTEGER at;
    at.QuadPart = length;
    if (!calling(SystemCall::Truncate, FALSE, [&] {
            return SetFilePointerEx(asHandle(handle), at, nullptr, FILE_BEGIN)
                   && SetEndOfFile(asHandle(handle));
        }))
        return lastError();
    return Outcome();
}

Outcome JournalFile::syncToDevice()
{
    if (!held())
        return Outcome::failure(ERROR_INVALID_HANDLE);
    if (!calling(SystemCall::Sync, FALSE, [&] { return FlushFileBuffers(asHandle(handle)); }))
        return lastError();
    return Outcome();
}

JournalFile::Standing JournalFile::standing(qint64 length, bool)
{
    if (!held())
        return Standing::Lost;
    // The name is looked at without opening what it leads to: this runs at every append,
    // and Wine keeps each descriptor ever opened on a locked file in its server until the
    // lock goes. A look makes no later write dearer here, so no folder stands in for it.
    // The file at the name is taken for the one held when it has the held one's length
    // and creation time; another put there with both would pass until the next record,
    // which goes into the held file alone.
    BY_HANDLE_FILE_INFORMATION own;
    if (!fileInformation(asHandle(handle), own).done())
        return Standing::Unknown;
    if (windows::sizeOf(own) != length)
        return Standing::Lost;
    const QString native = nativePath(path);
    WIN32_FILE_ATTRIBUTE_DATA named;
    if (!calling(SystemCall::Status, FALSE, [&] {
            return GetFileAttributesExW(wide(native), GetFileExInfoStandard, &named);
        })) {
        if (lastError().absent())
            return Standing::Lost;
        // Removed by another program while held: the name stands until this handle
        // closes, and refuses to be looked at meanwhile.
        bool pending = false;
        return deletePending(asHandle(handle), pending).done() && pending ? Standing::Lost
                                                                          : Standing::Unknown;
    }
    const qint64 namedSize = qint64((quint64(named.nFileSizeHigh) << 32) | named.nFileSizeLow);
    const bool same =
        !(named.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        && namedSize == length && CompareFileTime(&named.ftCreationTime, &own.ftCreationTime) == 0;
    return same ? Standing::Whole : Standing::Lost;
}

bool JournalFile::stillNamed() const
{
    if (!held())
        return false;
    const HANDLE named = openNamed(path, 0);
    if (named == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION information;
    const bool same =
        fileInformation(named, information).done() && identityOf(information) == identity;
    closeHandle(named);
    return same;
}

Outcome JournalFile::remove()
{
    // Through a handle of its own with DELETE access, taken while the lock is held and
    // only when it reaches this very file. The file goes when the held handle closes.
    if (!held())
        return Outcome::failure(ERROR_INVALID_HANDLE);
    const HANDLE deleting = openNamed(path, DELETE);
    if (deleting == INVALID_HANDLE_VALUE)
        return lastError();
    BY_HANDLE_FILE_INFORMATION information;
    Outcome outcome = fileInformation(deleting, information);
    if (outcome.done() && identityOf(information) != identity) {
        outcome = Outcome::failure(ERROR_BUSY);
    } else if (outcome.done()) {
        FILE_DISPOSITION_INFO disposition;
        disposition.DeleteFile = TRUE;
        if (!calling(SystemCall::Remove, FALSE, [&] {
                return SetFileInformationByHandle(deleting, FileDispositionInfo, &disposition,
                                                  sizeof disposition);
            }))
            outcome = lastError();
    }
    closeHandle(deleting);
    return outcome;
}

void JournalFile::release()
{
    if (held()) {
        // Unlocked before the close: Windows lets go of a closed handle's locks only in
        // its own time, and the next manager of this backup may open the journal at once.
        // Should the unlock fail, the close still lets go.
        OVERLAPPED at = lockedByte();
        (void)calling(SystemCall::Lock, FALSE,
                      [&] { return UnlockFileEx(asHandle(handle), 0, 1, 0, &at); });
        closeHandle(asHandle(handle));
    }
    handle = -1;
    folder = -1;
}

bool JournalFile::isOpen() const
{
    return held();
}

} // namespace backupfiles
