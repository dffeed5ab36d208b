/*
 * Rewrites path strings and judges file names by Windows' rules; the file system is reached only
 * through the callback that resolveStandingPart is handed. The functions share no state, and
 * results depend on the arguments, that callback and the platform built for. longPathForm and the
 * two windows... checks behave alike everywhere, while fileSystemHolds, withSlashSeparators and
 * the root test in resolveStandingPart switch on _WIN32. resolveStandingPart cuts at "/" alone, so
 * a Windows path with "\" has to go through withSlashSeparators first.
 */
#include "platform/Paths.h"

#include <QStringList>

namespace backupfiles {

QString longPathForm(const QString &path)
{
    QString native = path;
    // Converted before the prefix test, so "//?/C:/a" is recognised too and comes back as
    // "\\?\C:\a".
    native.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (native.startsWith(QLatin1String("\\\\?\\")) || native.startsWith(QLatin1String("\\\\.\\")))
        return native;

    QString prefix;
    QStringList root; // the components ".." never climbs above
    QString rest;
    // The 0 for fewer than three characters fails both letter ranges, which keeps at(1) and at(2)
    // from being read out of bounds.
    const ushort drive = native.size() >= 3 ? native.at(0).unicode() : 0;
    if (((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z'))
        && native.at(1) == QLatin1Char(':') && native.at(2) == QLatin1Char('\\')) {
        prefix = QStringLiteral("\\\\?\\");
        root << native.left(2);
        rest = native.mid(3);
    } else if (native.size() > 2 && native.startsWith(QLatin1String("\\\\"))
               && native.at(2) != QLatin1Char('\\')) {
        prefix = QStringLiteral("\\\\?\\UNC\\");
        const QStringList parts = native.mid(2).split(QLatin1Char('\\'));
        root = parts.mid(0, 2); // server and share
        rest = parts.mid(2).join(QLatin1Char('\\'));
    } else {
        return native;
    }

    QStringList kept;
    for (const QString &part : rest.split(QLatin1Char('\\'))) {
        // Empty parts come from doubled or trailing separators: "C:\a\\b\" gives "\\?\C:\a\b".
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            // With nothing left to drop, ".." is ignored: "C:\a\..\..\b" ends as "\\?\C:\b".
            if (!kept.isEmpty())
                kept.removeLast();
            continue;
        }
        kept << part;
    }
    QString result = prefix + root.join(QLatin1Char('\\'));
    if (kept.isEmpty() && root.size() == 1)
        return result + QLatin1Char('\\'); // "\\?\C:" would be the drive, not its root
    for (const QString &part : kept)
        result += QLatin1Char('\\') + part;
    return result;
}

bool windowsHoldsName(QStringView name)
{
    for (const QChar c : name) {
        const ushort u = c.unicode();
        if ((u >= 1 && u < 0x20) || u == '<' || u == '>' || u == ':' || u == '"' || u == '|'
            || u == '?' || u == '*')
            return false;
    }
    return true;
}

bool windowsKeepsName(QStringView name)
{
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return false;
    // The device is named by what comes before the first dot, spaces after it dropped.
    QStringView base = name.left(name.indexOf(QLatin1Char('.')));
    while (base.endsWith(QLatin1Char(' ')))
        base.chop(1);
    if (base.size() == 3) {
        for (const char *device : {"CON", "PRN", "AUX", "NUL"}) {
            if (base.compare(QLatin1String(device), Qt::CaseInsensitive) == 0)
                return false;
        }
        return true;
    }
    if (base.size() != 4
        || (base.left(3).compare(QLatin1String("COM"), Qt::CaseInsensitive) != 0
            && base.left(3).compare(QLatin1String("LPT"), Qt::CaseInsensitive) != 0))
        return true;
    // 0xb9, 0xb2 and 0xb3 are the superscript digits 1, 2 and 3; "COMA" ends in none of these and
    // is kept.
    const ushort number = base.at(3).unicode();
    return !((number >= '0' && number <= '9') || number == 0xb9 || number == 0xb2
             || number == 0xb3);
}

bool fileSystemHolds(QStringView name)
{
#if defined(_WIN32)
    // Both are needed: "photo." has no forbidden character and is stopped only by the second.
    return windowsHoldsName(name) && windowsKeepsName(name);
#else
    (void)name;
    return true;
#endif
}

QString withSlashSeparators(const QString &path)
{
#if defined(_WIN32)
    QString slashed = path;
    slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return slashed;
#else
    return path;
#endif
}

Outcome
resolveStandingPart(const QString &absolute,
                    const std::function<Outcome(const QString &part, QString &resolved)> &resolve,
                    QString &canonical)
{
    // part + rest equals absolute at the start of each pass. For "/a/b/c" where only "/a" stands,
    // rest grows to "/c", then "/b/c"; if resolve turns "/a" into "/x", the result is "/x/b/c".
    QString rest;
    for (QString part = absolute;;) {
        QString resolved;
        const Outcome found = resolve(part, resolved);
        if (found.done()) {
            canonical = resolved + rest;
            return Outcome();
        }
        // Only absence moves the search up a folder; another failure is returned at once, with
        // canonical left unset.
        if (!found.absent())
            return found;
        const int slash = part.lastIndexOf(QLatin1Char('/'));
        const QString left = part.left(slash);
#if defined(_WIN32)
        // "C:" alone would be the current folder on that drive; "//server" is no folder.
        const bool bareRoot =
            (left.size() == 2 && left.at(1) == QLatin1Char(':'))
            || (left.startsWith(QLatin1String("//")) && left.count(QLatin1Char('/')) < 3);
#else
        const bool bareRoot = false;
#endif
        if (slash <= 0 || bareRoot) {
            canonical = absolute;
            return Outcome();
        }
        rest = part.mid(slash) + rest;
        part = left;
    }
}

} // namespace backupfiles
