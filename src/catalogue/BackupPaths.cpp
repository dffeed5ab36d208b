#include "catalogue/BackupPaths.h"

#include "platform/Files.h"
#include "platform/Paths.h"

#include <QDir>

namespace backupfiles {

namespace {

bool isWindows()
{
    return QDir::separator() == QLatin1Char('\\');
}

Qt::CaseSensitivity caseOfNames()
{
    return isWindows() ? Qt::CaseInsensitive : Qt::CaseSensitive;
}

bool isSeparator(QChar c)
{
    return c == QLatin1Char('/') || (isWindows() && c == QLatin1Char('\\'));
}

// Where the folder's own part of path begins when path is folder or lies inside it
// (both absolute, with "/" separators); -1 otherwise.
int partIn(const QString &path, const QString &folder)
{
    const int end = folder.endsWith(QLatin1Char('/')) ? folder.size() - 1 : folder.size();
    if (path.compare(folder, caseOfNames()) == 0)
        return path.size();
    if (path.size() > end && path.at(end) == QLatin1Char('/')
        && path.startsWith(folder.left(end), caseOfNames()))
        return end;
    return -1;
}

BackupPlace unjudged(const QString &path)
{
    return {BackupPlace::Escaping, path, 0};
}

} // namespace

BackupPlace placeInBackup(const QString &path, const QString &rootDir, const QString &backupId)
{
    const Qt::CaseSensitivity cs = caseOfNames();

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
            // A name that Windows changes on the way ("x.", "nul.txt") leads where
            // only Windows' own resolution tells.
            plain = !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
                    && fileSystemHolds(name);
        }
        if (plain)
            return {BackupPlace::Inside, path, part};
    }

    QString folder, clean;
    if (!absolutePath(rootDir + QLatin1Char('/') + backupId, folder).done()
        || !absolutePath(path, clean).done())
        return unjudged(path);
    const int part = partIn(clean, folder);
    if (part >= 0)
        return {BackupPlace::Inside, clean, part};

    // Not inside by its spelling. Does it reach the backup folder on its way, as the
    // system takes it: a relative path from a current folder inside the folder, or a
    // leading part that is the folder itself (by its identity, whatever its spelling)?
    FileStatus backup;
    const Outcome looked = fileStatus(folder, Links::Followed, backup);
    if (looked.failed())
        return unjudged(path);
    bool through = false;
    if (!QDir::isAbsolutePath(path)) {
        QString current, real;
        if (!canonicalPath(QStringLiteral("."), current).done()
            || !canonicalPath(folder, real).done())
            return unjudged(path);
        through = partIn(current, real) >= 0;
    }
    for (int at = 0, begin = 0; !through && at <= path.size(); ++at) {
        if (at < path.size() && !isSeparator(path.at(at)))
            continue;
        const bool named = at > begin;
        begin = at + 1;
        if (!named)
            continue;
        QString leading;
        if (!absolutePath(path.left(at), leading).done())
            return unjudged(path);
        if (leading.compare(folder, cs) == 0) {
            through = true;
            break;
        }
        if (!looked.done())
            continue; // no folder stands there for another spelling to reach
        FileStatus standing;
        const Outcome part = fileStatus(leading, Links::Followed, standing);
        if (part.failed())
            return unjudged(path);
        through = part.done() && standing.identity == backup.identity;
    }
    if (!through)
        return {BackupPlace::Elsewhere, path, 0};

    // Through the folder: where it ends, as the system takes it. Inside, it is acted on
    // at that very place; outside, it is the device's reach beyond its backup.
    QString real, ends;
    if (!canonicalPath(folder, real).done() || !canonicalPath(clean, ends).done())
        return unjudged(path);
    const int realPart = partIn(ends, real);
    if (realPart >= 0)
        return {BackupPlace::Inside, ends, realPart};
    return {BackupPlace::Escaping, path, 0};
}

} // namespace backupfiles
