// One catalogue record, and the helpers that every part of the catalogue shares.
#ifndef BACKUPFILES_FILEENTRY_H
#define BACKUPFILES_FILEENTRY_H

#include <QHash>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <cstdio>

struct FileEntry
{
    QString name;
    QStringList children;
    bool isDirectory = false;
    quint32 size = 0;
    qint64 time = 0;
};

using FileEntryPtr = QSharedPointer<FileEntry>;
using FileMap = QHash<QString, FileEntryPtr>;

namespace backupfiles {

// The record of an exact name, or null. Reads through a const map so that a lookup
// never detaches a map shared with a copy of the manager.
inline FileEntryPtr findEntry(const FileMap &map, const QString &name)
{
    return map.value(name);
}

inline FileEntryPtr makeEntry(const QString &name, bool isDirectory, quint32 size,
                              qint64 time)
{
    FileEntryPtr entry = FileEntryPtr::create();
    entry->name = name;
    entry->isDirectory = isDirectory;
    entry->size = size;
    entry->time = time;
    return entry;
}

// The one line the library prints, for a path whose file is not recorded: the host's
// own bytes, so that it shows exactly what was passed. Flushed at once: a host that
// reads our stdout through a pipe would otherwise see the line only when the buffer
// fills.
inline int reportNotAdded(const char *path)
{
    std::printf("file not add : %s\n", path ? path : "");
    std::fflush(stdout);
    return -1;
}

// Host paths arrive as UTF-8; null is the empty text.
inline QString fromHost(const char *text)
{
    return QString::fromUtf8(text);
}

// The catalogue knows an entry by the last "/"-component of the host's path alone.
inline QString lastComponent(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// "%1/%2<suffix>" formed in one pass, so per-cent signs in either name stay literal.
inline QString backupPath(const QString &rootDir, const QString &backupId,
                          const QString &suffix)
{
    return QString(QStringLiteral("%1/%2") + suffix).arg(rootDir, backupId);
}

} // namespace backupfiles

#endif // BACKUPFILES_FILEENTRY_H
