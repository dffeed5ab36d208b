// The staging folder's marker in the host's paths, looked for only inside the backup
// folder: the folders above it are the host's, whatever their names.
#ifndef BACKUPFILES_STAGINGPATH_H
#define BACKUPFILES_STAGINGPATH_H

#include <QDir>
#include <QLatin1String>
#include <QString>

namespace backupfiles {

// Files arrive in "<id>/Snapshot/..." before they are moved to their final place.
inline QLatin1String stagingMarker()
{
    return QLatin1String("/Snapshot/");
}

// Where the backup folder's own part of path begins: the index of the separator that
// follows "<rootDir>/<backupId>" when path begins with that folder, and 0 for any other
// path, which is then looked at whole. A root given with a trailing separator, and a
// host that joins with two, still begin the same folder. On Windows either separator
// and either letter case spell one folder; elsewhere the comparison is exact.
inline int backupPartStart(const QString &path, const QString &rootDir, const QString &backupId)
{
    const bool windows = QDir::separator() == QLatin1Char('\\');
    const auto isSeparator = [windows](QChar c) {
        return c == QLatin1Char('/') || (windows && c == QLatin1Char('\\'));
    };
    const auto same = [windows, &isSeparator](QChar a, QChar b) {
        return a == b || (isSeparator(a) && isSeparator(b))
            || (windows && a.toCaseFolded() == b.toCaseFolded());
    };

    int rootLength = rootDir.size();
    while (rootLength > 0 && isSeparator(rootDir.at(rootLength - 1)))
        --rootLength;
    const int n = path.size();
    if (n < rootLength)
        return 0;
    for (int i = 0; i < rootLength; ++i) {
        if (!same(path.at(i), rootDir.at(i)))
            return 0;
    }
    int at = rootLength;
    if (at == n || !isSeparator(path.at(at)))
        return 0;
    while (at < n && isSeparator(path.at(at)))
        ++at;
    if (n - at < backupId.size())
        return 0;
    for (int i = 0; i < backupId.size(); ++i) {
        if (!same(path.at(at + i), backupId.at(i)))
            return 0;
    }
    at += backupId.size();
    return at < n && isSeparator(path.at(at)) ? at : 0;
}

// The path with every marker after from replaced by "/", left to right.
inline QString finalPath(const QString &path, int from)
{
    QString part = path.mid(from);
    part.replace(stagingMarker(), QLatin1String("/"), Qt::CaseSensitive);
    return path.left(from) + part;
}

} // namespace backupfiles

#endif // BACKUPFILES_STAGINGPATH_H
