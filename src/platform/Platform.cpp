#include "Platform.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <ctime>

#if defined(_WIN32)
#include <windows.h>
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

RenameResult replaceFile(const QString &from, const QString &to)
{
    if (from.isEmpty() || to.isEmpty())
        return RenameResult::Failed;
#if defined(_WIN32)
    const QString source = QDir::toNativeSeparators(from);
    const QString target = QDir::toNativeSeparators(to);
    // No MOVEFILE_COPY_ALLOWED: its copy writes over the old file in place, and a copy
    // that stops half-way would leave neither the old content nor the new.
    if (MoveFileExW(reinterpret_cast<const wchar_t *>(source.utf16()),
                    reinterpret_cast<const wchar_t *>(target.utf16()),
                    MOVEFILE_REPLACE_EXISTING))
        return RenameResult::Renamed;
    return GetLastError() == ERROR_NOT_SAME_DEVICE ? RenameResult::OtherVolume
                                                   : RenameResult::Failed;
#else
    // rename(2) replaces an existing file atomically.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return RenameResult::Renamed;
    return errno == EXDEV ? RenameResult::OtherVolume : RenameResult::Failed;
#endif
}

} // namespace backupfiles
