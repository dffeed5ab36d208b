// The backup folder as it stands on disk, for comparing with the catalogue.
#ifndef BACKUPFILES_TOOL_DISKSCAN_H
#define BACKUPFILES_TOOL_DISKSCAN_H

#include <QString>
#include <QVector>

namespace tool {

struct DiskEntry
{
    QString name;          // as the catalogue would hold it
    bool carriable = true; // false: the name is not valid UTF-8, name shows its bytes
    bool isDirectory = false;
    qint64 size = 0;
    qint64 modified = 0;        // seconds since 1970-01-01 00:00 UTC
    QVector<DiskEntry> entries; // a top-level directory's own entries, by name
};

struct BackupOnDisk
{
    // The top level of the backup folder by name, the staging folder "Snapshot" left
    // out; each top-level directory with its entries (their own contents are not read).
    QVector<DiskEntry> entries;
    qint64 files = 0;
};

// Reads "<root>/<id>" two levels deep; false, with a sentence in error, when a folder
// cannot be read. Shows progress on a terminal.
bool scanBackup(const QString &folder, BackupOnDisk *backup, QString *error);

} // namespace tool

#endif // BACKUPFILES_TOOL_DISKSCAN_H
