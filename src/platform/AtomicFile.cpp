#include "platform/AtomicFile.h"

#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace backupfiles {

namespace {

const QLatin1String temporaryMarker(".saving-");

bool syncToDisk(QFile &file)
{
#if defined(_WIN32)
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle);
#else
    return ::fsync(file.handle()) == 0;
#endif
}

void removeStaleTemporaries(const QString &path)
{
    const QFileInfo info(path);
    QDir folder = info.absoluteDir();
    const QStringList stale = folder.entryList(
        QStringList{info.fileName() + temporaryMarker + QLatin1Char('*')},
        QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : stale)
        folder.remove(name);
}

} // namespace

QString temporaryPattern(const QString &path)
{
    return QFileInfo(path).fileName() + temporaryMarker + QLatin1Char('*');
}

bool writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    return replaceFileAtomically(path, [&bytes](QFile &file) {
        return file.write(bytes) == bytes.size();
    });
}

bool replaceFileAtomically(const QString &path, const std::function<bool(QFile &)> &fill)
{
    // A name already taken (a process forked from this one draws the same numbers)
    // means another try; a folder that refuses new files fails them all.
    QString temporary;
    QFile file;
    for (int attempt = 0; attempt < 16 && !file.isOpen(); ++attempt) {
        temporary = path + temporaryMarker
            + QString::number(QRandomGenerator::global()->generate64(), 36);
        file.setFileName(temporary);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && !QFile::exists(temporary))
            return false;
    }
    if (!file.isOpen())
        return false;
    if (QFile::exists(path))
        file.setPermissions(QFile::permissions(path));
    bool written = fill(file) && file.flush() && syncToDisk(file);
    file.close();
    written = written && file.error() == QFileDevice::NoError
        && replaceFile(temporary, path) == RenameResult::Renamed;
    if (!written) {
        QFile::remove(temporary);
        return false;
    }
    removeStaleTemporaries(path);
    return true;
}

} // namespace backupfiles
