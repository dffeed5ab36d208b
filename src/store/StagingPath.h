// Where a host's path lies with respect to the backup folder, and the staging folder's
// marker, looked for only inside the backup folder: the folders above it are the
// host's, whatever their names.
#ifndef BACKUPFILES_STAGINGPATH_H
#define BACKUPFILES_STAGINGPATH_H

#include "platform/Files.h"

#include <QDir>
#include <QLatin1String>
#include <QString>

namespace backupfiles {

// Files arrive in "<id>/Snapshot/..." before they are moved to their final place.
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
// device's, and must stay in the folder once ".." is resolved. Paths are compared
// lexically, made absolute against the current folder as the system's calls would, so a
// relative root and the host's absolute paths (or the other way round) name one folder.
// A path that cannot be judged (the current folder cannot be had) counts as escaping: it
// is not acted on. On Windows either separator and either letter case spell one folder;
// elsewhere the comparison is exact.
inline BackupPlace placeInBackup(const QString &path, const QString &rootDir,
                                 const QString &backupId)
{
    const bool windows = QDir::separator() == QLatin1Char('\\');
    const Qt::CaseSensitivity cs = windows ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const auto isSeparator = [windows](QChar c) {
        return c == QLatin1Char('/') || (windows && c == QLatin1Char('\\'));
    };

    // The usual shape, the device's clean relative path joined to the very root the host
    // gave at creation, is inside without asking for the current folder: cleaning it
    // would change nothing past the folder. This runs on every update of a long backup.
    int root = rootDir.size();
    while (root > 0 && isSeparator(rootDir.at(root - 1)))
        --root;
    const int id = root + 1;
    if (!backupId.isEmpty() && path.size() >= id + backupId.size()
        && path.startsWith(QStringView(rootDir).left(root), cs) && isSeparator(path.at(root))
        && QStringView(path).mid(id, backupId.size()).compare(backupId, cs) == 0
        && (path.size() == id + backupId.size() || isSeparator(path.at(id + backupId.size())))) {
        const int part = id + backupId.size();
        bool plain = true;
        for (int at = part, begin = part + 1; plain && at < path.size(); begin = at + 1) {
            at = begin;
            while (at < path.size() && !isSeparator(path.at(at)))
                ++at;
            const QStringView name = QStringView(path).mid(begin, at - begin);
            plain = !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..");
        }
        if (plain)
            return {BackupPlace::Inside, path, part};
    }

    QString folder, clean;
    if (!absolutePath(rootDir + QLatin1Char('/') + backupId, folder).done()
        || !absolutePath(path, clean).done())
        return {BackupPlace::Escaping, path, 0};
    const int folderEnd = folder.endsWith(QLatin1Char('/')) ? folder.size() - 1 : folder.size();
    if (clean.compare(folder, cs) == 0)
        return {BackupPlace::Inside, clean, clean.size()};
    if (clean.size() > folderEnd && clean.at(folderEnd) == QLatin1Char('/')
        && clean.startsWith(folder.left(folderEnd), cs))
        return {BackupPlace::Inside, clean, folderEnd};

    // Not inside: does any leading part of the host's text name the backup folder, or lie
    // inside it? A relative path starts from the current folder; past that, only a part
    // ending in the folder's own last name or in ".." can clean to the folder.
    if (!QDir::isAbsolutePath(path)) {
        QString current;
        if (!absolutePath(QStringLiteral("."), current).done())
            return {BackupPlace::Escaping, path, 0};
        if (current.compare(folder, cs) == 0
            || (current.size() > folderEnd && current.at(folderEnd) == QLatin1Char('/')
                && current.startsWith(folder.left(folderEnd), cs)))
            return {BackupPlace::Escaping, path, 0};
    }
    const int nameStart = folder.lastIndexOf(QLatin1Char('/'), folderEnd - 1) + 1;
    const QString lastName = folder.mid(nameStart, folderEnd - nameStart);
    int begin = 0;
    for (int at = 0; at <= path.size(); ++at) {
        if (at < path.size() && !isSeparator(path.at(at)))
            continue;
        const QString name = path.mid(begin, at - begin);
        begin = at + 1;
        if (name.isEmpty() || (name.compare(lastName, cs) != 0 && name != QLatin1String("..")))
            continue;
        QString leading;
        if (!absolutePath(path.left(at), leading).done() || leading.compare(folder, cs) == 0)
            return {BackupPlace::Escaping, path, 0};
    }
    return {BackupPlace::Elsewhere, path, 0};
}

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

#endif // BACKUPFILES_STAGINGPATH_H
