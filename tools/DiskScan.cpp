#include "DiskScan.h"

#include "Cli.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace tool {

namespace {

bool readFolder(const QString &path, QVector<DiskEntry> *entries, QString *error)
{
    const QDir folder(path);
    if (!folder.exists() || !folder.isReadable()) {
        *error = QStringLiteral("the folder %1 cannot be read").arg(path);
        return false;
    }
    // Hidden and system files are part of the backup like any other.
    const QFileInfoList infos = folder.entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    entries->reserve(infos.size());
    for (const QFileInfo &info : infos) {
        DiskEntry entry;
        entry.name = info.fileName();
        entry.isDirectory = info.isDir();
        entry.size = entry.isDirectory ? 0 : info.size();
        entry.modified = info.lastModified().toSecsSinceEpoch();
        entries->append(entry);
    }
    std::sort(entries->begin(), entries->end(),
              [](const DiskEntry &a, const DiskEntry &b) { return a.name < b.name; });
    return true;
}

} // namespace

bool scanBackup(const QString &folder, BackupOnDisk *backup, QString *error)
{
    if (!QFileInfo(folder).isDir()) {
        *error = QStringLiteral("the backup folder %1 does not exist").arg(folder);
        return false;
    }
    Progress progress(QStringLiteral("reading %1").arg(folder), QStringLiteral("files"));
    QVector<DiskEntry> top;
    if (!readFolder(folder, &top, error))
        return false;
    for (DiskEntry &entry : top) {
        // Files wait in the staging folder only until they are moved out of it.
        if (entry.name == QLatin1String("Snapshot"))
            continue;
        if (entry.isDirectory) {
            if (!readFolder(folder + QLatin1Char('/') + entry.name, &entry.entries, error))
                return false;
            for (const DiskEntry &inner : qAsConst(entry.entries))
                backup->files += inner.isDirectory ? 0 : 1;
        } else {
            ++backup->files;
        }
        backup->entries.append(entry);
        progress.step(backup->files);
    }
    return true;
}

} // namespace tool
