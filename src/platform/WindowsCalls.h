// What the Windows files of the platform layer share: each call made through the seam,
// paths and handles as Windows takes them, and what makes a file itself there.
#ifndef BACKUPFILES_WINDOWSCALLS_H
#define BACKUPFILES_WINDOWSCALLS_H

#if defined(_WIN32)

#include "platform/Files.h"
#include "platform/SystemCalls.h"

#include <QString>

#include <windows.h>

namespace backupfiles {
namespace windows {

// Makes call, unless the seam plans its failure: the planned error is then set as the
// call's own would be, and failedAnswer (what the call answers when it fails: FALSE,
// INVALID_HANDLE_VALUE, 0) stands in for its answer. No Windows call is interrupted by
// a signal, so none is made again.
template<typename Result, typename Call>
Result calling(SystemCall kind, Result failedAnswer, Call call)
{
    if (const int error = faultFor(kind)) {
        SetLastError(DWORD(error));
        return failedAnswer;
    }
    return call();
}

// Read at once after the call that failed, before anything else can set another.
inline Outcome lastError()
{
    return Outcome::of(int(GetLastError()));
}

inline const wchar_t *wide(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

inline HANDLE asHandle(qintptr handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

// Every kind of sharing: a handle of the library's never keeps another program from
// reading, writing, renaming or removing the file, and no two of its own refuse each
// other. Only a clean-up of stale files opens with none (removeUnheldFile).
constexpr DWORD everySharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Closes a handle of the library's own. Its failure is not an answer the callers need:
// each one that writes has waited for the device before.
inline void closeHandle(HANDLE handle)
{
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr)
        return;
    (void)faultFor(SystemCall::Close);
    CloseHandle(handle);
}

inline FileIdentity identityOf(const BY_HANDLE_FILE_INFORMATION &information)
{
    FileIdentity identity;
    identity.device = quint64(information.dwVolumeSerialNumber);
    identity.file = (quint64(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return identity;
}

inline qint64 sizeOf(const BY_HANDLE_FILE_INFORMATION &information)
{
    return qint64((quint64(information.nFileSizeHigh) << 32) | information.nFileSizeLow);
}

} // namespace windows
} // namespace backupfiles

#endif // _WIN32

#endif // BACKUPFILES_WINDOWSCALLS_H
