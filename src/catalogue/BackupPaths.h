// Where a host's path lies with respect to the backup folder, and the staging folder's
// marker, looked for only inside the backup folder: the folders above it are the
// host's, whatever their names.
#ifndef BACKUPFILES_BACKUPPATHS_H
#define BACKUPFILES_BACKUPPATHS_H

#include <QLatin1String>
#include <QString>

namespace backupfiles {

// Files arrive in "<id>/Snapshot/..." before they are moved to their final place: the
// staging folder's name, and the marker that a staged path holds.
inline QLatin1String stagingFolder()
{
    return QLatin1String("Snapshot");
}

inline QLatin1String stagingMarker()
{
    return QLatin1String("/Snapshot/");
}

// A host's path as the store calls see it.
struct BackupPlace
{
    enum Kind {
        Elsewhere, // nothing to do with the backup folder: taken whole, as named
        Inside,    // in the backup folder once cleaned
        Escaping,  // goes through the backup folder, but ends outside it
    };
    Kind kind;
    // The path to act on: for Inside the cleaned absolute path, so that the file
    // reached is the one that was judged; otherwise the host's text.
    QString path;
    // Where the backup folder's own part of path begins (the "/" after the folder, or
    // the end for the folder itself); 0 when path is looked at whole.
    int part;
};

// The device names the paths and the host only joins them to its root, so a path
// that reaches the backup folder on its way ("<root>/<id>/../x", or
// "<root>/<id>/Snapshot/../../<other id>/...", or "../x" from inside the folder) is the
// device's, and must stay in the folder once ".." is resolved. Paths are compared as
// spelled first, made absolute against the current folder as the system's calls would,
// so a relative root and the host's absolute paths (or the other way round) name one
// folder; a path not inside by its spelling is then judged as the system takes it, so
// that another spelling of the folder (a root named through a link, the real path of a
// linked root) is the folder all the same. A path that cannot be judged (the current
// folder, or a part of the path, cannot be looked at) counts as escaping: it is not
// acted on. On Windows either separator and either letter case spell one folder;
// elsewhere the comparison is exact.
BackupPlace placeInBackup(const QString &path, const QString &rootDir, const QString &backupId);

// The path with every marker after from replaced by "/", left to right.
inline QString finalPath(const QString &path, int from)
{
    QString part = path.mid(from);
    part.replace(stagingMarker(), QLatin1String("/"), Qt::CaseSensitive);
    return path.left(from) + part;
}

inline QString finalPath(const BackupPlace &place)
{
    return finalPath(place.path, place.part);
}

} // namespace backupfiles

#endif // BACKUPFILES_BACKUPPATHS_H
